#!/usr/bin/python3
"""Whole-process times of the batch command, and how long it takes to end after Ctrl-C.

Times (medians of --repeat runs, start-up included) on one core (`taskset -c 0`) and on all:
the default `--graph 1b`, the 1b sample of N = 30000 at k = n = 100 beside the kind-2
histogram of the same k and n, and the samples of 1a and exercise 3 of as many draws; then
samples of a million values, each with its ratio to the histogram of as many draws. The
commands take turns, one run each a round, and the load average is printed before and after.
Cancel: each command of a table of sizes that would run for minutes gets SIGINT after
--cancel-after seconds; the figure is the time from the signal to the process's exit, the
worst of --repeat runs, with its median.
Two cores, one busy: the histogram with another process busy on the first of two cores
(`taskset -c 0,1` beside a busy loop on core 0) against the second core alone, medians.

Usage: cli_times.py --cli build/cli/kvarteon-cli [--repeat 7]
"""
import argparse
import os
import signal
import statistics
import subprocess
import time

# (name, arguments, the row whose time this one is compared with: the histogram of as many draws)
TIMED = [
    ("--graph 1b (defaults)", ["--graph", "1b"], None),
    ("1b N=30000 k=n=100", ["--N", "30000", "--k", "100", "--n", "100", "1b"], None),
    ("histogram k=n=100 (--graph 1b, N=2)", ["--N", "2", "--k", "100", "--n", "100", "--graph", "1b"],
     None),
    ("1a N=30000 k=10100", ["--N", "30000", "--k", "10100", "1a"], None),
    ("3 N=M=15000 n=k=10100", ["--N", "15000", "--M", "15000", "--n", "10100", "--k", "10100", "3"],
     None),
    # A million sample values against the histogram of as many draws: unread (--quiet), and
    # formatted and encoded into a report written to /dev/null.
    ("histogram k=367 (--graph 1a, N=2)", ["--N", "2", "--k", "367", "--graph", "1a"], None),
    ("1a N=10^6 k=11", ["--N", "1000000", "1a"], "histogram k=367 (--graph 1a, N=2)"),
    ("1a N=10^6 k=11 --report /dev/null", ["--N", "1000000", "--report", "/dev/null", "1a"],
     "histogram k=367 (--graph 1a, N=2)"),
    ("3 N=M=5*10^5 k=n=11", ["--N", "500000", "--M", "500000", "--n", "11", "3"],
     "histogram k=367 (--graph 1a, N=2)"),
    ("3 N=M=5*10^5 k=n=11 --report /dev/null",
     ["--N", "500000", "--M", "500000", "--n", "11", "--report", "/dev/null", "3"],
     "histogram k=367 (--graph 1a, N=2)"),
    ("histogram k=11 n=767 (--graph 1b, N=2)", ["--N", "2", "--n", "767", "--graph", "1b"], None),
    ("1b N=10^6", ["--N", "1000000", "1b"], "histogram k=11 n=767 (--graph 1b, N=2)"),
    ("1b N=10^6 --report /dev/null", ["--N", "1000000", "--report", "/dev/null", "1b"],
     "histogram k=11 n=767 (--graph 1b, N=2)"),
]

CANCELLED = [
    ["--k=4194303", "--N=300", "1a"],
    ["--k=2147483647", "--N=2", "1a"],
    ["--k=100000", "--n=100000", "--N=2", "1b"],
    ["--k=4095", "--n=100000", "--N=2", "1b"],
    ["--k=2147483647", "--n=1", "--N=2", "1b"],
    ["--k=1", "--n=2147483647", "--N=2", "1b"],
    ["--k=1000", "--n=1000", "--N=2", "--graph", "1b"],
    ["--n=2147483647", "--k=2147483647", "--N=2", "--M=2", "3"],
    # Every core a worker, in long terms and in short ones.
    ["--k=4194303", "--N=30000", "1a"],
    ["--k=1000", "--n=1000", "--N=1000000", "1b"],
]

TWO_CORES = ["--N", "2", "--k", "200", "--n", "200", "--graph", "1b"]


def run_time(cmd):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - t0
    if r.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} failed: {r.stderr.strip()}")
    return elapsed


def cancel_latency(cmd, after):
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(after)
    t0 = time.perf_counter()
    p.send_signal(signal.SIGINT)
    p.wait()
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--cancel-after", type=float, default=0.3)
    ap.add_argument("--only-timed", action="store_true", help="skip the cancel table")
    args = ap.parse_args()
    base = [os.path.abspath(args.cli), "--quiet", "--seed", "1"]
    print(f"load average at the start: {os.getloadavg()[0]:.2f}")
    # Round robin: every repeat runs each command once, so that a change of load on the
    # machine touches every row alike and the ratios stay same-run figures.
    times = {(name, cores): [] for name, _, _ in TIMED for cores in ("one", "all")}
    for _ in range(args.repeat):
        for name, extra, _ in TIMED:
            times[(name, "one")].append(run_time(["taskset", "-c", "0"] + base + extra))
            times[(name, "all")].append(run_time(base + extra))
    median = {key: statistics.median(v) for key, v in times.items()}
    print(f"{'command':42} {'1 core ms':>10} {'ratio':>6} {'all ms':>10} {'ratio':>6}")
    for name, _, against in TIMED:
        row = f"{name:42}"
        for cores in ("one", "all"):
            t = median[(name, cores)]
            ratio = f"{t / median[(against, cores)]:6.2f}" if against else " " * 6
            row += f" {t * 1e3:10.1f} {ratio}"
        print(row)
    print(f"load average at the end: {os.getloadavg()[0]:.2f}")
    if args.only_timed:
        return
    print()
    print(f"{'cancelled command':42} {'1 core ms':>10} {'all ms':>10}   (worst of runs)")
    for extra in CANCELLED:
        one = max(cancel_latency(["taskset", "-c", "0"] + base + extra, args.cancel_after)
                  for _ in range(args.repeat))
        every = [cancel_latency(base + extra, args.cancel_after) for _ in range(args.repeat)]
        print(f"{' '.join(extra):42} {one * 1e3:10.1f} {max(every) * 1e3:10.1f}"
              f"   median {statistics.median(every) * 1e3:.1f}")
    print()
    busy = subprocess.Popen(["taskset", "-c", "0", "sh", "-c", "while :; do :; done"])
    try:
        two = statistics.median(run_time(["taskset", "-c", "0,1"] + base + TWO_CORES)
                                for _ in range(args.repeat))
        one = statistics.median(run_time(["taskset", "-c", "1"] + base + TWO_CORES)
                                for _ in range(args.repeat))
    finally:
        busy.kill()
        busy.wait()
    print(f"{'core 0 busy: ' + ' '.join(TWO_CORES):42} cores 0,1 {two * 1e3:.1f} ms, core 1 "
          f"{one * 1e3:.1f} ms, ratio {two / one:.2f}")


if __name__ == "__main__":
    main()
