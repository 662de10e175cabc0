#!/usr/bin/python3
"""Frame-by-frame reading of a 100-frame bitshuffle/LZ4 HDF5 series into numpy
arrays: yimage.YImageSeries (series[i].data(), in this process) beside h5py's
dset[i] with Debian's filter plug-in (in a separate process, as h5py must
be), on the same files, in one run.

The series is written by yimage.YHdf5Writer with the filter "bs4lz4": 100
frames of 2167 x 2070 (4.49 M) unsigned 32-bit pixels, Poisson counts with a
mean of 2 photons, module gaps of 0xFFFFFFFF, one data file of 100 frames
(about 1.1 GiB of pixels, 0.3 GiB on disk); both readers find the files in the
page cache. Each reader runs `rounds` times, alternating; the best round of
each counts (other programs may be building on the machine meanwhile). Ours
runs at the default number of threads and at one (yimage.setNumThreads(1)),
h5py as it is and with huge pages for every malloc (bench/peer_forms.py); the
ratios of both forms are printed, the second the normalised one.

Each reader reads the frames in order, then as many at random (one seed for
both readers, the random-frame figure).

Usage: bench/series_vs_h5py.py [build-dir] [rounds] [frames]   (default: build, 3, 100)
"""
import json
import os
import sys
import tempfile
import time

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build"))
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
FRAMES = int(sys.argv[3]) if len(sys.argv) > 3 else 100
HEIGHT, WIDTH = 2167, 2070
sys.path.insert(0, os.path.join(build, "python"))
sys.path.insert(0, here)
import peer_forms  # noqa: E402
import yimage  # noqa: E402

H5PY_READER = r"""
import json, os, sys, time
import h5py
import numpy as np
path, name, order = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
with h5py.File(path, "r") as f:
    ds = f[name]
    ds[0]  # loads the plug-in
    t0, c0 = time.perf_counter(), time.process_time()
    checksum = 0
    for k in order:
        a = ds[k]
        checksum += int(a[k % a.shape[0], k % a.shape[1]])
    wall, cpu = time.perf_counter() - t0, time.process_time() - c0
print(json.dumps({"wall": wall, "cpu": cpu, "checksum": checksum, "dtype": str(a.dtype), "shape": a.shape}))
"""


def detector_frames(rng, count):
    frames = []
    for _ in range(count):
        f = rng.poisson(2.0, (HEIGHT, WIDTH)).astype(np.uint32)
        f[:, 1030:1040] = 0xFFFFFFFF  # a vertical module gap
        for row in range(514, HEIGHT, 551):
            f[row:row + 37] = 0xFFFFFFFF  # horizontal gaps
        frames.append(f)
    return frames


def ours(master, order, expected):
    series = yimage.YImageSeries(master)
    first = series.first()
    t0, c0 = time.perf_counter(), time.process_time()
    checksum = 0
    for k in order:
        a = series[first + k].data()
        checksum += int(a[k % a.shape[0], k % a.shape[1]])
    wall, cpu = time.perf_counter() - t0, time.process_time() - c0
    assert a.dtype == np.uint32 and a.shape == (HEIGHT, WIDTH)
    assert np.array_equal(a, expected[order[-1] % len(expected)])
    return {"wall": wall, "cpu": cpu, "checksum": checksum}


def theirs(data_file, order, form):
    return peer_forms.run(H5PY_READER, data_file, "/entry/data/data", json.dumps(order), form=form)


def main():
    rng = np.random.default_rng(16)
    distinct = detector_frames(rng, 10)
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_TMP")) as tmp:
        base = os.path.join(tmp, "series.h5")
        t0 = time.perf_counter()
        w = yimage.YHdf5Writer(base, 100, None, "bs4lz4")
        for k in range(FRAMES):
            w.write(yimage.YImage(distinct[k % len(distinct)]))
        w.close()
        master = os.path.join(tmp, "series_master.h5")
        data_file = os.path.join(tmp, "series_data_000001.h5")
        size = sum(os.path.getsize(os.path.join(tmp, n)) for n in os.listdir(tmp))
        print(f"wrote {FRAMES} frames of {HEIGHT} x {WIDTH} uint32 ({HEIGHT * WIDTH / 1e6:.2f} M pixels, "
              f"{HEIGHT * WIDTH * 4 / 2**20:.1f} MiB each) with YHdf5Writer bs4lz4 in "
              f"{time.perf_counter() - t0:.1f} s; {size / 2**20:.0f} MiB on disk")

        default_threads = yimage.numThreads()
        orders = {"in order": list(range(FRAMES)),
                  "at random": [int(k) for k in np.random.default_rng(5).integers(0, FRAMES, FRAMES)]}
        results = {}
        for kind, order in orders.items():
            results[kind] = best_of(master, data_file, order, distinct, default_threads)

    for kind, (best_ours, best_ours1, best_theirs) in results.items():
        report(kind, best_ours, best_ours1, best_theirs, default_threads)
    print(peer_forms.note())


def best_of(master, data_file, order, distinct, default_threads):
    best_ours = best_ours1 = None
    best_theirs = {}
    for _ in range(rounds):
        r = ours(master, order, distinct)
        if best_ours is None or r["wall"] < best_ours["wall"]:
            best_ours = r
        yimage.setNumThreads(1)
        try:
            r = ours(master, order, distinct)
        finally:
            yimage.setNumThreads(default_threads)
        if best_ours1 is None or r["wall"] < best_ours1["wall"]:
            best_ours1 = r
        for form in peer_forms.FORMS:
            t = theirs(data_file, order, form)
            if form not in best_theirs or t["wall"] < best_theirs[form]["wall"]:
                best_theirs[form] = t
    for t in best_theirs.values():
        assert best_ours["checksum"] == t["checksum"] == best_ours1["checksum"], (best_ours, best_ours1, best_theirs)
    return best_ours, best_ours1, best_theirs


def report(kind, best_ours, best_ours1, best_theirs, default_threads):
    print(f"{'reader (' + str(FRAMES) + ' frames ' + kind + ', best of ' + str(rounds) + ')':52s} {'total s':>8s} "
          f"{'ms/frame':>9s} {'cpu ms/frame':>13s}")
    rows = [(f"h5py dset[i] (Debian plug-in, own process, {form})", best_theirs[form])
            for form in peer_forms.FORMS]
    rows += [(f"yimage series[i].data(), {default_threads} threads", best_ours),
             ("yimage series[i].data(), 1 thread", best_ours1)]
    for label, r in rows:
        print(f"{label:52s} {r['wall']:8.2f} {r['wall'] * 1e3 / FRAMES:9.1f} {r['cpu'] * 1e3 / FRAMES:13.1f}")
    peer = {form: t["wall"] for form, t in best_theirs.items()}
    cores = len(os.sched_getaffinity(0))
    print(f"ratio h5py / yimage at {default_threads} threads: {peer_forms.ratios(peer, best_ours['wall'])} "
          f"({cores} cores usable)")
    print(f"ratio h5py / yimage at 1 thread:  {peer_forms.ratios(peer, best_ours1['wall'])}")


if __name__ == "__main__":
    main()
