#!/usr/bin/python3
"""A 4150 x 4371 UINT32 live frame fetched from the detector simulator and
decoded, by YBrenkMonitor::monitor beside `curl` plus a PIL/numpy decode of
the same frame, in one run.

Usage: bench/rest_monitor_vs_curl.py [build-dir]   (default: build)
Prints the best and median time of each over the same number of repeats and
the ratio curl+PIL / ours (above 1 means we are faster). Both sides make the
same two requests per frame (version, then the image) and both pixel sums must
agree.
"""
import io
import json
import os
import subprocess
import sys
import time

import numpy as np
from PIL import Image

from detector_sim_control import DetectorSim

REPEATS = 10
WIDTH, HEIGHT = 4150, 4371
here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build")
prog = os.path.join(build, "bench", "timing_rest_monitor")
with DetectorSim(stop_timeout=30) as sim:
    control = sim.control
    port = sim.port
    base = "http://127.0.0.1:%d" % port
    control({"cmd": "set_frame", "width": WIDTH, "height": HEIGHT, "dtype": "uint32", "seed": 4294967296 - 5000})
    control({"cmd": "push_frames", "count": 1})

    out = subprocess.run([prog, "127.0.0.1", str(port), str(REPEATS)], check=True, capture_output=True,
                         text=True).stdout.split()
    ours_best, ours_median = float(out[1]), float(out[2])
    ours_shape, ours_sum = (int(out[4]), int(out[3])), int(out[5])

    times = []
    frame = None
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        version = json.loads(subprocess.run(["curl", "-sf", "-H", "accept: application/json",
                                             base + "/monitor/api/version/"],
                                            check=True, capture_output=True).stdout)["value"]
        tif = subprocess.run(["curl", "-sf", "-H", "accept: image/tiff, application/tiff",
                              "%s/monitor/api/%s/images/monitor?timeout=0" % (base, version)],
                             check=True, capture_output=True).stdout
        # PIL reads unsigned 32-bit TIFF pixels as signed: view them back.
        frame = np.asarray(Image.open(io.BytesIO(tif))).view(np.uint32)
        times.append((time.perf_counter() - t0) * 1e3)
    times.sort()
    peer_best, peer_median = times[0], times[len(times) // 2]
    peer_sum = int(frame.sum(dtype=np.uint64))
    if frame.shape != ours_shape or peer_sum != ours_sum:
        sys.exit("pixels differ: %s %d vs %s %d" % (frame.shape, peer_sum, ours_shape, ours_sum))

    print("%-26s %10s %10s" % ("fetch+decode 4150x4371 u32", "best ms", "median ms"))
    print("%-26s %10.1f %10.1f" % ("curl + PIL/numpy", peer_best, peer_median))
    print("%-26s %10.1f %10.1f" % ("YBrenkMonitor::monitor", ours_best, ours_median))
    print("%-26s %10.2f %10.2f" % ("ratio curl+PIL / ours", peer_best / ours_best, peer_median / ours_median))
