#!/usr/bin/python3
"""The batch command's kind-2 histogram against the hand-tuned peer of ../shared/peers, on one
core and on all, in one paired run.

Each round runs the programs (the order alternating) at the same (k, n) and seed: one core
pinned with taskset, then all cores. The table gives the medians of the rounds, wall time and
CPU time (user + system, which a loaded machine moves less), and the command's ratio to the
peer. Build the peer as its README says.

Usage: peer_ratio.py --cli build/cli/kvarteon-cli [--cli OTHER ...] --peer PATH/proto [--k 300 --n 300]
                     [--rounds 7] [--core 0]
"""
import argparse
import os
import statistics
import subprocess
import time


def run_time(cmd):
    """The wall time of the process and its CPU time, in seconds."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{' '.join(cmd)} failed")
    return elapsed, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", action="append", required=True, help="one or more builds")
    ap.add_argument("--peer", required=True)
    ap.add_argument("--k", type=int, default=300)
    ap.add_argument("--n", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--core", type=int, default=0)
    a = ap.parse_args()
    cores = os.cpu_count()
    k, n, s = str(a.k), str(a.n), str(a.seed)
    pin = ["taskset", "-c", str(a.core)]
    clis = {c: [c, "--quiet", "--seed", s, "--k", k, "--n", n, "--N", "2", "--graph", "1b"]
            for c in a.cli}
    peer = [a.peer, k, n, "--seed", s]
    setups = {
        "one core": {"peer": pin + peer + ["--threads", "1"], **{c: pin + v for c, v in clis.items()}},
        f"{cores} cores": {"peer": peer + ["--threads", str(cores)], **clis},
    }
    progs = ["peer"] + a.cli
    times = {(setup, prog): [] for setup in setups for prog in progs}
    for r in range(a.rounds):
        for setup, cmds in setups.items():
            for prog in progs if r % 2 == 0 else progs[::-1]:
                times[(setup, prog)].append(run_time(cmds[prog]))
    print(f"(k, n) = ({a.k}, {a.n}), medians of {a.rounds} rounds, load average "
          f"{os.getloadavg()[0]:.1f}")
    print(f"{'':10s} {'program':32s} {'wall s':>8s} {'ratio':>6s} {'cpu s':>8s} {'ratio':>6s}")
    for setup in setups:
        pw = statistics.median(t[0] for t in times[(setup, "peer")])
        pc = statistics.median(t[1] for t in times[(setup, "peer")])
        for prog in progs:
            w = statistics.median(t[0] for t in times[(setup, prog)])
            c = statistics.median(t[1] for t in times[(setup, prog)])
            print(f"{setup:10s} {prog[-32:]:32s} {w:8.3f} {w / pw:6.3f} {c:8.3f} {c / pc:6.3f}")


if __name__ == "__main__":
    main()
