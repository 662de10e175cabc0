#!/usr/bin/python3
"""The view model's file work beside its Python peers on a 4150 x 4371 UINT 32
frame, in one run.

Usage: bench/viewer_service_vs_peers.py [build-dir]   (default: build)

  saveAs cbf   OstrelService::saveAs(path, "cbf") against fabio's CbfImage
               write of the same array (both byte-offset CBF)
  saveAs h5    OstrelService::saveAs(path, "h5") (master and one data file,
               uncompressed) against h5py writing the array as a (1, H, W)
               uncompressed data set
  export png   OstrelService::exportImage of the whole frame with the export
               dialog's legend (colour mapping, painting and PNG encoding)
               against PIL saving an RGBA array of the same canvas size
  open         opening a CBF file of the frame through the view model until
               newImageSignal() (decoding, mask, thumbnails, statistics,
               histogram, contrast), ours only

Prints the best time of each over the same number of repeats and the ratio
peer / ours (above 1 means ours is faster). The files are checked after the
run: fabio reads our CBF, h5py our HDF5, PIL our PNG.
"""
import os
import subprocess
import sys
import tempfile
import time

import fabio
import h5py
import numpy as np
from fabio.cbfimage import CbfImage
from PIL import Image

W, H = 4150, 4371
REPEATS = 5
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")


def best(fn, repeats=REPEATS):
    t = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        t = min(t, (time.perf_counter() - t0) * 1e3)
    return t


def main():
    rng = np.random.default_rng(27)
    frame = rng.poisson(lam=rng.gamma(2.0, 800.0, size=(H, W))).astype(np.uint32)
    legend_w, legend_h = max(W // 10, 150), max(H // 2, 400)
    with tempfile.TemporaryDirectory() as d:
        fpath = os.path.join(d, "frame.raw")
        frame.tofile(fpath)
        out = subprocess.run([os.path.join(build, "bench", "timing_viewer_service"), fpath, str(W), str(H),
                              str(REPEATS), d], check=True, capture_output=True, text=True).stdout.split()
        cbf_ms, h5_ms, png_ms, open_ms = (float(x) for x in out[:4])

        # Our files, read back by the peers.
        assert np.array_equal(fabio.open(os.path.join(d, "save.cbf")).data, frame.astype(np.int32))
        with h5py.File(os.path.join(d, "save_master.h5"), "r") as f:
            assert np.array_equal(f["/entry/data/data_000001"][0], frame)
        with Image.open(os.path.join(d, "export.png")) as im:
            assert im.size == (W + legend_w, max(H, legend_h))

        signed = frame.astype(np.int32)
        peer_cbf = best(lambda: CbfImage(data=signed).write(os.path.join(d, "peer.cbf")))

        def h5py_write():
            with h5py.File(os.path.join(d, "peer.h5"), "w") as f:
                f.create_dataset("/entry/data/data", data=frame[None, :, :], chunks=(1, H, W))

        peer_h5 = best(h5py_write)
        rgba = np.full((max(H, legend_h), W + legend_w, 4), 255, dtype=np.uint8)
        rgba[:H, :W, 0] = (frame >> 3).astype(np.uint8)
        rgba[:H, :W, 1] = (frame >> 5).astype(np.uint8)
        rgba[:H, :W, 2] = (frame >> 7).astype(np.uint8)
        picture = Image.fromarray(rgba, "RGBA")
        peer_png = best(lambda: picture.save(os.path.join(d, "peer.png"), "PNG"))

    print(f"{'step':<12} {'ours ms':>10} {'peer ms':>10} {'peer/ours':>10}")
    for name, ours, peer in (("saveAs cbf", cbf_ms, peer_cbf), ("saveAs h5", h5_ms, peer_h5),
                             ("export png", png_ms, peer_png)):
        print(f"{name:<12} {ours:10.1f} {peer:10.1f} {peer / ours:10.2f}")
    print(f"{'open cbf':<12} {open_ms:10.1f} {'-':>10} {'-':>10}")


if __name__ == "__main__":
    main()
