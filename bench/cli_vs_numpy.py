#!/usr/bin/python3
"""Times `kvarteon-cli --graph 1b` against the same computation written with numpy.

The numpy version is what a numpy user would write: the 30000 Student variates of the
histogram in chunks of whole variates, each chunk vectorised (integers from numpy's Philox,
residues mod 32000 on the grid j/32000, sums of n draws, centred and scaled, squared and
summed over k terms), then the mean, D and 500 bins. It does the same work, not the same bits
(numpy sums pairwise). Where the whole sample would take longer than --budget seconds, numpy
runs on the first variates of the sample until the budget is spent and the full time is
extrapolated from its time per draw; the table marks such rows with "~".

Usage: cli_vs_numpy.py --cli build/cli/kvarteon-cli [--sizes 11,23 100,100 1000,1000]
"""
import argparse
import os
import statistics
import subprocess
import time

import numpy as np

SAMPLE = 30000
CHUNK_DRAWS = 1 << 22


def time_cli(cli, k, n, repeat):
    """Median wall time of the batch command (start-up included) over `repeat` runs."""
    cmd = [cli, "--quiet", "--seed", "1", "--N", "12", f"--k={k}", f"--n={n}", "--graph", "1b"]
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        times.append(time.perf_counter() - t0)
        if r.returncode != 0:
            raise SystemExit(f"{' '.join(cmd)} failed: {r.stderr.strip()}")
    return statistics.median(times)


def student_chunk(rng, k, n, variates):
    """`variates` Student t values with k degrees of freedom, normal terms of n draws."""
    out = np.empty(variates)
    per_variate = (k + 1) * n
    step = max(1, CHUNK_DRAWS // per_variate)
    for first in range(0, variates, step):
        v = min(step, variates - first)
        if per_variate <= CHUNK_DRAWS:
            j = rng.integers(0, 1 << 31, size=(v, k + 1, n), dtype=np.uint32) % 32000
            s = (j / 32000.0).sum(axis=2)
        else:  # one variate at a time, its terms in chunks
            s = np.empty((v, k + 1))
            terms = max(1, CHUNK_DRAWS // n)
            for i in range(v):
                for t0 in range(0, k + 1, terms):
                    t = min(terms, k + 1 - t0)
                    j = rng.integers(0, 1 << 31, size=(t, n), dtype=np.uint32) % 32000
                    s[i, t0:t0 + t] = (j / 32000.0).sum(axis=1)
        y = np.sqrt(12.0 / n) * (s - n * 0.5)
        q = (y[:, 1:] ** 2).sum(axis=1)
        out[first:first + v] = y[:, 0] / np.sqrt(q / k)
    return out


def time_numpy(k, n, budget):
    """(seconds for the whole sample, whether it was extrapolated)."""
    rng = np.random.Generator(np.random.Philox(1))
    per_variate = (k + 1) * n
    t0 = time.perf_counter()
    done = 0
    values = []
    while done < SAMPLE:
        v = min(SAMPLE - done, max(1, CHUNK_DRAWS // per_variate))
        values.append(student_chunk(rng, k, n, v))
        done += v
        if time.perf_counter() - t0 > budget and done < SAMPLE:
            elapsed = time.perf_counter() - t0
            return elapsed / (done * per_variate) * (SAMPLE * per_variate), True
    x = np.concatenate(values)
    mean = x.sum() * (1.0 / SAMPLE)
    d = ((x - mean) ** 2).sum() * (1.0 / SAMPLE)
    scale = 500.0 / (10.0 * d)
    edges = (np.arange(501) - 250) / scale
    np.histogram(x, bins=edges)
    return time.perf_counter() - t0, False


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--cli", required=True)
    p.add_argument("--sizes", nargs="*", default=["11,23", "100,100", "1000,1000"])
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--budget", type=float, default=20.0, help="seconds of numpy per size")
    a = p.parse_args()
    print(f"cores available: {len(os.sched_getaffinity(0))}, numpy {np.__version__}")
    print(f"{'k':>5} {'n':>5} {'draws':>12} {'cli s':>9} {'cli ns/draw':>12} {'numpy s':>11} "
          f"{'numpy ns/draw':>14} {'speed-up':>9}")
    for size in a.sizes:
        k, n = (int(x) for x in size.split(","))
        draws = SAMPLE * (k + 1) * n
        cli = time_cli(a.cli, k, n, a.repeat if draws < 10**9 else 1)
        np_s, extrapolated = time_numpy(k, n, a.budget)
        mark = "~" if extrapolated else " "
        print(f"{k:>5} {n:>5} {draws:>12} {cli:>9.3f} {cli / draws * 1e9:>12.3f} {mark}{np_s:>10.2f} "
              f"{np_s / draws * 1e9:>14.2f} {np_s / cli:>9.1f}", flush=True)


if __name__ == "__main__":
    main()
