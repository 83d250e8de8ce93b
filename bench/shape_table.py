#!/usr/bin/python3
"""The engine's ns per draw over the table of shapes of BM_Shape, one core, as ratios to the
best shape of each kind in the same run (medians of --repeat repetitions).

Usage: shape_table.py --bench build/bench/bench_histogram [--core 3] [--repeat 3] [--clock cpu]

--clock cpu takes the thread's CPU time in place of the wall time: on a loaded machine the wall
time also counts the slices other programs take from the pinned core.
"""
import argparse
import json
import os
import subprocess

KINDS = {"1": "normal", "2": "student"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--core", default="0")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--clock", choices=["real", "cpu"], default="real")
    args = ap.parse_args()
    out = subprocess.run(
        ["taskset", "-c", args.core, args.bench, "--benchmark_filter=BM_Shape/",
         f"--benchmark_repetitions={args.repeat}", "--benchmark_report_aggregates_only=true",
         "--benchmark_min_time=0.1", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        args_ = dict(p.split(":") for p in b["run_name"].split("/")[1:4])
        t = b["time_per_draw"] * 1e9
        if args.clock == "cpu":
            t *= b["cpu_time"] / b["real_time"]
        rows[(args_["kind"], int(args_["k"]), int(args_["n"]))] = t
    print(f"load average {os.getloadavg()[0]:.1f}, {args.clock} time")
    for kind, name in KINDS.items():
        shapes = {s: t for s, t in rows.items() if s[0] == kind}
        best = min(shapes.values())
        print(f"\n{name}: best {best:.3f} ns/draw")
        for (_, k, n), t in sorted(shapes.items(), key=lambda x: x[0][1:]):
            print(f"  k={k:<9} n={n:<9} {t:7.3f} ns/draw  {t / best:5.2f}x")


if __name__ == "__main__":
    main()
