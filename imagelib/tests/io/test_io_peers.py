"""The image readers and writers against independent peers: fabio and pycbf
(CBF), PIL, fabio and tiffinfo (TIFF), fabio (EDF), h5py with Debian's filter
plug-ins (HDF5 master and data files). Our side runs in io_peer_tool; this
interpreter never loads our libraries."""

import base64
import errno
import hashlib
import os
import re
import shutil
import struct
import subprocess
import tempfile
import types

import fabio
import fabio.cbfimage
import fabio.compression
import fabio.edfimage
import h5py
import numpy as np
import pycbf
import pytest
from PIL import Image

TOOL = os.environ["HALVREN_IO_TOOL"]
I32 = np.iinfo(np.int32)


def tool(*args):
    proc = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def read_ours(path, tmp_path, series=None):
    raw = tmp_path / "read.raw"
    if series is None:
        out = tool("read", path, raw)
    else:
        out = tool("series", path, series, raw)
    info = {"meta": {}}
    for line in out.splitlines():
        key, _, value = line.partition(" ")
        if key == "meta":
            name, _, text = value.partition(" ")
            info["meta"][name] = text
        else:
            info[key] = value
    data = np.frombuffer(raw.read_bytes(), dtype=np.dtype(info["dtype"]))
    info["data"] = data.reshape(int(info["height"]), int(info["width"]))
    return info


def write_ours(path, data, fmt, tmp_path, **meta):
    raw = tmp_path / "write.raw"
    raw.write_bytes(np.ascontiguousarray(data).tobytes())
    h, w = data.shape
    tool("write", path, fmt, w, h, data.dtype.name, raw, *[f"{k}={v}" for k, v in meta.items()])


def frame(h=195, w=487, seed=1, extreme=False):
    """Counts with gaps, hot pixels and steps that need the 8-, 16- and 32-bit
    levels; with extreme, steps of exactly +-2^31 as well (the 64-bit level)."""
    rng = np.random.default_rng(seed)
    data = rng.poisson(3.0, (h, w)).astype(np.int32)
    data[:, 100:107] = -1
    data[50, :] = -2
    spots = rng.integers(0, h * w, 300)
    data.flat[spots] = rng.integers(200, 2_000_000_000, 300)
    row = [0, 127, -1, 128, -32768, 32767, I32.min + 3, 0, I32.max, -5, I32.min + 9, I32.max, 5, -2**31 + 6]
    if extreme:
        row += [0, I32.min, 0, I32.max, -1, I32.min, I32.max, 7]
    data[0, : len(row)] = row
    return data


def cbf_binary(path):
    blob = open(path, "rb").read()
    start = blob.index(b"\x0c\x1a\x04\xd5") + 4
    size = int(re.search(rb"X-Binary-Size: (\d+)", blob).group(1))
    md5 = re.search(rb"Content-MD5: (\S+)", blob).group(1).decode()
    return blob[start : start + size], md5


def byte_offset_tokens(binary):
    """(kind, value) of each step: kind 8, 16, 32 or 64 bits."""
    out, i = [], 0
    while i < len(binary):
        b = struct.unpack_from("<b", binary, i)[0]
        i += 1
        if b != -128:
            out.append((8, b))
            continue
        s = struct.unpack_from("<h", binary, i)[0]
        i += 2
        if s != -32768:
            out.append((16, s))
            continue
        t = struct.unpack_from("<i", binary, i)[0]
        i += 4
        if t != -(2**31):
            out.append((32, t))
            continue
        out.append((64, struct.unpack_from("<q", binary, i)[0]))
        i += 8
    return out


def pycbf_read(path):
    h = pycbf.cbf_handle_struct()
    h.read_file(str(path).encode(), pycbf.MSG_DIGEST)
    h.find_category(b"array_data")
    h.find_column(b"data")
    params = h.get_integerarrayparameters_wdims_fs()
    data = np.frombuffer(h.get_integerarray_as_string(), dtype=np.int32)
    return data.reshape(params[10], params[9])


# ---- CBF ----

