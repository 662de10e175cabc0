"""The HDF5 handles against h5py with Debian's filter plug-ins. Our side runs
in hdf5_peer_tool; h5py runs in this interpreter, which never loads
libHalvren (so Debian's plug-ins, not our filters, decode our chunks), or in
a child interpreter that loads libHalvren as the bitshuffle plug-in."""

import os
import subprocess
import sys
import textwrap

import h5py
import numpy as np
import pytest

TOOL = os.environ["HALVREN_HDF5_TOOL"]
LIBRARY = os.environ["HALVREN_LIBRARY"]
N, H, W = 3, 37, 53


def tool(*args):
    proc = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def frames(n=N, h=H, w=W, seed=3):
    rng = np.random.default_rng(seed)
    data = rng.poisson(2.0, (n, h, w)).astype(np.uint32)
    data[0, 0, :5] = [0, 70000, 2**32 - 1, 65535, 65536]
    return data


@pytest.fixture(scope="module")
def ours(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("ours")
    data = frames()
    raw = tmp / "frames.raw"
    raw.write_bytes(data.tobytes())
    path = tmp / "ours.h5"
    tool("write", path, raw, N, H, W)
    return path, data


def test_h5py_reads_what_we_write(ours):
    path, data = ours
    assert "HDF5_PLUGIN_PATH" not in os.environ
    with h5py.File(path, "r") as f:
        for name in ("plain", "chunked", "lz4", "bslz4", "pre_raw", "pre_lz4", "pre_bslz4"):
            assert f[name].dtype == np.uint32, name
            np.testing.assert_array_equal(f[name][()], data, err_msg=name)
        for name in ("bslz4_16", "pre_bslz4_16"):
            assert f[name].dtype == np.uint16, name
            np.testing.assert_array_equal(f[name][()], data.astype(np.uint16), err_msg=name)
        np.testing.assert_array_equal(f["entry/data/frames"][1], data[1])
        assert f["bslz4"].chunks == (1, H, W)
        assert f["bslz4"].maxshape == (None, H, W)
        assert f["plain"].chunks is None
        assert f.attrs["count"] == N
        assert f["plain"].attrs["units"] == b"counts"
        assert f["bslz4"].attrs["threshold"] == 8.5


def test_h5dump_shows_the_filter_settings(ours):
    path, _ = ours
    out = subprocess.run(["h5dump", "-p", "-H", str(path)], capture_output=True, text=True, check=True).stdout
    blocks = {}
    for part in out.split('DATASET "')[1:]:
        blocks[part.split('"')[0]] = part
    for name, params in (("bslz4", "0 2 4 0 2"), ("pre_bslz4", "0 2 4 0 2"), ("bslz4_16", "0 2 2 0 2")):
        assert "FILTER_ID 32008" in blocks[name], blocks[name]
        assert "PARAMS { %s }" % params in blocks[name], blocks[name]
        assert "CHUNKED ( 1, %d, %d )" % (H, W) in blocks[name]
    for name in ("lz4", "pre_lz4"):
        assert "FILTER_ID 32004" in blocks[name]
    for name in ("plain", "chunked"):
        assert "FILTER_ID" not in blocks[name]
    assert "CONTIGUOUS" in blocks["plain"]


@pytest.fixture(scope="module")
def theirs(tmp_path_factory):
    """A file written by h5py with Debian's plug-ins."""
    path = tmp_path_factory.mktemp("theirs") / "theirs.h5"
    data = frames(4, 61, 47, seed=9)
    rng = np.random.default_rng(1)
    expected = {}
    with h5py.File(path, "w") as f:
        def add(name, array, **kw):
            f.create_dataset(name, data=array, **kw)
            expected[name] = array

        add("plain", data)
        add("bslz4", data, chunks=(1, 61, 47), compression=32008, compression_opts=(0, 2))
        add("bslz4_u16", data.astype(np.uint16), chunks=(1, 61, 47), compression=32008, compression_opts=(0, 2))
        add("bslz4_f64", rng.normal(size=(4, 61, 47)), chunks=(1, 61, 47), compression=32008,
            compression_opts=(0, 2))
        add("bslz4_block", data, chunks=(2, 61, 47), compression=32008, compression_opts=(256, 2))
        add("bitshuffle_only", data.astype(np.int16), chunks=(1, 61, 47), compression=32008,
            compression_opts=(0, 0))
        add("lz4", data, chunks=(1, 61, 47), compression=32004)
        add("be_u16", data.astype(">u2"))
        add("be_i32", (data.astype(np.int32) - 5).astype(">i4"), chunks=(1, 61, 47), compression=32008,
            compression_opts=(0, 2))
        add("be_f64", rng.normal(size=(4, 61, 47)).astype(">f8"), chunks=(1, 61, 47))
        add("edge_chunks", data, chunks=(3, 32, 32), compression=32008, compression_opts=(0, 2))
        f.attrs["title"] = "a variable-length text"
        f["plain"].attrs["fixed"] = np.bytes_("fixedtxt")
        f.create_dataset("words", data=["short", "a longer word"], dtype=h5py.string_dtype())
    return path, expected


@pytest.mark.parametrize("mode", ["slices", "image", "chunks"])
def test_we_read_what_h5py_writes(theirs, tmp_path, mode):
    path, expected = theirs
    for name, array in expected.items():
        if mode == "chunks" and name in ("plain", "be_u16"):
            continue  # contiguous: no chunks
        if mode == "chunks" and name == "edge_chunks":
            continue  # chunks that do not tile the first dimension
        out = tmp_path / (name + ".raw")
        info = tool("read", path, name, out, mode).split()
        native = array.astype(array.dtype.newbyteorder("="))
        assert int(info[1]) == native.dtype.itemsize, name
        assert [int(x) for x in info[2:]] == list(array.shape), name
        got = np.frombuffer(out.read_bytes(), dtype=native.dtype).reshape(array.shape)
        np.testing.assert_array_equal(got, native, err_msg=f"{name} ({mode})")


def test_we_read_h5py_strings(theirs):
    path, _ = theirs
    assert tool("attr", path, "/", "title").strip() == "a variable-length text"
    assert tool("attr", path, "plain", "fixed").strip() == "fixedtxt"


def run_with_our_plugin(tmp_path, script):
    """Runs script in a child interpreter whose HDF5 finds only libHalvren as a plug-in."""
    plugins = tmp_path / "plugins"
    plugins.mkdir(exist_ok=True)
    link = plugins / "libHalvren.so"
    if not link.exists():
        link.symlink_to(LIBRARY)
    env = dict(os.environ, HDF5_PLUGIN_PATH=str(plugins))
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                          env=env)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc.stdout


