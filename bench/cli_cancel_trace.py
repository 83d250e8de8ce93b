#!/usr/bin/python3
"""Where the time of a cancel of the batch command goes, from the kernel's scheduler events.

Runs a command of cli_cancel.py's table beside --busy loops, sends SIGINT after --after seconds
with the kernel's tracing on (as root: an instance of its own under /sys/kernel/tracing), and
prints for each run, in ms from the signal:
  main runs / main queued  when the command's thread first ran after it, and how long it waited
                           for a core;
  message / exit_group     its write to stderr and its exit_group;
  last worker exit         when the last worker thread reached its exit; workers, running at the
                           signal, last of those to end, ended by exit_group, median worker end:
                           how many workers there were, how many were on a core at the signal,
                           when the last of these ended, how many had ended by exit_group;
  worst worker queued      the longest a worker waited for a core after the signal;
  SIGCHLD                  the end the parent sees (the signal it is sent);
  setaffinity              the span of the command's moves of its workers;
  in writes to stderr      the time its writes to stderr took after the signal.
The summary gives medians and worsts over --runs; --show lists each run's events.

Usage: cli_cancel_trace.py --cli build/cli/kvarteon-cli [--runs 11] [--busy 15] [--after 0.3]
                           [--case 0..4] [--tty] [--show] [--dump FILE]
"""
import argparse
import os
import pty
import re
import signal
import statistics
import subprocess
import time

from cli_cancel import CANCELLED

T = "/sys/kernel/tracing/instances/kv_cancel"
EVENTS = ["sched/sched_switch", "sched/sched_waking", "sched/sched_process_exit",
          "sched/sched_migrate_task", "signal/signal_generate", "syscalls/sys_enter_exit_group",
          "syscalls/sys_enter_write", "syscalls/sys_exit_write",
          "syscalls/sys_enter_sched_setaffinity",
          "syscalls/sys_exit_sched_setaffinity"]

# "comm-tid [cpu] flags seconds: event: fields", or "...: sys_call(arguments)" for a system
# call's entry.
LINE = re.compile(r"^\s*(.+?)-(\d+)\s+\[(\d+)\].*?\s(\d+\.\d+):\s+(\w+)(?::\s*|\()(.*)$")
RETURN = re.compile(r"^\s*(.+?)-(\d+)\s+\[(\d+)\].*?\s(\d+\.\d+):\s+(\w+) -> (.*)$")


def switch(rest):
    """The previous and next thread of a sched_switch, and whether the previous one was preempted
    (left runnable, so queued for a core)."""
    prev = int(re.search(r"prev_pid=(\d+)", rest)[1])
    nxt = int(re.search(r"next_pid=(\d+)", rest)[1])
    state = re.search(r"prev_state=(\S+)", rest)[1]
    return prev, nxt, state in ("R", "R+")


def put(path, text):
    with open(os.path.join(T, path), "w") as f:
        f.write(text)


def at_default_priority():
    os.setpriority(os.PRIO_PROCESS, 0, 0)