def test_fabio_and_pycbf_read_our_cbf(tmp_path):
    data = frame()
    path = tmp_path / "ours_00001.cbf"
    write_ours(path, data, "cbf", tmp_path, description="Gantrex 200K SN 10-0001", count_time="0.25",
               wavelength="1.0332", saturation_value="1048500", beam_center_x="243.5", beam_center_y="97.25")
    binary, md5 = cbf_binary(path)
    assert base64.b64encode(hashlib.md5(binary).digest()).decode() == md5
    assert {kind for kind, _ in byte_offset_tokens(binary)} == {8, 16, 32}

    img = fabio.open(str(path))
    np.testing.assert_array_equal(img.data, data)
    header = img.header["_array_data.header_contents"]
    assert "# Detector: Gantrex 200K SN 10-0001" in header
    assert "# Exposure_time 0.25 s" in header
    assert "# Count_cutoff 1048500 counts" in header
    assert "# Beam_xy ( 243.5, 97.25) pixels" in header
    assert "# Wavelength 1.0332 A" in header
    np.testing.assert_array_equal(pycbf_read(path), data)


def test_peers_decode_our_64_bit_steps(tmp_path):
    # Steps of exactly -2^31 (after wrapping) go to the 64-bit level, never to a
    # 32-bit step of -2^31, which standard readers take as the 64-bit escape.
    data = frame(extreme=True)
    path = tmp_path / "extreme.cbf"
    write_ours(path, data, "cbf", tmp_path)
    binary, md5 = cbf_binary(path)
    assert base64.b64encode(hashlib.md5(binary).digest()).decode() == md5
    tokens = byte_offset_tokens(binary)
    assert {kind for kind, _ in tokens} == {8, 16, 32, 64}
    assert all(abs(v) == 2**31 for kind, v in tokens if kind == 64)
    np.testing.assert_array_equal(pycbf_read(path), data)
    # fabio's own int32 reader mis-decodes every 64-bit step (its numpy and
    # generic decoders do not): check the binary section with the latter.
    decoded = fabio.compression.decByteOffset_numpy(binary, size=data.size).astype(np.int64)
    np.testing.assert_array_equal(decoded.astype(np.int32).reshape(data.shape), data)


def test_pycbf_reads_our_uncompressed_cbf(tmp_path):
    # Many 32-bit steps: written without compression (fabio reads no x-CBF_NONE).
    rng = np.random.default_rng(4)
    data = rng.integers(I32.min, I32.max, (20, 30), dtype=np.int32, endpoint=True)
    path = tmp_path / "raw.cbf"
    write_ours(path, data, "cbf", tmp_path)
    assert b'conversions="x-CBF_NONE"' in path.read_bytes()
    binary, md5 = cbf_binary(path)
    assert base64.b64encode(hashlib.md5(binary).digest()).decode() == md5
    np.testing.assert_array_equal(pycbf_read(path), data)


@pytest.mark.parametrize("shape,extreme,plain", [((195, 487), True, False), ((600, 500), False, False),
                                                  ((20, 30), False, True)])
def test_unsigned_32_bit_frames_are_written_as_their_bits(tmp_path, shape, extreme, plain):
    # Unsigned pixels above 2^31 - 1 are written as the signed value of their
    # bits, the file byte for byte that of the signed frame with those bits:
    # in one piece, in pieces (a large frame) and without compression.
    if plain:
        data = np.random.default_rng(6).integers(I32.min, I32.max, shape, dtype=np.int32, endpoint=True)
    else:
        data = frame(*shape, extreme=extreme)
    unsigned = data.view(np.uint32)
    assert unsigned.max() > I32.max
    (tmp_path / "s").mkdir()
    (tmp_path / "u").mkdir()
    signed_path, unsigned_path = tmp_path / "s" / "frame.cbf", tmp_path / "u" / "frame.cbf"
    write_ours(signed_path, data, "cbf", tmp_path)
    write_ours(unsigned_path, unsigned, "cbf", tmp_path)
    assert unsigned_path.read_bytes() == signed_path.read_bytes()
    assert (b'conversions="x-CBF_NONE"' in unsigned_path.read_bytes()) == plain
    binary, md5 = cbf_binary(unsigned_path)
    assert base64.b64encode(hashlib.md5(binary).digest()).decode() == md5
    np.testing.assert_array_equal(pycbf_read(unsigned_path), data)
    if not extreme and not plain:
        np.testing.assert_array_equal(fabio.open(str(unsigned_path)).data, data)


