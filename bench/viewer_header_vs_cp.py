#!/usr/bin/python3
"""The header rewrite of a series of 100 CBF files of 4150 x 4371 pixels (18
megapixels) beside cp of the same files, in one run.

Usage: bench/viewer_header_vs_cp.py [build-dir] [count]   (default: build, 100)

  ours   the series job: each file read whole, its start angle, angle
         increment and beam centre lines edited, the new file written beside
         it, flushed to the disk (fsync) and renamed over the old one
  cp     cp of the series into another directory (the copies stay in the
         page cache), and cp followed by sync (the copies on the disk too, as
         the rewrite leaves its files)

The frame is a low-count diffraction-like frame (about one byte per pixel in
the byte offset section). Prints the seconds of each and the ratio ours / cp
(about 1 means the rewrite costs one copy).
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

W, H = 4150, 4371
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
count = int(sys.argv[2]) if len(sys.argv) > 2 else 100


def main():
    rng = np.random.default_rng(28)
    frame = rng.poisson(lam=rng.gamma(1.5, 2.0, size=(H, W))).astype(np.int32)
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as d:
        fpath = os.path.join(d, "frame.raw")
        frame.tofile(fpath)
        out = subprocess.run([os.path.join(build, "bench", "timing_viewer_header"), fpath, str(W), str(H),
                              str(count), d], check=True, capture_output=True, text=True).stdout.split()
    rewrite, cp, sync, nbytes, done = float(out[0]), float(out[1]), float(out[2]), int(out[3]), int(out[4])
    print("%d CBF files of 4150 x 4371 INT 32 pixels, %.2f GB in all; %d rewritten" % (count, nbytes / 1e9, done))
    print("%-34s %8s %12s" % ("", "seconds", "ours / it"))
    print("%-34s %8.2f" % ("header rewrite (fsync per file)", rewrite))
    print("%-34s %8.2f %11.2fx" % ("cp", cp, rewrite / cp))
    print("%-34s %8.2f %11.2fx" % ("cp, then sync", cp + sync, rewrite / (cp + sync)))


if __name__ == "__main__":
    main()
