#!/usr/bin/python3
"""The window's first paint: from exec to the first picture a window program sends to the X
server, against a trivial Qt Widgets window started the same way.

An Xvfb display of its own with openbox on it; each program given is started in turn, round
after round, with first_paint_hook.so preloaded, which writes the monotonic clock and the program's CPU time
at the first put of an image down a pipe; the program is then killed. The table gives medians
of the rounds (wall time with its quartiles, and CPU time, which the machine's other load moves
less), and ratios to the first program. The load average is printed before and after.

With --shots DIR, each program is instead started once more, stopped by the hook just after its
first picture, and that window saved as DIR/NAME.png (ImageMagick's import): the first frame
alone, to compare two builds pixel for pixel.

Measured 2026-12-24 on 15 cores under other builds (load average 17 to 47), the window against
the trivial one, medians of 31 or 41 rounds, seven runs of both builds side by side: before the
window deferred its extension icon, made its controls in its own font and resolved its font
family, wall 1.12-1.26 (median of the runs 1.17) and CPU 1.37-1.53; after, wall 1.05-1.18
(median 1.08) and CPU 1.24-1.31. One core (--taskset 7, 21 rounds): wall 1.20 to 1.12, CPU
1.35 to 1.22. Instructions to the first picture (callgrind, all threads): trivial 71.9 M,
before 99.9 M, after 79.7 M.

Usage: first_paint.py --hook build/bench/first_paint_hook.so
                      --window trivial=build/bench/trivial_window --window kvarteon=build/app/qt/kvarteon
                      [--rounds 21] [--taskset 0] [--nice -10] [--shots DIR]
"""
import argparse
import os
import random
import select
import shlex
import shutil
import statistics
import subprocess
import sys
import time


def start_bus():
    """A session bus of its own, as a desktop session has (without one, each program would
    start a bus for itself through dbus-launch); None where dbus-daemon is missing."""
    if not shutil.which("dbus-daemon"):
        return None, None
    r, w = os.pipe()
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={w}"],
                           pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        return f.readline().strip(), bus


def start_display():
    """Xvfb on a free display number, then openbox on it. The number is drawn from a high range:
    scripts of other tests that take the first free one (or assume :0) then never meet it."""
    for _ in range(20):
        number = random.randrange(200, 1000)
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(w), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp"], pass_fds=(w,),
                                stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            ready = f.readline().strip()
        if ready:
            break
        xvfb.wait()
    else:
        raise SystemExit("no free display for Xvfb")
    display = ":" + ready
    wm = None
    if shutil.which("openbox"):
        env = dict(os.environ, DISPLAY=display)
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The window manager marks the root window early in its start; a window mapped in the
        # rest of it was seen never to be mapped at all, so the first program comes later.
        for _ in range(500):
            if subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                              capture_output=True, text=True).stdout.find("window id") >= 0:
                break
            time.sleep(0.01)
        time.sleep(1)
    return display, xvfb, wm


def first_paint(cmd, env, shot=None):
    """Seconds from just before exec to the first image the program sends, and the program's
    CPU time until then; with `shot` a file name, the window as that first image left it is
    saved there instead."""
    r, w = os.pipe()
    env = dict(env, KV_FIRST_PAINT_FD=str(w))
    if shot:
        env["KV_FIRST_PAINT_STOP"] = "1"
    t0 = time.monotonic_ns()
    p = subprocess.Popen(cmd, env=env, pass_fds=(w,), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        ready, _, _ = select.select([f], [], [], 30)
        line = f.readline() if ready else None
    if line and shot:
        # The hook stops the program once the server has the picture.
        for _ in range(1000):
            with open(f"/proc/{p.pid}/stat") as f:
                if f.read().rpartition(")")[2].split()[0] == "T":
                    break
            time.sleep(0.01)
        subprocess.run(["import", "-window", line.split()[2], shot], check=True,
                       env={k: v for k, v in env.items() if k != "LD_PRELOAD"})
    p.kill()
    p.wait()
    if line is None:
        raise SystemExit(f"{' '.join(cmd)} did not paint within 30 s")
    if not line:
        raise SystemExit(f"{' '.join(cmd)} ended before it painted")
    at, cpu = (int(x) for x in line.split()[:2])
    return (at - t0) * 1e-9, cpu * 1e-9


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--hook", required=True)
    ap.add_argument("--window", action="append", required=True,
                    help="NAME=PATH [ARGS], the first is the base")
    ap.add_argument("--rounds", type=int, default=21)
    ap.add_argument("--taskset", help="a CPU list for taskset, e.g. 0")
    ap.add_argument("--nice", type=int, help="a niceness for both, e.g. -10 on a loaded machine")
    ap.add_argument("--shots", help="a folder for each program's first frame, NAME.png")
    args = ap.parse_args()
    display, xvfb, wm = start_display()
    address, bus = start_bus()
    env = {k: v for k, v in os.environ.items()
           if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY")}
    env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb", LD_PRELOAD=os.path.abspath(args.hook))
    if address:
        env["DBUS_SESSION_BUS_ADDRESS"] = address
    prefix = ["taskset", "-c", args.taskset] if args.taskset else []
    if args.nice:
        prefix = ["nice", "-n", str(args.nice)] + prefix
    programs = []
    for item in args.window:
        name, _, path = item.partition("=")
        cmd = shlex.split(path)
        programs.append((name, prefix + [os.path.abspath(cmd[0])] + cmd[1:]))
    times = {name: [] for name, _ in programs}
    load_before = os.getloadavg()
    try:
        for _, cmd in programs:  # the page cache and the font caches
            first_paint(cmd, env)
        if args.shots:
            os.makedirs(args.shots, exist_ok=True)
            for name, cmd in programs:
                first_paint(cmd, env, os.path.join(args.shots, name + ".png"))
            return
        for _ in range(args.rounds):
            for name, cmd in programs:
                times[name].append(first_paint(cmd, env))
    finally:
        for proc in (wm, xvfb, bus):
            if proc:
                proc.terminate()
                proc.wait()
    load_after = os.getloadavg()
    print(f"load average {load_before[0]:.2f} before, {load_after[0]:.2f} after; "
          f"{args.rounds} rounds{', taskset -c ' + args.taskset if args.taskset else ''}"
          f"{', nice ' + str(args.nice) if args.nice else ''}")
    first = programs[0][0]
    base = statistics.median(t[0] for t in times[first])
    base_cpu = statistics.median(t[1] for t in times[first])
    print(f"{'program':12} {'first paint ms':>14} {'q1':>7} {'q3':>7} {'ratio':>6}"
          f" {'cpu ms':>7} {'ratio':>6}")
    for name, _ in programs:
        t = sorted(x[0] for x in times[name])
        med = statistics.median(t)
        cpu = statistics.median(x[1] for x in times[name])
        print(f"{name:12} {med * 1e3:14.2f} {t[len(t) // 4] * 1e3:7.2f} "
              f"{t[(3 * len(t)) // 4] * 1e3:7.2f} {med / base:6.3f} {cpu * 1e3:7.2f}"
              f" {cpu / base_cpu:6.3f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
