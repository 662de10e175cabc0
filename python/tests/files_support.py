"""Shared pieces of the series and writer tests: the independent peers (h5py,
fabio, PIL) run in a separate /usr/bin/python3 process, so that h5py uses its
own HDF5 filter plug-ins and never meets the filters of our library."""
import json
import os
import subprocess
import sys

import numpy as np

PEER_PYTHON = "/usr/bin/python3"
PEER_TIMEOUT = 120

# Prepended to every peer script: numpy, and an alarm that ends a stuck peer.
PRELUDE = """
import json, os, signal, sys
import numpy as np
signal.alarm(%d)
args = json.loads(sys.argv[1])
""" % PEER_TIMEOUT


def run_peer(script, **args):
    """Runs script in a fresh interpreter with the dict `args`; returns what the
    script printed as JSON on its last line (None when it printed nothing)."""
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)  # the peer never sees our module
    env.pop("HDF5_PLUGIN_PATH", None)  # Debian's plug-ins, as a user has them
    done = subprocess.run([PEER_PYTHON, "-c", PRELUDE + script, json.dumps(args)], capture_output=True,
                          text=True, timeout=PEER_TIMEOUT + 10, env=env)
    if done.returncode != 0:
        raise AssertionError("peer failed (%d):\n%s\n%s" % (done.returncode, done.stdout, done.stderr))
    lines = done.stdout.strip().splitlines()
    return json.loads(lines[-1]) if lines else None


def run_ours(script, env=None, **args):
    """As run_peer, with our module on the path (a process of its own, so
    that libhdf5 opens the files afresh and reads HDF5_USE_FILE_LOCKING from
    `env`, added to this process's environment)."""
    done = subprocess.run([sys.executable, "-c", PRELUDE + script, json.dumps(args)], capture_output=True,
                          text=True, timeout=PEER_TIMEOUT + 10, env=dict(os.environ, **(env or {})))
    if done.returncode != 0:
        raise AssertionError("our process failed (%d):\n%s\n%s" % (done.returncode, done.stdout, done.stderr))
    lines = done.stdout.strip().splitlines()
    return json.loads(lines[-1]) if lines else None


def poisson_frames(rng, count, shape, dtype=np.uint32, lam=2.0):
    """Detector-like frames: Poisson counts of a few photons, a few hot pixels
    near the top of the range and a dead (all-ones) column."""
    info = np.iinfo(dtype)
    frames = []
    for _ in range(count):
        f = rng.poisson(lam, shape).astype(dtype)
        f[rng.integers(0, shape[0], 5), rng.integers(0, shape[1], 5)] = info.max - 1
        f[:, shape[1] // 3] = info.max
        frames.append(f)
    return frames


def save_arrays(directory, arrays, stem="frame"):
    """Writes the arrays as .npy files; returns their paths."""
    paths = []
    for k, a in enumerate(arrays):
        path = os.path.join(str(directory), "%s_%d.npy" % (stem, k))
        np.save(path, a)
        paths.append(path)
    return paths


# h5py reads every image of a master file written as our writer lays it out:
# the data sets linked from /entry/data, in order, with their attributes and
# filters; each image is compared with the .npy file given for it.
H5PY_READ_MASTER = """
import h5py
out = {"sets": [], "equal": [], "filters": [], "extra": {}}
with h5py.File(args["master"], "r") as f:
    data = f["/entry/data"]
    out["nx_class"] = [f["/entry"].attrs["NX_class"].decode() if isinstance(f["/entry"].attrs["NX_class"], bytes)
                       else str(f["/entry"].attrs["NX_class"]),
                       data.attrs["NX_class"].decode() if isinstance(data.attrs["NX_class"], bytes)
                       else str(data.attrs["NX_class"])]
    images = []
    for name in sorted(data.keys()):
        link = data.get(name, getlink=True)
        ds = data[name]
        out["sets"].append([name, type(link).__name__, getattr(link, "filename", ""),
                            int(ds.attrs["image_nr_low"]), int(ds.attrs["image_nr_high"]), list(ds.shape),
                            str(ds.dtype), list(ds.chunks)])
        plist = ds.id.get_create_plist()
        out["filters"].append([plist.get_filter(i)[0] for i in range(plist.get_nfilters())])
        for k in range(ds.shape[0]):
            images.append(ds[k])
    for path in args.get("extra", []):
        if path in f:
            v = f[path][()]
            out["extra"][path] = v.decode() if isinstance(v, bytes) else (v.tolist() if hasattr(v, "tolist") else v)
        else:
            out["extra"][path] = None
expected = [np.load(p) for p in args["expected"]]
out["count"] = len(images)
out["equal"] = [bool(a.dtype == b.dtype and np.array_equal(a, b)) for a, b in zip(images, expected)]
print(json.dumps(out))
"""