def test_we_read_fabio_cbf(tmp_path):
    data = frame(seed=2)
    # fabio's own 32-bit coder drops steps of exactly +-2^31; keep them out of its input.
    data[0, :14] = [0, 127, -1, 128, -32768, 32767, I32.min + 10, 0, I32.max, -2, I32.min + 7, I32.max, 5, 9]
    path = tmp_path / "fabio.cbf"
    img = fabio.cbfimage.CbfImage(data=data, header={"Exposure_time": "0.125 s", "Wavelength": "0.9 A"})
    img.write(str(path))
    binary, _ = cbf_binary(path)
    assert {kind for kind, _ in byte_offset_tokens(binary)} >= {8, 16, 32}
    ours = read_ours(path, tmp_path)
    np.testing.assert_array_equal(ours["data"], data)
    assert float(ours["meta"]["count_time"]) == pytest.approx(0.125)
    assert float(ours["meta"]["wavelength"]) == pytest.approx(0.9)


def test_we_read_fabio_cbf_with_64_bit_steps(tmp_path, monkeypatch):
    # fabio's numpy coder takes true differences: steps beyond 32 bits use the 64-bit level.
    monkeypatch.setattr(fabio.cbfimage, "compByteOffset", fabio.compression.compByteOffset_numpy)
    data = np.array([[0, I32.min, I32.max, -1, I32.min, 7, I32.max, I32.min]], dtype=np.int32)
    path = tmp_path / "wide.cbf"
    fabio.cbfimage.CbfImage(data=data).write(str(path))
    binary, _ = cbf_binary(path)
    assert 64 in {kind for kind, _ in byte_offset_tokens(binary)}
    np.testing.assert_array_equal(read_ours(path, tmp_path)["data"], data)


# ---- TIFF ----

@pytest.mark.parametrize("dtype,mode", [(np.uint16, "I;16"), (np.int32, "I"), (np.float32, "F")])
def test_we_read_pil_tiff(tmp_path, dtype, mode):
    rng = np.random.default_rng(5)
    data = (rng.random((61, 83)) * 60000 - (0 if dtype == np.uint16 else 30000)).astype(dtype)
    path = tmp_path / "pil.tif"
    im = Image.fromarray(data)
    assert im.mode == mode
    im.save(path)
    ours = read_ours(path, tmp_path)
    assert ours["dtype"] == np.dtype(dtype).name
    np.testing.assert_array_equal(ours["data"], data)


@pytest.mark.parametrize("dtype", [np.uint16, np.int32, np.float32])
def test_we_read_fabio_tiff(tmp_path, dtype):
    rng = np.random.default_rng(6)
    data = (rng.random((40, 50)) * 1000).astype(dtype)
    path = tmp_path / "fabio.tif"
    fabio.tifimage.TifImage(data=data).write(str(path))
    ours = read_ours(path, tmp_path)
    np.testing.assert_array_equal(ours["data"], data)


@pytest.mark.parametrize("fmt,dtype,mode", [("tif_int", np.int32, "I"), ("tif_float", np.float32, "F")])
def test_tiffinfo_and_pil_read_our_tiff(tmp_path, fmt, dtype, mode):
    rng = np.random.default_rng(7)
    data = (rng.random((45, 70)) * 2e6 - 1e6).astype(dtype)
    path = tmp_path / "ours.tif"
    write_ours(path, data, fmt, tmp_path, description="Brenk 1M SN 1-0002", count_time="0.5")
    info = subprocess.run(["tiffinfo", str(path)], capture_output=True, text=True)
    assert info.returncode == 0, info.stderr
    assert "Error" not in info.stderr and "Warning" not in info.stderr, info.stderr
    assert "Image Width: 70 Image Length: 45" in info.stdout
    assert "Model: Brenk 1M SN 1-0002" in info.stdout
    with Image.open(path) as im:
        assert im.mode == mode
        np.testing.assert_array_equal(np.asarray(im), data)


def test_our_tiff_round_trip_keeps_header_lines(tmp_path):
    data = np.arange(12, dtype=np.float32).reshape(3, 4)
    meta = dict(description="Brenk 1M SN 1-0003", data_collection_date="2020-01-02T03:04:05.678",
                count_time="0.5", frame_time="0.51", saturation_value="100000", threshold_energy="8000",
                gain_setting="mid", number_of_excluded_pixels="7", beam_center_x="1.5", beam_center_y="2.5",
                wavelength="1.25", detector_distance="0.125", filter_transmission="0.75",
                rotation_angle="10", rotation_angle_step="0.25", sensor_thickness="0.00045")
    path = tmp_path / "round.tif"
    write_ours(path, data, "tif", tmp_path, **meta)
    ours = read_ours(path, tmp_path)
    np.testing.assert_array_equal(ours["data"], data)
    for key, value in meta.items():
        got = ours["meta"][key]
        if key in ("description", "data_collection_date", "gain_setting"):
            assert got == value, key
        else:
            assert float(got) == pytest.approx(float(value)), key
    assert ours["meta"]["detector_number"] == "1-0003"


