#!/usr/bin/env python3
"""The innermost loops of the kernels' machine code: for every function of an object file whose
name matches a pattern, each innermost loop (its first address to the branch) with its
instruction count, its vector instructions and its stack accesses (spills and reloads).

    bench/kernel_loops.py build/variates/CMakeFiles/kvarteon_variates.dir/sum_kernels.cpp.o Runs

Compare two builds by running it on both objects: loops of the same size and mix are the same
code."""
import argparse
import re
import subprocess


def functions(obj):
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-C", obj],
                         capture_output=True, text=True, check=True).stdout
    name, body = None, []
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if m:
            if name:
                yield name, body
            name, body = m.group(1), []
            continue
        m = re.match(r"^\s+([0-9a-f]+):\s+(\S.*)$", line)
        if m and name:
            body.append((int(m.group(1), 16), m.group(2)))
    if name:
        yield name, body


def loops(body, every):
    """The innermost loops (backward branches with no other backward branch inside), or every
    loop."""
    addrs = [a for a, _ in body]
    back = []
    for i, (a, ins) in enumerate(body):
        m = re.match(r"^j\w+\s+([0-9a-f]+)\b", ins)
        if m and int(m.group(1), 16) <= a and int(m.group(1), 16) in addrs:
            back.append((addrs.index(int(m.group(1), 16)), i))
    for s, e in back:
        if not every and any(s <= s2 and e2 < e for s2, e2 in back if (s2, e2) != (s, e)):
            continue
        yield body[s][0], body[s:e + 1]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("object")
    p.add_argument("pattern", help="a regular expression over the demangled names")
    p.add_argument("--all", action="store_true", help="outer loops too")
    p.add_argument("--min", type=int, default=40, help="the least loop size shown")
    a = p.parse_args()
    for name, body in functions(a.object):
        if not re.search(a.pattern, name):
            continue
        shown = False
        for start, loop in loops(body, a.all):
            if len(loop) < a.min:
                continue
            if not shown:
                print(name)
                shown = True
            ymm = sum(1 for _, i in loop if "ymm" in i or "xmm" in i)
            stack = sum(1 for _, i in loop if "ymm" in i and re.search(r"\((%rsp|%rbp)\)", i))
            bcast = sum(1 for _, i in loop if i.startswith("vpbroadcast"))
            print(f"  loop at {start:#x}: {len(loop)} instructions, {ymm} vector, "
                  f"{stack} vector stack accesses, {bcast} broadcasts")


if __name__ == "__main__":
    main()
