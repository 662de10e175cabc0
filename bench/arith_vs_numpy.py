#!/usr/bin/python3
"""Image arithmetic beside numpy on 4150 x 4371 frames, in one run.

Usage: bench/arith_vs_numpy.py [build-dir]   (default: build)
Runs bench/timing_arith of the build and the numpy equivalent of each case on
the same kind of data, and prints the best time of each, the ratio numpy / ours
(above 1 means we are faster) and ours / memcpy of the result's bytes, into a
new buffer as the operators write theirs ("fresh") and into mapped pages ("warm").
"""
import os
import subprocess
import sys
import time

import numpy as np

REPEATS = 10
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
prog = os.path.join(build, "bench", "timing_arith")

rng = np.random.default_rng(7)
shape = (4371, 4150)
a = rng.integers(0, 70000, size=shape, dtype=np.uint32)
b = rng.integers(0, 100, size=shape, dtype=np.uint32)  # about 1% zero divisors
f = a.astype(np.float32)


def guarded_div():
    # Our division stores 0 where the divisor is 0; numpy's floor_divide of
    # unsigned integers is the same truncated quotient and gives 0 there too.
    with np.errstate(divide="ignore"):
        return a // b


cases = {
    "uint32_add_uint32": lambda: a + b,
    "float32_mul_scalar": lambda: f * np.float32(1.5),
    "uint32_div_uint32": guarded_div,
    "uint32_add_scalar": lambda: a + np.uint32(7),
    "uint32_div_scalar": lambda: a // np.uint32(7),
    "uint32_mul_double": lambda: a * 0.5,
    # int32 with float32 rounds through double here, as ours does.
    "float32_add_int": lambda: (f.astype(np.float64) + 3).astype(np.float32),
}

ours = {}
out = subprocess.run([prog, str(REPEATS)], check=True, capture_output=True, text=True).stdout
for line in out.splitlines():
    name, ms = line.split()
    ours[name] = float(ms)

print(f"{'case':20s} {'numpy ms':>9s} {'ours ms':>9s} {'numpy/ours':>10s} "
      f"{'memcpy fresh':>12s} {'ours/fresh':>10s} {'memcpy warm':>11s} {'ours/warm':>9s}")
for name, fn in cases.items():
    best = float("inf")
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        r = fn()
        best = min(best, (time.perf_counter() - t0) * 1e3)
        del r
    o, m, w = ours[name], ours[name + "_memcpy"], ours[name + "_memcpy_warm"]
    print(f"{name:20s} {best:9.2f} {o:9.2f} {best / o:10.2f} {m:12.2f} {o / m:10.2f} {w:11.2f} {o / w:9.2f}")