# ---- EDF ----

@pytest.mark.parametrize("big_endian", [False, True])
def test_we_read_fabio_edf(tmp_path, monkeypatch, big_endian):
    rng = np.random.default_rng(8)
    data = rng.integers(I32.min, I32.max, (33, 47), dtype=np.int32)
    payload = data
    if big_endian:
        # fabio writes the machine's order: write as a big-endian machine would.
        proxy = types.ModuleType("numpy")
        proxy.__getattr__ = lambda name: getattr(np, name)
        proxy.little_endian = False
        monkeypatch.setattr(fabio.edfimage, "numpy", proxy)
        payload = data.byteswap()
    path = tmp_path / "fabio.edf"
    fabio.edfimage.EdfImage(data=payload, header={"count_time": "0.75", "Date": "Mon Jan  6 10:11:12 2020"}).write(
        str(path))
    monkeypatch.undo()
    text = path.read_bytes()[:1024]
    assert (b"HighByteFirst" if big_endian else b"LowByteFirst") in text
    np.testing.assert_array_equal(fabio.open(str(path)).data, data)
    ours = read_ours(path, tmp_path)
    np.testing.assert_array_equal(ours["data"], data)
    assert float(ours["meta"]["count_time"]) == pytest.approx(0.75)
    assert ours["meta"]["data_collection_date"] == "Mon Jan 6 10:11:12 2020"


# ---- HDF5 ----

def frames(n, h, w, dtype, seed=9):
    rng = np.random.default_rng(seed)
    return rng.poisson(4.0, (n, h, w)).astype(dtype)


@pytest.mark.parametrize("filter_code,dtype", [(-1, np.int32), (0, np.uint16), (2, np.uint32), (1, np.uint16)])
def test_h5py_reads_our_master_and_data_files(tmp_path, filter_code, dtype):
    n, h, w = 25, 17, 23
    data = frames(n, h, w, dtype)
    raw = tmp_path / "frames.raw"
    raw.write_bytes(data.tobytes())
    tool("h5write", tmp_path / "scan.h5", 10, filter_code, n, w, h, np.dtype(dtype).name, raw,
         "count_time=0.5", "description=Brenk 1M")
    assert "HDF5_PLUGIN_PATH" not in os.environ
    with h5py.File(tmp_path / "scan_master.h5", "r") as f:
        assert f["/entry"].attrs["NX_class"] == b"NXentry"
        assert f["/entry/data"].attrs["NX_class"] == b"NXdata"
        assert sorted(f["/entry/data"].keys()) == ["data_000001", "data_000002", "data_000003"]
        assert f["/entry/instrument/detector/count_time"][()] == pytest.approx(0.5)
        assert f["/entry/instrument/detector/description"][()].rstrip(b"\0") == b"Brenk 1M"
        got = np.concatenate([f[f"/entry/data/data_{k:06d}"][()] for k in (1, 2, 3)])
        assert got.dtype == dtype
        np.testing.assert_array_equal(got, data)
        for k, (low, high) in enumerate([(1, 10), (11, 20), (21, 25)], start=1):
            ds = f[f"/entry/data/data_{k:06d}"]
            assert (ds.attrs["image_nr_low"], ds.attrs["image_nr_high"]) == (low, high)
            assert ds.chunks == (1, h, w)
            assert ds.maxshape == (None, h, w)
    with h5py.File(tmp_path / "scan_data_000002.h5", "r") as f:
        assert f["/entry"].attrs["NX_class"] == b"NXentry"
        np.testing.assert_array_equal(f["/entry/data/data"][()], data[10:20])


