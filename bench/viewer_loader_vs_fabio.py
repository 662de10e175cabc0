#!/usr/bin/python3
"""Loading an 18-megapixel CBF file through the viewer's ImageLoader beside
fabio's read plus the numpy statistics of the same file, in one run.

Usage: bench/viewer_loader_vs_fabio.py [build-dir]   (default: build)

The frame: 4150 x 4371 detector-like counts (INT 32), written as a CBF file
(byte offset, Content-MD5) by our writer.

  ours   ImageLoader::open(OPEN_PATH) until newImage() reaches the main thread:
         read and decode (with the MD5 check), the gap mask of the detector
         size, the thumbnail mask, the statistics pass, the integrated
         histogram, the display levels from 10000 samples, the thumbnail and
         the (empty) region result
  peer   fabio.open(path).data, then over the pixels that the same mask
         leaves open (the mask handed to numpy ready-made):
         v = data[open]; v.min(), v.max(), v.mean(), v.std()

Prints the best and the median time of each over the same number of repeats,
the ratio peer / ours (above 1 means ours is faster), whether the statistics
agree, and the load task's stage lines of our last load.
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import fabio

W, H = 4150, 4371
REPEATS = 7
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")


def peer(path, good):
    data = fabio.open(path).data
    v = data[good].astype(np.float64)
    return v.min(), v.max(), v.mean(), v.std(), v.sum()


def main():
    rng = np.random.default_rng(26)
    counts = rng.poisson(lam=rng.gamma(2.0, 800.0, size=(H, W))).astype(np.int32)
    with tempfile.TemporaryDirectory() as d:
        fpath = os.path.join(d, "frame.raw")
        cbf = os.path.join(d, "frame_00001.cbf")
        mpath = os.path.join(d, "mask.raw")
        counts.tofile(fpath)
        run = subprocess.run([os.path.join(build, "bench", "timing_viewer_loader"), fpath, str(W), str(H), cbf,
                              str(REPEATS), mpath], check=True, capture_output=True, text=True)
        out = run.stdout.split()
        best_ms, median_ms = float(out[0]), float(out[1])
        bits = int(out[2])
        mn, mx, mean, sigma, total = (float(x) for x in out[3:8])
        mask = np.fromfile(mpath, dtype={8: np.uint8, 16: np.uint16, 32: np.uint32, 64: np.uint64}[bits])
        good = ((mask.reshape(H, W) & 31) == 0)

        times = []
        ref = None
        for _ in range(REPEATS):
            t0 = time.perf_counter()
            ref = peer(cbf, good)
            times.append((time.perf_counter() - t0) * 1e3)
        times.sort()
        peer_best, peer_median = times[0], times[len(times) // 2]
        reads = []
        for _ in range(REPEATS):
            t0 = time.perf_counter()
            fabio.open(cbf).data
            reads.append((time.perf_counter() - t0) * 1e3)
        reads.sort()
        same_data = np.array_equal(fabio.open(cbf).data, counts)
        ok = (mn == ref[0] and mx == ref[1] and abs(mean - ref[2]) <= 1e-12 * abs(ref[2])
              and abs(sigma - ref[3]) <= 1e-9 * ref[3] and abs(total - ref[4]) <= 1e-12 * abs(ref[4]))

    print("%-44s %10s %10s %7s" % ("18-MP CBF (4150 x 4371 INT 32)", "best", "median", "ratio"))
    print("%-44s %7.1f ms %7.1f ms" % ("fabio read alone", reads[0], reads[len(reads) // 2]))
    print("%-44s %7.1f ms %7.1f ms" % ("fabio read + numpy statistics", peer_best, peer_median))
    print("%-44s %7.1f ms %7.1f ms %6.2fx" % ("ImageLoader to newImage()", best_ms, median_ms,
                                              peer_best / best_ms))
    print("statistics %s; fabio reads our file %s; %d of %d pixels open"
          % ("same" if ok else "DIFFERENT", "exactly" if same_data else "DIFFERENTLY", int(good.sum()), W * H))
    print("stages of our last load:")
    for line in run.stderr.splitlines():
        if line.strip():
            print("   " + line.strip())


if __name__ == "__main__":
    main()
