#!/usr/bin/python3
"""asType beside numpy's astype on one 4150 x 4371 frame, in one run.

Usage: bench/astype_vs_numpy.py [build-dir]   (default: build)
Prints the best time of each over the same number of repeats and the ratio
numpy / ours (above 1 means we are faster).
"""
import os
import subprocess
import sys
import time

import numpy as np

REPEATS = 10
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
prog = os.path.join(build, "bench", "timing_astype")

rng = np.random.default_rng(7)
u32 = rng.integers(0, 70000, size=(4371, 4150), dtype=np.uint32)
i32 = u32.astype(np.int32)
cases = {
    "uint32_to_float32": (u32, np.float32),
    "uint32_to_float64": (u32, np.float64),
    "int32_to_uint16": (i32, np.uint16),
}

ours = {}
for line in subprocess.run([prog, str(REPEATS)], check=True, capture_output=True, text=True).stdout.splitlines():
    name, ms = line.split()
    ours[name] = float(ms)

print(f"{'conversion':20s} {'numpy ms':>10s} {'ours ms':>10s} {'numpy/ours':>10s}")
for name, (src, dtype) in cases.items():
    best = float("inf")
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        out = src.astype(dtype)
        best = min(best, (time.perf_counter() - t0) * 1e3)
        del out
    print(f"{name:20s} {best:10.2f} {ours[name]:10.2f} {best / ours[name]:10.2f}")