def h5py_series(tmp_path, data, per_file):
    """run_master.h5 linking run_data_00000k.h5 of per_file frames each, bitshuffle/LZ4."""
    n, h, w = data.shape
    with h5py.File(tmp_path / "run_master.h5", "w") as master:
        entry = master.create_group("entry")
        entry.attrs["NX_class"] = "NXentry"  # variable-length strings, as h5py writes them
        group = entry.create_group("data")
        group.attrs["NX_class"] = "NXdata"
        det = master.create_group("entry/instrument/detector")
        det.attrs["NX_class"] = "NXdetector"
        det["count_time"] = np.float32(0.2)
        det["description"] = "Brenk 4M SN 12-0044"
        for k, start in enumerate(range(0, n, per_file), start=1):
            name = f"run_data_{k:06d}.h5"
            block = data[start : start + per_file]
            with h5py.File(tmp_path / name, "w") as df:
                e = df.create_group("entry")
                e.attrs["NX_class"] = "NXentry"
                d = e.create_group("data")
                d.attrs["NX_class"] = "NXdata"
                ds = d.create_dataset("data", data=block, chunks=(1, h, w), maxshape=(None, h, w),
                                      compression=32008, compression_opts=(0, 2))
                ds.attrs["image_nr_low"] = np.int64(start + 1)
                ds.attrs["image_nr_high"] = np.int64(start + len(block))
            group[f"data_{k:06d}"] = h5py.ExternalLink(name, "/entry/data/data")
    return tmp_path / "run_master.h5"


def test_we_read_h5py_master_files_as_series(tmp_path):
    n, h, w = 12, 19, 29
    data = frames(n, h, w, np.uint32, seed=10)
    master_path = h5py_series(tmp_path, data, 5)
    for number in (1, 7, 12):
        ours = read_ours(master_path, tmp_path, series=number)
        assert (ours["first"], ours["last"], ours["size"]) == ("1", "12", "12")
        np.testing.assert_array_equal(ours["data"], data[number - 1])
        assert float(ours["meta"]["count_time"]) == pytest.approx(0.2)
        assert ours["meta"]["description"] == "Brenk 4M SN 12-0044"
        assert ours["image_description"] == f"{master_path} # {number}/12"


def test_series_frames_kept_while_later_ones_are_read(tmp_path):
    # Frames of 4 MiB and more reuse the buffers of frames let go before; the
    # kept ones must still hold their own pixels when all have been read.
    n, h, w = 10, 1024, 1040
    data = frames(n, h, w, np.uint32, seed=11)
    data += np.arange(n, dtype=np.uint32)[:, None, None] * 1000
    master_path = h5py_series(tmp_path, data, 4)
    raw = tmp_path / "kept.raw"
    assert tool("series-keep", master_path, 3, raw).split() == ["kept", "4"]
    kept = np.frombuffer(raw.read_bytes(), dtype=np.uint32).reshape(-1, h, w)
    with h5py.File(master_path, "r") as f:
        expected = np.stack([f[f"/entry/data/data_{k // 4 + 1:06d}"][k % 4] for k in range(0, n, 3)])
    np.testing.assert_array_equal(kept, expected)


# ---- files the writer may not write --------------------------------------------

OPEN_FOR_WRITING = """
import errno, sys
try:
    open(sys.argv[1], "r+b").close()
    print("writable")
except OSError as e:
    print(errno.errorcode[e.errno])
"""

FABIO_WRITE = """
import errno, sys, numpy, fabio.cbfimage
try:
    fabio.cbfimage.CbfImage(data=numpy.ones((2, 3), numpy.int32)).write(sys.argv[1])
    print("written")
except OSError as e:
    print(errno.errorcode[e.errno])
"""


def as_user(uid, args):
    """args run as uid: through setpriv when that is another user than ours."""
    if uid == os.geteuid():
        return list(map(str, args))
    return ["/usr/bin/setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", *map(str, args)]


