#!/usr/bin/python3
"""A series of 4150 x 4371 UINT32 frames served by the detector simulator's
monitor interface, received and written to a local file by the viewer's series
monitor worker and local series writer (HDF5, LZ4 chunks), beside `curl`
fetching the same frames ("next" images, each written as its TIFF to a file),
in one run.

Usage: bench/viewer_brenk_series_vs_curl.py [build-dir] [frames]   (default:
build, 8). Both sides make the same two requests per frame (version, then the
image) and take the frames that wait in the monitor buffer, so the simulator's
frame generation is not timed. Prints frames per second of each, the rate at
which the series monitor alone received the frames, and the ratio ours / curl
(above 1 means we are faster).
"""
import json
import os
import subprocess
import sys
import tempfile
import time

from detector_sim_control import DetectorSim

WIDTH, HEIGHT = 4150, 4371
here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build")
frames = int(sys.argv[2]) if len(sys.argv) > 2 else 8
prog = os.path.join(build, "bench", "timing_viewer_brenk_series")

with DetectorSim(stop_timeout=60) as sim:
    control = sim.control
    port = sim.port
    base = "http://127.0.0.1:%d" % port
    control({"cmd": "set_frame", "width": WIDTH, "height": HEIGHT, "dtype": "uint32", "seed": 4294967296 - 5000})
    with tempfile.TemporaryDirectory(prefix="ostrel_series_bench_") as tmp:
        # curl first: our worker leaves a last request waiting when it ends.
        control({"cmd": "push_frames", "count": frames})
        t0 = time.perf_counter()
        tiff_bytes = 0
        for k in range(frames):
            version = json.loads(subprocess.run(["curl", "-sf", "-H", "accept: application/json",
                                                 base + "/monitor/api/version/"],
                                                check=True, capture_output=True).stdout)["value"]
            path = os.path.join(tmp, "frame_%06d.tif" % k)
            subprocess.run(["curl", "-sf", "-o", path, "-H", "accept: image/tiff, application/tiff",
                            "%s/monitor/api/%s/images/next?timeout=10000" % (base, version)], check=True)
            tiff_bytes += os.path.getsize(path)
        curl_seconds = time.perf_counter() - t0
        control({"cmd": "push_frames", "count": frames})
        out = subprocess.run([prog, "127.0.0.1", str(port), str(frames), os.path.join(tmp, "series_master.h5")],
                             check=True, capture_output=True, text=True).stdout.split()
        ours_seconds, ours_bytes, received_seconds = float(out[1]), int(out[3]), float(out[4])


    ours_fps, curl_fps = frames / ours_seconds, frames / curl_seconds
    print("%-44s %8s %10s %12s" % ("series of %d frames 4150x4371 u32" % frames, "s", "frames/s", "MB on disk"))
    print("%-44s %8.2f %10.2f %12.1f" % ("curl, one TIFF file per frame", curl_seconds, curl_fps, tiff_bytes / 1e6))
    print("%-44s %8.2f %10.2f %12.1f" % ("series monitor + local writer (HDF5, LZ4)", ours_seconds, ours_fps,
                                          ours_bytes / 1e6))
    print("%-44s %8.2f %10.2f" % ("  of which received by the series monitor", received_seconds,
                                   frames / received_seconds))
    print("%-44s %8s %10.2f" % ("ratio ours / curl (received and written)", "", ours_fps / curl_fps))
