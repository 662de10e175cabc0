#!/usr/bin/python3
"""The image drawer beside numpy's look-up-table mapping on a 4150 x 4371
UINT 32 frame, in one run.

Usage: bench/viewer_drawers_vs_numpy.py [build-dir]   (default: build)

Runs build/bench/timing_viewer_gui_drawers under viewer/with-xvfb.sh (Xvfb, Mesa
llvmpipe) on the shader path and on the processor path:

  first     from the view model's new image to the first painted frame
            (upload, colouring, drawing and the read-back of a 1024 x 1024
            view)
  contrast  the repaint after a contrast change (the shader path only sets
            its levels; the processor path recolours the frame)

and times numpy mapping the same frame through a 256-entry table: the levels
to table indices (np.clip of the scaled values) and np.take. Prints the best
of the repeats and the ratio numpy / ours (above 1 means ours is faster).
Run it alone on the benchmark cores:
  flock /tmp/bench.lock taskset -c 4,5 bench/viewer_drawers_vs_numpy.py
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

W, H = 4150, 4371
REPEATS = 5
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build")
program = os.path.join(build, "bench", "timing_viewer_gui_drawers")
xvfb = os.path.join(root, "viewer", "with-xvfb.sh")

rng = np.random.default_rng(7)
frame = rng.poisson(40, size=(H, W)).astype(np.uint32)
frame[::97, :] = 4000000000  # a few very bright rows

lut = np.arange(256, dtype=np.uint32)[::-1] * 0x010101 | 0xFF000000


def numpy_map(fg, bg):
    idx = np.clip((frame.astype(np.float32) - bg) * (256.0 / (fg - bg)), 0, 255).astype(np.uint8)
    return np.take(lut, idx)


best = float("inf")
for r in range(REPEATS):
    t = time.perf_counter()
    numpy_map(2000 + r, 10 + r)
    best = min(best, time.perf_counter() - t)
numpy_ms = best * 1000

with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "frame.raw")
    frame.tofile(path)
    for mode in ("glsl", "cpu"):
        out = subprocess.run([xvfb, program, path, mode, str(REPEATS)], check=True, capture_output=True,
                             text=True).stdout
        values = dict(line.split() for line in out.splitlines() if line.startswith(("first ", "contrast ")))
        first, contrast = float(values["first"]), float(values["contrast"])
        print(f"{mode:5s} new image to first frame {first:9.2f} ms   contrast repaint {contrast:9.2f} ms"
              f"   numpy LUT {numpy_ms:8.2f} ms   ratio numpy/contrast {numpy_ms / contrast:6.2f}")