def test_a_file_the_writer_may_not_write_is_refused_as_open_refuses_it():
    # Whatever the file's owner and the writer, our writers do what a plain
    # open for writing would: a refusal leaves the file byte for byte, a
    # permitted write replaces it. A read-only file is refused by fabio too.
    # Another user needs root; root itself may write anything, as with open.
    root = os.geteuid() == 0
    user = 65534 if root else os.geteuid()
    cases = [("own read-only file", user, user, 0o444, False),
             ("own writable file", user, user, 0o644, True)]
    if root:
        cases += [("root's read-only file, another user", 0, user, 0o444, False),
                  ("root's read-only file, root", 0, 0, 0o444, True)]
    base = tempfile.mkdtemp(prefix="hvt_readonly_", dir="/tmp")
    try:
        os.chmod(base, 0o777)  # any user may make and remove names here
        raw = os.path.join(base, "in.raw")
        with open(raw, "wb") as f:
            f.write(np.arange(6, dtype=np.int32).tobytes())
        os.chmod(raw, 0o644)
        for what, owner, writer, mode, writable in cases:
            for fmt in ("cbf", "tif_int"):
                path = os.path.join(base, f"target.{fmt}")
                with open(path, "wb") as f:
                    f.write(b"precious")
                os.chown(path, owner, owner)
                os.chmod(path, mode)
                opened = subprocess.run(as_user(writer, ["/usr/bin/python3", "-c", OPEN_FOR_WRITING, path]),
                                        capture_output=True, text=True, timeout=60)
                assert opened.stdout.strip() == ("writable" if writable else "EACCES"), (what, opened)
                ours = subprocess.run(as_user(writer, [TOOL, "write", path, fmt, 3, 2, "int32", raw]),
                                      capture_output=True, text=True, timeout=60)
                if writable:
                    assert ours.returncode == 0, (what, fmt, ours.stderr)
                    assert fabio.open(path).data.tolist() == [[0, 1, 2], [3, 4, 5]], (what, fmt)
                else:
                    assert (ours.returncode, ours.stderr) == (1, f"error: No write access to {path}\n"), \
                        (what, fmt)
                    with open(path, "rb") as f:
                        assert f.read() == b"precious", (what, fmt)
                    theirs = subprocess.run(as_user(writer, ["/usr/bin/python3", "-c", FABIO_WRITE, path]),
                                            capture_output=True, text=True, timeout=60)
                    assert theirs.stdout.strip() == "EACCES", (what, theirs)
                st = os.stat(path)
                assert (st.st_mode & 0o777, st.st_uid) == (mode, owner), (what, fmt)
                assert sorted(os.listdir(base)) == sorted(["in.raw", os.path.basename(path)]), (what, fmt)
                os.chmod(path, 0o644)
                os.unlink(path)
    finally:
        shutil.rmtree(base, ignore_errors=True)


@pytest.fixture
def small_disk(tmp_path):
    """A 2 MiB tmpfs, unmounted at the end whatever happens."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs root")
    mnt = tmp_path / "disk"
    mnt.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(mnt)], check=True)
    try:
        yield mnt
    finally:
        subprocess.run(["umount", "-l", str(mnt)], check=False)


def filler(directory):
    """Fills the disk of directory; returns the file that fills it."""
    path = directory / "filler"
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        while os.write(fd, b"\0" * 4096) > 0:
            pass
    except OSError as e:
        assert e.errno == errno.ENOSPC
    finally:
        os.close(fd)
    return path


@pytest.mark.parametrize("h, w, per_file", [(32, 64, 8), (256, 512, 4), (256, 512, 0)])
def test_full_disk_while_writing_hdf5(small_disk, h, w, per_file):
    # The writes that no longer fit fail; the process goes on and ends
    # normally, and every image a write reported written is read back by h5py
    # through the master, the last data file's included.
    proc = subprocess.run([TOOL, "h5fill", *map(str, (small_disk / "full.h5", per_file, w, h))],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, (proc.returncode, proc.stdout, proc.stderr)
    out = proc.stdout
    assert re.search(r"^write error: ", out, re.M), out
    written = int(re.search(r"^written (\d+)$", out, re.M).group(1))
    assert written >= 1, out
    master = small_disk / ("full_master.h5" if per_file else "full.h5")
    with h5py.File(master, "r") as f:
        group = f["/entry/data"]
        got = np.concatenate([group[name][()] for name in sorted(group)])
    expected = np.arange(written * h * w, dtype=np.uint32).reshape(written, h, w)
    np.testing.assert_array_equal(got[:written], expected)


def test_a_writer_that_cannot_write_leaves_the_old_series(small_disk, tmp_path):
    # A complete series, then a full disk: a new writer of the same name is
    # refused, and the old series reads back whole.
    n, h, w = 3, 32, 64
    data = np.arange(n * h * w, dtype=np.int32).reshape(n, h, w)
    raw = tmp_path / "series.raw"
    raw.write_bytes(data.tobytes())
    target = small_disk / "series.h5"
    tool("h5write", target, 2, 0, n, w, h, "int32", raw)
    filler(small_disk)
    proc = subprocess.run([TOOL, *map(str, ("h5write", target, 2, 0, n, w, h, "int32", raw))],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 1 and "No space left on device" in proc.stderr, (proc.stdout, proc.stderr)
    with h5py.File(small_disk / "series_master.h5", "r") as f:
        got = np.concatenate([f["/entry/data"][name][()] for name in sorted(f["/entry/data"])])
    np.testing.assert_array_equal(got, data)
    assert sorted(p.name for p in small_disk.iterdir()) == [
        "filler", "series_data_000001.h5", "series_data_000002.h5", "series_master.h5"]
