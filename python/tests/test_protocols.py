"""The module as Python code uses it: series as sequences, images as numpy
array-likes, context managers, built-in exception bases, signatures for
inspect, reprs and the type stub (checked by mypy's stubtest)."""
import ctypes
import errno
import inspect
import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

import yimage
from yimage import YHdf5Writer, YImage, YImageSeries, YImageWriter

from files_support import poisson_frames, run_peer, save_arrays
from test_series import FABIO_WRITE, H5PY_WRITE_MASTER

MODULE_DIR = pathlib.Path(yimage.__file__).resolve().parent

# ---- series as sequences ------------------------------------------------------

H5PY_FRAMES = """
import h5py
with h5py.File(args["master"], "r") as f:
    data = f["/entry/data"]
    frames = [data[name][k] for name in sorted(data) for k in range(data[name].shape[0])]
np.save(args["out"], np.stack(frames))
"""


def test_iterating_an_hdf5_series_gives_h5py_frames_in_order(tmp_path, rng):
    arrays = poisson_frames(rng, 20, (19, 23), np.uint16)
    base = str(tmp_path / "scan")
    run_peer(H5PY_WRITE_MASTER, arrays=save_arrays(tmp_path, arrays), per_file=6, filter="bs", base=base)
    run_peer(H5PY_FRAMES, master=base + "_master.h5", out=str(tmp_path / "peer.npy"))
    reference = np.load(tmp_path / "peer.npy")
    s = YImageSeries(base + "_master.h5")
    assert s.first() == 1 and len(s) == 20
    got = [img.data() for img in s]
    assert len(got) == 20
    for frame, expected in zip(got, reference):
        assert frame.dtype == expected.dtype
        np.testing.assert_array_equal(frame, expected)
    # list() and a second pass see the same frames
    assert len(list(s)) == 20
    s.popFront()
    assert len(s) == 19 and np.array_equal(next(iter(s)).data(), reference[1])


def test_iteration_of_stacks_and_file_series_stops_cleanly(tmp_path, rng):
    empty = YImageSeries()
    assert len(empty) == 0 and list(empty) == []
    stack = YImageSeries(2)
    for v in (1, 2, 3):
        stack.pushBack(YImage(np.full((2, 3), v, np.int32)))
    assert len(stack) == 2 and [int(img.data()[0, 0]) for img in stack] == [2, 3]

    arrays = [rng.integers(0, 1000, (5, 7)).astype(np.int32) for _ in range(3)]
    paths = [str(tmp_path / ("run_%05d.cbf" % n)) for n in (7, 8, 9)]
    run_peer(FABIO_WRITE, paths=paths, arrays=save_arrays(tmp_path, arrays))
    s = YImageSeries(paths[0])
    assert len(s) == 3
    it = iter(s)
    assert iter(it) is it
    for a in arrays:
        np.testing.assert_array_equal(next(it).data(), a)
    # a file that appears before the end is reached comes out next, as update() finds it
    extra = np.arange(35, dtype=np.int32).reshape(5, 7)
    run_peer(FABIO_WRITE, paths=[str(tmp_path / "run_00010.cbf")], arrays=save_arrays(tmp_path, [extra], "x"))
    np.testing.assert_array_equal(next(it).data(), extra)
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)
    assert len(s) == 4


# ---- images as arrays ---------------------------------------------------------