def test_hdf5_loads_us_as_the_bitshuffle_plugin(ours, theirs, tmp_path):
    path, data = ours
    their_path, expected = theirs
    written = tmp_path / "by_our_plugin.h5"
    out = run_with_our_plugin(tmp_path, f"""
        import h5py, numpy as np
        with h5py.File({str(path)!r}, "r") as f:
            a = f["bslz4"][()]
            b = f["pre_bslz4_16"][()]
        with h5py.File({str(their_path)!r}, "r") as f:
            c = f["bslz4_f64"][()]
            d = f["bitshuffle_only"][()]
        with h5py.File({str(written)!r}, "w") as f:
            f.create_dataset("x", data=a, chunks=(1, {H}, {W}), compression=32008, compression_opts=(0, 2))
        maps = open("/proc/self/maps").read()
        print("loaded" if "libHalvren" in maps else "not loaded")
        np.save({str(tmp_path / "a.npy")!r}, a)
        np.save({str(tmp_path / "b.npy")!r}, b)
        np.save({str(tmp_path / "c.npy")!r}, c)
        np.save({str(tmp_path / "d.npy")!r}, d)
    """)
    assert out.strip() == "loaded"
    np.testing.assert_array_equal(np.load(tmp_path / "a.npy"), data)
    np.testing.assert_array_equal(np.load(tmp_path / "b.npy"), data.astype(np.uint16))
    np.testing.assert_array_equal(np.load(tmp_path / "c.npy"), expected["bslz4_f64"])
    np.testing.assert_array_equal(np.load(tmp_path / "d.npy"), expected["bitshuffle_only"])
    # What our plug-in wrote, Debian's plug-in reads (in this process).
    with h5py.File(written, "r") as f:
        np.testing.assert_array_equal(f["x"][()], data)
        assert f["x"]._filters["32008"][2:] == (4, 0, 2)
