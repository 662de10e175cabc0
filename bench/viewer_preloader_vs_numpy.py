#!/usr/bin/python3
"""A preloader GET of a cached 4150 x 4371 INT 32 frame (18 megapixels)
beside np.copyto of the same bytes, in one run.

Usage: bench/viewer_preloader_vs_numpy.py [build-dir]   (default: build)

  ours   one GET on the preloader channel: the request, the reply byte and
         the image, which the server copies into the channel's shared memory
         and the client copies out of it into a new image; each of 7 cached
         frames is fetched once (a GET moves the read-ahead past the frame)
  numpy  np.copyto of the frame's bytes into an array made beforehand, and
         into a new array each time (as the client's image is new)

Prints the best (and median) time of each and the ratio numpy / ours (above
1 means ours is faster).
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

W, H = 4150, 4371
REPEATS = 7  # 8 frames of 72.6 MB stay within the cache's 512 MiB
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")


def main():
    rng = np.random.default_rng(25)
    frame = rng.poisson(lam=rng.gamma(2.0, 800.0, size=(H, W))).astype(np.int32)
    with tempfile.TemporaryDirectory() as d:
        fpath = os.path.join(d, "frame.raw")
        frame.tofile(fpath)
        out = subprocess.run([os.path.join(build, "bench", "timing_viewer_preloader"), fpath, str(W), str(H),
                              str(REPEATS), d], check=True, capture_output=True, text=True).stdout.split()
    ours_best, ours_median, nbytes, equal = float(out[0]), float(out[1]), int(out[2]), out[3] == "1"
    assert nbytes == frame.nbytes
    def timed(copy):
        times = []
        for _ in range(REPEATS):
            t0 = time.perf_counter()
            copy()
            times.append((time.perf_counter() - t0) * 1e3)
        times.sort()
        return times[0], times[len(times) // 2]

    dst = np.empty_like(frame)
    rows = [("into an array made before", timed(lambda: np.copyto(dst, frame))),
            ("into a new array", timed(lambda: np.copyto(np.empty_like(frame), frame)))]
    print("GET of a cached 4150 x 4371 INT 32 frame (%.1f MB): %.1f ms best, %.1f ms median, %s" % (
        nbytes / 1e6, ours_best, ours_median, "same pixels" if equal else "DIFFERENT PIXELS"))
    print("%-28s %20s %7s" % ("np.copyto", "best/median", "ratio"))
    for name, (best, median) in rows:
        print("%-28s %9.1f/%6.1f ms %6.2fx" % (name, best, median, best / ours_best))


if __name__ == "__main__":
    main()
