#!/usr/bin/python3
"""YImage.createMask and lowCut beside their numpy equivalents on one
4150 x 4371 frame, in one run.

Usage: bench/yimage_ops_vs_numpy.py [build-dir]   (default: build)
numpy: createMask(lo, hi) is ((a < lo) | (a > hi)).astype(uint32); lowCut(v)
in place is np.maximum(a, v, out=a). Prints the best time of each and the ratio
numpy / ours (above 1 means we are faster).
"""
import os
import subprocess
import sys
import time

import numpy as np

REPEATS = 10
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
prog = os.path.join(build, "bench", "timing_yimage_ops")

ours = {}
for line in subprocess.run([prog, str(REPEATS)], check=True, capture_output=True, text=True).stdout.splitlines():
    name, ms = line.split()
    ours[name] = float(ms)

rng = np.random.default_rng(7)
u32 = rng.integers(0, 70000, size=(4371, 4150), dtype=np.uint32)
f32 = u32.astype(np.float32)


def best(fn, fresh=None):
    b = float("inf")
    for _ in range(REPEATS):
        arg = fresh() if fresh else None
        t0 = time.perf_counter()
        fn(arg)
        b = min(b, (time.perf_counter() - t0) * 1e3)
    return b


cases = {
    "createMask_uint32": best(lambda _: ((u32 < 1000.0) | (u32 > 60000.0)).astype(np.uint32)),
    "createMask_float32": best(lambda _: ((f32 < 1000.0) | (f32 > 60000.0)).astype(np.uint32)),
    "lowCut_uint32_int": best(lambda a: np.maximum(a, 35000, out=a), lambda: u32.copy()),
    "lowCut_uint32_double": best(lambda a: np.maximum(a, 35000.5, out=a, casting="unsafe"), lambda: u32.copy()),
    "lowCut_float32_double": best(lambda a: np.maximum(a, 35000.5, out=a), lambda: f32.copy()),
}

print(f"{'operation':24s} {'numpy ms':>10s} {'ours ms':>10s} {'numpy/ours':>10s}")
for name, ms in cases.items():
    print(f"{name:24s} {ms:10.2f} {ours[name]:10.2f} {ms / ours[name]:10.2f}")
