#!/usr/bin/python3
"""The yimage module beside numpy on one 4150 x 4371 UINT32 frame, in one run:
numpy array -> YImage -> numpy array against numpy's own copy, and
image + image against numpy's addition. Then the peak resident size of taking
the pixels of an image as an array ten times (no copy) against ten copies.

Usage: bench/python_yimage_vs_numpy.py [build-dir]   (default: build)
Prints the best time of each and the ratio numpy / ours (above 1 means we are
faster).
"""
import os
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
module_dir = os.path.abspath(os.path.join(build, "python"))
sys.path.insert(0, module_dir)

import numpy as np  # noqa: E402

import yimage  # noqa: E402

REPEATS = 30
rng = np.random.default_rng(7)
a = rng.integers(0, 70000, size=(4371, 4150), dtype=np.uint32)
b = rng.integers(0, 70000, size=(4371, 4150), dtype=np.uint32)
ia, ib = yimage.YImage(a), yimage.YImage(b)


def best_pair(theirs, ours):
    """Best times of the two, run alternately so that both see the same load."""
    times = ([], [])
    for _ in range(REPEATS):
        for fn, t in zip((theirs, ours), times):
            t0 = time.perf_counter()
            result = fn()
            t.append((time.perf_counter() - t0) * 1e3)
            del result
    return min(times[0]), min(times[1])


cases = [
    ("array -> image -> array", lambda: np.copy(a), lambda: yimage.YImage(a).data()),
    ("array -> image", lambda: np.copy(a), lambda: yimage.YImage(a)),
    ("image -> array", lambda: np.copy(a), lambda: ia.data()),
    ("image + image", lambda: a + b, lambda: ia + ib),
]
assert np.array_equal(yimage.YImage(a).data(), a) and np.array_equal((ia + ib).data(), a + b)

print(f"{'operation (4150 x 4371 uint32)':32s} {'numpy ms':>10s} {'ours ms':>10s} {'numpy/ours':>10s}")
for name, theirs, ours in cases:
    t_numpy, t_ours = best_pair(theirs, ours)
    print(f"{name:32s} {t_numpy:10.2f} {t_ours:10.3f} {t_numpy / t_ours:10.2f}")

PEAK = """
import resource, sys
sys.path.insert(0, %r)
import numpy as np, yimage
img = yimage.YImage(np.ones((4371, 4150), np.uint32))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
arrays = [%s for _ in range(10)]
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024.0)
"""
print()
print("peak resident size added by ten arrays of the image's pixels (frame: 72.6 MB)")
for label, expr in (("img.data() (shares the buffer)", "img.data()"),
                    ("np.array(img.data()) (copies)", "np.array(img.data())")):
    out = subprocess.run([sys.executable, "-c", PEAK % (module_dir, expr)], check=True, capture_output=True,
                         text=True).stdout
    print(f"  {label:34s} {float(out):8.1f} MB")