@pytest.mark.parametrize("dtype", [np.uint32, np.int32, np.float32, np.float64, np.uint8, np.int64, np.bool_])
def test_numpy_sees_the_pixels_of_data_without_a_copy(rng, dtype):
    a = (rng.integers(0, 2, (4150 // 50, 4371 // 50)) if dtype is np.bool_
         else rng.integers(0, 100, (83, 87))).astype(dtype)
    img = YImage(a)
    data = img.data()
    assert img.shape == data.shape == a.shape and img.dtype == data.dtype
    for view in (np.asarray(img), np.array(img, copy=False), np.asarray(memoryview(img))):
        assert view.dtype == data.dtype and view.shape == data.shape
        assert np.shares_memory(view, data)
        assert not view.flags.writeable
        np.testing.assert_array_equal(view, data)
    np.testing.assert_array_equal(img, a)  # numpy.testing takes images as they are
    assert memoryview(img).readonly
    copied = np.array(img)
    assert not np.shares_memory(copied, data) and copied.flags.writeable
    # the view keeps its pixels when the image changes
    view = np.asarray(img)
    before = view.copy()
    img.fromData(np.zeros_like(a))
    np.testing.assert_array_equal(view, before)


def test_array_protocol_arguments(rng):
    a = rng.integers(0, 100, (6, 9)).astype(np.uint32)
    img = YImage(a)
    assert np.shares_memory(img.__array__(), img.data())
    converted = img.__array__(np.float64)
    assert converted.dtype == np.float64 and np.array_equal(converted, a)
    fresh = img.__array__(copy=True)
    assert fresh.flags.writeable and not np.shares_memory(fresh, img.data())
    assert np.shares_memory(img.__array__(np.uint32, copy=False), img.data())
    with pytest.raises(ValueError):
        img.__array__(np.float64, copy=False)
    # a writable buffer is never handed out
    with pytest.raises(TypeError, match="not writable"):
        (ctypes.c_char * 4).from_buffer(img)


def test_image_shape_dtype_and_repr():
    img = YImage(np.zeros((4371, 4150), np.uint32))
    assert img.shape == (4371, 4150) and img.dtype == np.uint32
    assert repr(img) == "<YImage 4150x4371 uint32>"
    assert repr(YImage(np.zeros((2, 3), np.float32))) == "<YImage 3x2 float32>"


# ---- context managers ---------------------------------------------------------

def test_hdf5_writer_closes_at_the_end_of_the_block(tmp_path, rng):
    arrays = poisson_frames(rng, 2, (5, 6))
    with YHdf5Writer(str(tmp_path / "w.h5"), 5) as w:
        for a in arrays:
            w.write(YImage(a))
    with pytest.raises(yimage.YRuntimeException, match="not open"):
        w.write(YImage(arrays[0]))
    w.close()  # a second close is harmless
    assert [np.array_equal(img.data(), a) for img, a in zip(YImageSeries(str(tmp_path / "w_master.h5")), arrays)] \
        == [True, True]
    # an exception in the block closes the writer too and goes on unchanged
    with pytest.raises(KeyError, match="inside"):
        with YHdf5Writer(str(tmp_path / "e.h5"), 5) as e:
            e.write(YImage(arrays[0]))
            raise KeyError("inside")
    with pytest.raises(yimage.YRuntimeException, match="not open"):
        e.write(YImage(arrays[0]))
    assert len(YImageSeries(str(tmp_path / "e_master.h5"))) == 1


def test_exit_keeps_the_exception_of_the_block_when_close_fails_too(tmp_path):
    class FailingClose(YHdf5Writer):
        def close(self):
            super().close()
            raise RuntimeError("disk gone")

    with pytest.raises(KeyError) as info:
        with FailingClose(str(tmp_path / "f.h5"), 5):
            raise KeyError("inside")
    assert info.value.__notes__ == ["close() failed as well: RuntimeError: disk gone"]
    # without an exception in the block, the failure of close() is the one raised
    with pytest.raises(RuntimeError, match="disk gone"):
        with FailingClose(str(tmp_path / "g.h5"), 5):
            pass


def test_series_and_image_writer_as_context_managers(tmp_path):
    path = str(tmp_path / "one_00001.cbf")
    with YImageWriter(path) as w:
        assert w.write(YImage(np.ones((2, 2), np.int32))) is None
    w.write(YImage(np.ones((2, 2), np.int32)))  # holds nothing open: still usable
    with YImageSeries(path) as s:
        assert len(s) == 1
    assert len(s) == 0 and list(s) == []
    with pytest.raises(ZeroDivisionError):
        with YImageSeries(path) as s:
            1 / 0
    for cls in (yimage.YMessageQueue, yimage.YBrenkDetector, yimage.YBrenkMonitor, yimage.YBrenkFileWriter):
        assert hasattr(cls, "__enter__") and hasattr(cls, "__exit__")


# ---- exception bases ----------------------------------------------------------

UNREADABLE = """
import os, tempfile, yimage
d = tempfile.mkdtemp()
path = os.path.join(d, "locked.cbf")
with open(path, "wb") as f:
    f.write(b"x")
os.chmod(path, 0)
try:
    yimage.readImage(path)
except OSError as e:
    print(type(e).__name__, e.errno, e.filename == path)
finally:
    os.unlink(path)
    os.rmdir(d)
"""


def test_each_exception_is_caught_by_its_builtin_base(tmp_path):
    missing = str(tmp_path / "nothing.cbf")
    with pytest.raises(FileNotFoundError) as info:
        yimage.readImage(missing)
    e = info.value
    assert isinstance(e, yimage.YNoFileAccessException) and isinstance(e, yimage.YException)
    assert (e.errno, e.filename) == (errno.ENOENT, missing)
    assert str(e) == "Error accessing " + missing + ": " + os.strerror(errno.ENOENT)
    with pytest.raises(FileNotFoundError) as info:
        YImageSeries(str(tmp_path / "gone_00001.cbf"))
    assert info.value.errno == errno.ENOENT
    # a directory in place of the file says what the path names; a path
    # through a file gives the system's reason: errno and filename both times
    folder, plain = str(tmp_path / "folder.cbf"), tmp_path / "plain.cbf"
    os.mkdir(folder)
    plain.write_bytes(b"x")
    through = str(plain / "a.cbf")
    for path, cls, number, text in (
            (folder, yimage.YNoFileAccessException, errno.EISDIR, "Not a regular file (a directory): " + folder),
            (through, FileNotFoundError, errno.ENOTDIR,
             "Error accessing " + through + ": " + os.strerror(errno.ENOTDIR))):
        with pytest.raises(cls) as info:
            yimage.readImage(path)
        assert (info.value.errno, info.value.filename, str(info.value)) == (number, path, text)
        assert isinstance(info.value, FileNotFoundError) == (number == errno.ENOTDIR)
    with pytest.raises(FileNotFoundError):
        YImageWriter.write(YImage(2, 2), str(tmp_path / "no" / "dir.cbf"))

    # a file that exists but cannot be read: OSError with EACCES, not
    # FileNotFoundError (as an unprivileged user: root reads everything)
    done = subprocess.run(["/usr/bin/python3", "-c", UNREADABLE], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, PYTHONPATH=str(MODULE_DIR)),
                          preexec_fn=(lambda: os.setuid(65534)) if os.geteuid() == 0 else None)
    assert done.returncode == 0 and done.stdout.split() == ["YNoFileAccessException", str(errno.EACCES), "True"], \
        done.stdout + done.stderr

    garbage = tmp_path / "garbage.cbf"
    garbage.write_bytes(b"this is no CBF file")
    cases = [
        (lambda: YImage(3, 3)[3, 0], IndexError, yimage.YOutOfRangeException),
        (lambda: YImage(np.zeros((2, 2, 2))), ValueError, yimage.YBadParameterException),
        (lambda: yimage.readImage("image.foo"), ValueError, yimage.YUnknownFormatException),
        (lambda: yimage.readImage(str(garbage)), ValueError, yimage.YImageCorruptedException),
    ]
    for call, builtin, cls in cases:
        with pytest.raises(builtin) as info:
            call()
        assert type(info.value) is cls and isinstance(info.value, yimage.YException)
    for cls, builtin in [(yimage.YTimeoutException, TimeoutError), (yimage.YNoFileAccessException, OSError)]:
        assert issubclass(cls, builtin) and issubclass(cls, yimage.YException)
        assert cls.__bases__[0] is yimage.YException


# ---- introspection ------------------------------------------------------------

def test_signatures_for_inspect():
    cases = [
        (yimage.readImage, "(fileName, timeout=0)"),
        (YImageSeries.at, "(self, /, index)"),
        (YImageSeries().at, "(index)"),
        (yimage.YRect.setRight, "(self, /, x)"),
        (YHdf5Writer.open, "(self, /, fileName, numImagePerFile, neXus=None, filter=None)"),
        (YImageSeries.open, "(self, /, *args, **kwargs)"),
        (yimage.YImageModule.move, "(self, /, dx, dy)"),
        (yimage.YImage.__array__, "(self, /, dtype=None, copy=None)"),
        (yimage.YImageSeries.__len__, "(self, /)"),
        (yimage.version, "()"),
    ]
    for func, text in cases:
        assert str(inspect.signature(func)) == text, func
    assert str(inspect.signature(YImageSeries)) == "(*args, **kwargs)"
    assert str(inspect.signature(yimage.YTime)) == "()"
    # every callable of the module has one
    missing = []
    for name, value in vars(yimage).items():
        targets = [(name, value)] if callable(value) and not isinstance(value, type) else []
        if isinstance(value, type) and not issubclass(value, BaseException):
            targets += [(name + "." + k, getattr(value, k)) for k, v in vars(value).items()
                        if type(v).__name__ in ("instancemethod", "staticmethod")]
        for qualified, func in targets:
            try:
                inspect.signature(func)
            except ValueError:
                missing.append(qualified)
    assert missing == []
    # the docstrings stay as they were written
    assert YImageSeries.at.__doc__ == "at(self, index: int) -> YImage"
    assert "at(self, index: int) -> YImage" in subprocess.run(
        ["/usr/bin/python3", "-c", "import yimage; help(yimage.YImageSeries)"], capture_output=True, text=True,
        env=dict(os.environ, PAGER="cat", PYTHONPATH=str(MODULE_DIR)), check=True).stdout


def test_version_and_reprs(tmp_path):
    assert yimage.__version__ == yimage.version() and yimage.__version__
    assert repr(yimage.YRect(1, 2, 3, 4)) == "YRect(1, 2, 3, 4)"
    record = yimage.YImageOptionalData()
    assert repr(record) == "<YImageOptionalData>"
    record.set_count_time(0.5)
    record.set_wavelength(1.25)
    assert repr(record) == "<YImageOptionalData count_time=0.5 wavelength=1.25>"
    stack = YImageSeries()
    stack.pushBack(YImage(2, 2))
    assert repr(stack) == "<YImageSeries stack, 1 images>"
    path = str(tmp_path / "r_00003.cbf")
    YImageWriter.write(YImage(2, 2), path)
    assert repr(YImageSeries(path)) == "<YImageSeries %r, 1 images>" % path


# ---- the type stub ------------------------------------------------------------

def test_stub_matches_the_module():
    stub = MODULE_DIR / "yimage.pyi"
    assert stub.is_file(), "the build writes yimage.pyi beside the module"
    text = stub.read_text()
    assert "def at(self, index: int) -> YImage: ..." in text
    assert "class YNoFileAccessException(YException, OSError):" in text
    env = dict(os.environ, PYTHONPATH=str(MODULE_DIR), MYPYPATH=str(MODULE_DIR))
    done = subprocess.run(["/usr/bin/python3", "-m", "mypy.stubtest", "yimage"],
                          capture_output=True, text=True, env=env, cwd=str(MODULE_DIR), timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr


# ---- installation -------------------------------------------------------------

INSTALLED_USE = """
import sys, numpy as np, yimage
assert yimage.__file__.startswith(args["prefix"]), yimage.__file__
img = yimage.readImage(args["cbf"])
assert np.array_equal(np.asarray(img), np.load(args["cbf_npy"]))
frames = [np.asarray(i) for i in yimage.YImageSeries(args["master"])]
expected = np.load(args["frames"])
print(json.dumps([len(frames), all(np.array_equal(a, b) for a, b in zip(frames, expected))]))
"""


def test_installed_module_loads_from_a_clean_interpreter(tmp_path, rng):
    build = MODULE_DIR.parent
    if not (build / "cmake_install.cmake").is_file():
        pytest.fail("the module is not in a CMake build tree: %s" % build)
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True, capture_output=True,
                   timeout=300)
    modules = list(prefix.rglob("yimage*.so"))
    assert len(modules) == 1, modules
    site = modules[0].parent
    assert (site / "yimage.pyi").is_file()
    a = rng.integers(0, 5000, (9, 11)).astype(np.int32)
    cbf = str(tmp_path / "one.cbf")
    YImageWriter.write(YImage(a), cbf)
    np.save(tmp_path / "one.npy", a)
    arrays = poisson_frames(rng, 5, (7, 8))
    base = str(tmp_path / "s")
    run_peer(H5PY_WRITE_MASTER, arrays=save_arrays(tmp_path, arrays), per_file=2, filter="lz4", base=base)
    np.save(tmp_path / "frames.npy", np.stack(arrays))
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH", "PYTHONHOME")}
    env["PYTHONPATH"] = str(site)
    script = "import json, sys\nargs = json.loads(sys.argv[1])\n" + INSTALLED_USE
    done = subprocess.run(["/usr/bin/python3", "-c", script, json.dumps(dict(
        prefix=str(prefix), cbf=cbf, cbf_npy=str(tmp_path / "one.npy"), master=base + "_master.h5",
        frames=str(tmp_path / "frames.npy")))], capture_output=True, text=True, env=env, cwd=str(tmp_path),
        timeout=120)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout.strip().splitlines()[-1]) == [5, True]
