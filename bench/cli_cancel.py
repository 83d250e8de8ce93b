#!/usr/bin/python3
"""Ctrl-C to exit of the batch command on every core of a loaded machine.

--busy N busy loops (default: one a core) run beside the command all along, so the load is this
script's own on top of whatever else the machine runs (the load average is printed). Each
command of a table of sizes that would run for minutes, its workers on every core, gets SIGINT
after --after seconds; the table gives, over --runs runs, the median, the 90th percentile and
the worst of: the time from the signal to the process's end (as its parent's wait sees it), the
part of it from the cancel's message on stderr to the end (the exit path and the kernel's
teardown of the threads), and the part before the message (the command seeing the cancel).

Several --cli NAME=PATH take turns run by run, so that their figures come from the same stretch
of the machine's load. A row "floor" takes its turn too: a process of one thread (sleep) that the
signal ends, the time the kernel and this watcher take for any process.

With --busy-session own the busy loops run in a session of their own, as other programs of a
machine do; by default they share this script's, and so the command's (and with the kernel's
autogroups, its group's share of each core).

Usage: cli_cancel.py --cli [NAME=]build/cli/kvarteon-cli [--cli NAME=PATH ...] [--runs 21]
                     [--busy 15] [--busy-session same|own] [--after 0.3] [--tty]
"""
import argparse
import os
import pty
import selectors
import signal
import statistics
import subprocess
import time

CANCELLED = [
    ["--k=4194303", "--N=30000", "1a"],
    ["--k=1000", "--n=1000", "--N=1000000", "1b"],
    ["--k=100000", "--n=100000", "--N=2", "1b"],
    ["--k=1000", "--n=1000", "--N=2", "--graph", "1b"],
    ["--n=2147483647", "--k=2147483647", "--N=2", "--M=2", "3"],
]


def at_default_priority():
    os.setpriority(os.PRIO_PROCESS, 0, 0)


def cancel_once(cmd, after, tty):
    """Seconds from SIGINT to the end, from the cancel's message on stderr to the end, and from
    SIGINT to the message. With tty, stderr is a terminal: the progress line is drawn (after
    300 ms) and cleared before the message, which is then the line after the last newline."""
    if tty:
        master, slave = pty.openpty()
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=slave,
                             preexec_fn=at_default_priority)
        os.close(slave)
        err = os.fdopen(master, "rb", buffering=0)
    else:
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             preexec_fn=at_default_priority)
        err = p.stderr
    os.set_blocking(err.fileno(), False)
    time.sleep(after)
    sel = selectors.DefaultSelector()
    sel.register(err, selectors.EVENT_READ)
    # What the command wrote before the signal (the progress line) is not the message.
    try:
        while err.read():
            pass
    except OSError:
        pass
    t0 = time.perf_counter()
    p.send_signal(signal.SIGINT)
    message = None
    while message is None:
        sel.select()
        try:
            chunk = err.read()
        except OSError:  # the terminal's other end closed
            chunk = b""
        if not chunk or b"\n" in chunk:
            message = time.perf_counter()
    p.wait()
    end = time.perf_counter()
    sel.close()
    err.close()
    return end - t0, end - message, message - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", action="append", required=True, help="[NAME=]PATH")
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--busy", type=int, default=os.cpu_count())
    ap.add_argument("--busy-session", choices=["same", "own"], default="same")
    ap.add_argument("--after", type=float, default=0.3)
    ap.add_argument("--tty", action="store_true",
                    help="stderr a terminal, so that the progress line is drawn (give --after 0.5)")
    args = ap.parse_args()
    programs = []
    for item in args.cli:
        name, _, path = item.rpartition("=")
        programs.append((name or "cli", [os.path.abspath(path), "--quiet", "--seed", "1"]))
    programs.append(("floor", None))
    # This script watches at a higher priority where it may (as root), so that the figures are
    # the command's and not the time the loaded machine takes to wake the watcher; the command
    # and the busy loops run at the default.
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -10)
        watcher = "the watcher at nice -10"
    except PermissionError:
        watcher = "the watcher at the default priority"
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"], preexec_fn=at_default_priority,
                             start_new_session=args.busy_session == "own")
            for _ in range(args.busy)]
    try:
        time.sleep(1)
        print(f"{args.busy} busy loops ({args.busy_session} session), {watcher}; load average"
              f" {os.getloadavg()[0]:.1f} at the start")
        print(f"{'cancelled command':42} {'program':8} {'to exit: median':>15} {'p90':>6}"
              f" {'worst':>6} {'message to exit: median':>23} {'p90':>6} {'worst':>6}"
              f" {'signal to message: median':>25} {'p90':>6} {'worst':>6}   ms")
        for extra in CANCELLED:
            runs = {name: [] for name, _ in programs}
            for _ in range(args.runs):
                for name, base in programs:
                    cmd = ["sleep", "600"] if base is None else base + extra
                    runs[name].append(cancel_once(cmd, args.after, args.tty))
            for name, _ in programs:
                cells = []
                for i in (0, 1, 2):
                    t = sorted(r[i] * 1e3 for r in runs[name])
                    cells += [statistics.median(t), t[min(len(t) - 1, (9 * len(t)) // 10)], t[-1]]
                print(f"{' '.join(extra):42} {name:8} {cells[0]:15.2f} {cells[1]:6.2f}"
                      f" {cells[2]:6.2f} {cells[3]:23.2f} {cells[4]:6.2f} {cells[5]:6.2f}"
                      f" {cells[6]:25.2f} {cells[7]:6.2f} {cells[8]:6.2f}")
        print(f"load average {os.getloadavg()[0]:.1f} at the end")
    finally:
        for b in busy:
            b.kill()
            b.wait()


if __name__ == "__main__":
    main()
