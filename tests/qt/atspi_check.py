#!/usr/bin/python3
"""The window as a screen reader sees it, over AT-SPI: run inside a session bus with an X
server (atspi_check.sh sets both up). Starts the program, reads its tree and checks the spin
edits' values and bounds and the picture's role and description (the texts it shows among
them), before and after commands chosen through the menu's accessible action, and the caption
of an error box; under a window manager also the focus at start and the frame the window asks
for. Exit status 0 when all holds, 1 otherwise, 77 when pyatspi is missing."""
import os
import re
import subprocess
import sys
import time

try:
    import pyatspi
except ImportError:
    print("SKIP: pyatspi is not installed")
    sys.exit(77)

INT_MIN, INT_MAX = -2147483648, 2147483647
problems = []


def check(what, got, want):
    if got != want:
        problems.append(f"{what}: {got!r}, expected {want!r}")


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def find_app(name, timeout):
    end = time.time() + timeout
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                for node in walk(app):
                    if node.getRoleName() == "image":
                        return app
        time.sleep(0.2)
    return None


def wait_for(found, timeout):
    end = time.time() + timeout
    while time.time() < end:
        got = found()
        if got:
            return got
        time.sleep(0.2)
    return []


def by_role(app, role):
    return [n for n in walk(app) if n.getRoleName() == role]


def xprop(*args):
    return subprocess.run(["xprop", *args], capture_output=True, text=True).stdout.strip()


def frame_hints():
    """_MOTIF_WM_HINTS of the managed window titled "Квартеон"."""
    clients = xprop("-root", "_NET_CLIENT_LIST").split("#")[-1].split(",")
    for w in (c.strip() for c in clients if c.strip()):
        if '"Квартеон"' in xprop("-id", w, "_NET_WM_NAME"):
            return xprop("-id", w, "_MOTIF_WM_HINTS").split("= ")[-1]
    return None


def main():
    program = sys.argv[1]
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    proc = subprocess.Popen([program], env=env)
    try:
        app = find_app(os.path.basename(program), 20)
        if app is None:
            print("FAIL: the program does not show on the accessibility bus")
            return 1
        edits = {n.name: n for n in by_role(app, "spin button")}
        for name, value, lo, hi in [("k=", 11, INT_MIN, INT_MAX), ("N=", 12, 1, 100),
                                    ("n=", 23, INT_MIN, INT_MAX), ("M=", 22, INT_MIN, INT_MAX)]:
            e = edits.get(name)
            if e is None:
                problems.append(f"no spin button named {name}")
                continue
            v = e.queryValue()
            check(f"{name} value", v.currentValue, float(value))
            check(f"{name} minimum", v.minimumValue, float(lo))
            check(f"{name} maximum", v.maximumValue, float(hi))
            check(f"{name} text", e.queryText().getText(0, -1), str(value))
        images = by_role(app, "image")
        check("images", len(images), 1)
        picture = images[0]
        check("picture name", picture.name, "Рисунок")
        check("picture description", picture.description, "Пустой белый рисунок.")
        if os.environ.get("KV_WINDOW_MANAGER"):
            # Under a window manager the window is active, with the report focused, and asks
            # for a frame with a title and a close button only: functions move and close,
            # decorations border and title.
            end = time.time() + 5
            focused = []
            while time.time() < end and not focused:
                focused = [(n.getRoleName(), n.name) for n in walk(app)
                           if n.getState().contains(pyatspi.STATE_FOCUSED)]
                time.sleep(0.2)
            check("focused text", [f for f in focused if f[0] != "filler"], [("text", "Отчёт")])
            check("frame hints", frame_hints(), "0x3, 0x24, 0xa, 0x0, 0x0")

        items = [n for n in by_role(app, "menu item") if n.name == "Задача 2"]
        if not items:
            problems.append("no menu item «Задача 2»")
        else:
            action = items[0].queryAction()
            action.doAction(0)
            end = time.time() + 20
            while time.time() < end and not picture.description.startswith("Рисунок команды"):
                time.sleep(0.2)
            check("picture description after «Задача 2»",
                  picture.description.split(":")[0], "Рисунок команды «Задача 2»")
            # Ten interval ends and five scale numbers always show; a frequency may stand above
            # the picture.
            texts = picture.description.partition("Надписи в порядке рисования: ")[2]
            numbers = texts.rstrip(".").split("; ") if texts else []
            if not 15 <= len(numbers) <= 25 or not all(
                    re.fullmatch(r"-?[0-9]+([.,][0-9]+)?", n) for n in numbers):
                problems.append(f"texts of «Задача 2»: {texts!r}")
        help_items = [n for n in by_role(app, "menu item") if n.name == "Справка"]
        if not help_items:
            problems.append("no menu item «Справка»")
        else:
            help_items[0].queryAction().doAction(0)
            end = time.time() + 10
            while time.time() < end and "Справка" not in picture.description:
                time.sleep(0.2)
            check("picture description after «Справка»", picture.description,
                  "Рисунок команды «Справка»: титульный лист: название программы, разработчики "
                  "и год. Надписи в порядке рисования: Квартеон; Разработчики Квартеона; 2026.")

        # k set to 0 through its value: exercise 2 divides by it, and its error box carries
        # the application's title.
        if "k=" in edits:
            edits["k="].queryValue().currentValue = 0.0
            end = time.time() + 5
            while time.time() < end and edits["k="].queryText().getText(0, -1) != "0":
                time.sleep(0.1)
            check("k after setting its value", edits["k="].queryText().getText(0, -1), "0")
            if items:
                items[0].queryAction().doAction(0)
                box = wait_for(lambda: [n for n in walk(app) if n.getRoleName() == "alert"], 20)
                labels = [(b.name, [n.name for n in walk(b) if n.getRoleName() == "label"])
                          for b in box]
                check("error box", labels, [("kvarteon", ["Floating point division by zero."])])
                for b in box:
                    for n in walk(b):
                        if n.getRoleName() == "push button":
                            n.queryAction().doAction(0)
                check("picture description after the error",
                      picture.description.split(":")[0],
                      "Рисунок команды «Задача 2», прерванной ошибкой или отменой")
    finally:
        proc.terminate()
        proc.wait(10)
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