def once(cmd, after, tty, show, dump):
    if tty:
        master, slave = pty.openpty()
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=slave,
                             preexec_fn=at_default_priority)
        os.close(slave)
    else:
        master = None
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=at_default_priority)
    time.sleep(after)
    tids = {int(t) for t in os.listdir(f"/proc/{p.pid}/task")}
    put("trace", "")
    put("tracing_on", "1")
    time.sleep(0.005)
    p.send_signal(signal.SIGINT)
    p.wait()
    time.sleep(0.002)
    put("tracing_on", "0")
    if master is not None:
        os.close(master)
    with open(os.path.join(T, "trace")) as f:
        lines = f.readlines()
    if dump:
        with open(dump, "w") as f:
            f.write(f"# main {p.pid} tids {sorted(tids)}\n")
            f.writelines(lines)
    main = p.pid
    t0 = None
    first_run = message = exit_group = sigchld = None
    exits = {}        # tid -> time of its sched_process_exit
    queued = {}       # tid -> time it became runnable and not running (preempted or woken)
    waited = {}       # tid -> longest runnable wait after the signal
    affinity = [None, None]
    queued_at_signal = set()
    write_from = None
    writes = 0.0  # in the writes to stderr after the signal
    events = []
    for line in lines:
        m = LINE.match(line)
        if not m:
            m = RETURN.match(line)
            if m and int(m[2]) == main and m[5] == "sys_sched_setaffinity" and t0 is not None:
                affinity[1] = float(m[4]) * 1e3
            if m and int(m[2]) == main and m[5] == "sys_write" and write_from is not None:
                writes += float(m[4]) * 1e3 - write_from
                write_from = None
            continue
        tid, cpu, ts, name, rest = int(m[2]), int(m[3]), float(m[4]) * 1e3, m[5], m[6]
        if name == "signal_generate" and "sig=2 " in rest and f"pid={main} " in rest:
            if t0 is None:
                t0 = ts
                queued_at_signal = set(queued)
        if t0 is None:
            # Runnable state before the signal: a thread preempted is queued.
            if name == "sched_switch":
                prev, nxt, preempted = switch(rest)
                if prev in tids and preempted:
                    queued[prev] = ts
                if nxt in tids:
                    queued.pop(nxt, None)
            elif name == "sched_waking":
                w = int(re.search(r" pid=(\d+)", rest)[1])
                if w in tids:
                    queued[w] = ts
            continue
        if name == "sched_switch":
            prev, nxt, preempted = switch(rest)
            if prev in tids and preempted:
                queued[prev] = ts
            if nxt in tids:
                since = queued.pop(nxt, None)
                if since is not None:
                    waited[nxt] = max(waited.get(nxt, 0), ts - max(since, t0))
                if nxt == main and first_run is None:
                    first_run = ts
                events.append((ts, cpu, f"runs {nxt}"))
        elif name == "sched_waking":
            w = int(re.search(r" pid=(\d+)", rest)[1])
            if w in tids:
                queued.setdefault(w, ts)
                events.append((ts, cpu, f"woken {w}"))
        elif name == "sched_process_exit" and tid in tids:
            exits[tid] = ts
            events.append((ts, cpu, f"exit {tid}"))
        elif name == "sys_write" and tid == main and rest.startswith("fd: 2,"):
            message = ts if message is None else message
            write_from = ts
            events.append((ts, cpu, "write to stderr"))
        elif name == "sys_exit_group" and tid in tids:
            exit_group = ts
            events.append((ts, cpu, f"exit_group by {tid}"))
        elif name == "sys_sched_setaffinity" and tid == main:
            affinity[0] = ts if affinity[0] is None else affinity[0]
        elif name == "signal_generate" and "sig=17 " in rest and f"pid={os.getpid()} " in rest:
            sigchld = ts if sigchld is None else sigchld
            events.append((ts, cpu, "SIGCHLD"))
        if tid in tids and tid == main and first_run is None and name != "signal_generate":
            first_run = ts  # it was running when the signal came
    if t0 is None:
        return None
    if show:
        for ts, cpu, what in events:
            print(f"  {ts - t0:8.3f} cpu{cpu:<3} {what}")
    workers = [t for t in tids if t != main]
    last_exit = max((exits.get(t, 0) for t in workers), default=t0)
    rel = lambda x: None if x is None else x - t0
    return {
        "main runs": rel(first_run),
        "message": rel(message),
        "exit_group": rel(exit_group),
        "last worker exit": rel(last_exit),
        "main exit": rel(exits.get(main)),
        "SIGCHLD": rel(sigchld),
        "worst worker queued": max((waited.get(t, 0) for t in workers), default=0),
        "workers": len(workers),
        "running at the signal": sum(1 for t in workers if t not in queued_at_signal),
        "last of those to end": max((exits[t] - t0 for t in workers
                                     if t not in queued_at_signal and t in exits), default=None),
        "ended by exit_group": sum(1 for t in workers if t in exits and exit_group is not None
                                   and exits[t] <= exit_group),
        "median worker end": statistics.median(exits.get(t, last_exit) for t in workers) - t0
        if workers else None,
        "main queued": waited.get(main, 0),
        "setaffinity": None if affinity[0] is None else affinity[1] - affinity[0],
        "in writes to stderr": writes,
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--busy", type=int, default=os.cpu_count())
    ap.add_argument("--after", type=float, default=0.3)
    ap.add_argument("--case", type=int, default=0)
    ap.add_argument("--tty", action="store_true")
    ap.add_argument("--show", action="store_true", help="the events of each run")
    ap.add_argument("--dump", help="the last run's whole trace to this file")
    args = ap.parse_args()
    os.makedirs(T, exist_ok=True)
    put("buffer_size_kb", "16384")
    for e in EVENTS:
        put(f"events/{e}/enable", "1")
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -10)
    except PermissionError:
        pass
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"], preexec_fn=at_default_priority)
            for _ in range(args.busy)]
    cmd = [os.path.abspath(args.cli), "--quiet", "--seed", "1"] + CANCELLED[args.case]
    rows = []
    try:
        time.sleep(1)
        print(f"{' '.join(CANCELLED[args.case])}: {args.busy} busy loops, load average"
              f" {os.getloadavg()[0]:.1f}")
        for _ in range(args.runs):
            r = once(cmd, args.after, args.tty, args.show, args.dump)
            if r:
                rows.append(r)
                print("  " + "  ".join(f"{k} {v:.2f}" if v is not None else f"{k} -"
                                       for k, v in r.items()))
    finally:
        for b in busy:
            b.kill()
            b.wait()
        put("tracing_on", "0")
        for e in EVENTS:
            put(f"events/{e}/enable", "0")
        os.rmdir(T)
    print("median / worst ms from the signal:")
    for k in rows[0]:
        v = sorted(r[k] for r in rows if r[k] is not None)
        if v:
            print(f"  {k:22} {statistics.median(v):7.2f} {v[-1]:7.2f}")


if __name__ == "__main__":
    main()
