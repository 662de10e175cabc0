"""Module initialisation, exception classes and their mapping, the module
functions and the timer."""
import os
import re
import subprocess
import sys
import time

import numpy as np
import pytest

import yimage

EXCEPTIONS = ["YRuntimeException", "YNoFileAccessException", "YImageCorruptedException",
              "YUnknownFormatException", "YOutOfRangeException", "YBadParameterException",
              "YTimeoutException", "YHttpException"]


# The built-in class each one also derives from, after the module's own base.
BUILTIN_BASES = {"YNoFileAccessException": OSError, "YImageCorruptedException": ValueError,
                 "YUnknownFormatException": ValueError, "YOutOfRangeException": IndexError,
                 "YBadParameterException": ValueError, "YTimeoutException": TimeoutError}


def test_exception_classes_form_one_tree():
    assert issubclass(yimage.StdException, Exception)
    assert yimage.YException.__bases__ == (yimage.StdException,)
    for name in EXCEPTIONS:
        cls = getattr(yimage, name)
        builtin = BUILTIN_BASES.get(name)
        assert cls.__bases__ == ((yimage.YException, builtin) if builtin else (yimage.YException,)), name
        assert cls.__module__ == "yimage" and cls.__name__ == name
    # a missing file: both the module's file-access class and FileNotFoundError
    assert yimage.YFileNotFoundException.__bases__ == (yimage.YNoFileAccessException, FileNotFoundError)


def test_class_attributes_of_timeout_and_http_exist_only_after_a_translation():
    # No timeout or HTTP failure has been translated in this process.
    with pytest.raises(AttributeError):
        yimage.YTimeoutException.elapsed
    with pytest.raises(AttributeError):
        yimage.YHttpException.status


@pytest.mark.parametrize("call, cls, text", [
    (lambda: yimage.readImage("image.foo"), yimage.YUnknownFormatException, "Format of image.foo not supported."),
    (lambda: yimage.readImage("nodot"), yimage.YUnknownFormatException, "Format of nodot not supported."),
    (lambda: yimage.readImage(b"/nonexistent/dir/f.cbf"), yimage.YFileNotFoundException, None),
    (lambda: yimage.YImage(3, 3).mean(mask=yimage.YImage(2, 2)), yimage.YRuntimeException,
     "Mask has the wrong shape"),
    (lambda: yimage.YImage(3, 3)[3, 0], yimage.YOutOfRangeException, "Indices are outside image border"),
    (lambda: yimage.YImage(3, 3).meanFilter(2, 3), yimage.YException, "YImage::meanFilter: m and n must be odd"),
    (lambda: yimage.YImage(np.zeros((2, 2, 2))), yimage.YBadParameterException, None),
    # A message with bytes that are not UTF-8 keeps them as escapes.
    (lambda: yimage.readImage(b"/nonexistent/no\xffsuch.cbf"), yimage.YFileNotFoundException,
     "Error accessing /nonexistent/no\\xffsuch.cbf: No such file or directory"),
])
def test_library_exceptions_become_the_class_of_the_same_name(call, cls, text):
    with pytest.raises(cls) as info:
        call()
    assert type(info.value) is cls
    if text is not None:
        assert str(info.value) == text
    assert isinstance(info.value, yimage.StdException)


def test_a_corrupted_file_raises_image_corrupted(tmp_path):
    path = tmp_path / "garbage.cbf"
    path.write_bytes(b"this is no CBF file")
    with pytest.raises(yimage.YImageCorruptedException):
        yimage.readImage(str(path))


def test_read_image_arguments_by_position_and_keyword():
    for call in (lambda: yimage.readImage("a.foo", 5), lambda: yimage.readImage(fileName="a.foo", timeout=5)):
        with pytest.raises(yimage.YUnknownFormatException):
            call()
    assert yimage.readImage.__doc__ == "readImage(fileName: str, timeout: int = 0) -> YImage"
    with pytest.raises(TypeError):
        yimage.readImage()
    with pytest.raises(TypeError):
        yimage.readImage(None)


def test_read_image_reads_a_cbf_written_by_fabio(tmp_path, rng):
    from fabio.cbfimage import CbfImage
    pixels = rng.integers(-5, 1000000, (13, 17)).astype(np.int32)
    path = tmp_path / "frame.cbf"
    CbfImage(data=pixels).write(str(path))
    img = yimage.readImage(str(path).encode())
    assert img.dataType() == "int32"
    np.testing.assert_array_equal(img.data(), pixels)


def test_read_image_reads_a_tiff_written_by_pil(tmp_path, rng):
    from PIL import Image as PIL
    pixels = rng.integers(0, 60000, (13, 17), dtype=np.uint16).astype(np.int32)
    path = tmp_path / "frame.tif"
    PIL.fromarray(pixels).save(path)
    img = yimage.readImage(str(path))
    assert (img.width(), img.height()) == (17, 13)
    np.testing.assert_array_equal(img.data(), pixels)


def test_version_functions_agree():
    text = yimage.version()
    assert isinstance(text, str)
    assert text == "%d.%d.%d" % (yimage.versionMajor(), yimage.versionMinor(), yimage.versionPatch())
    assert yimage.version.__doc__ == "version() -> str"
    with pytest.raises(TypeError):
        yimage.version(1)


def test_nexus_type_members_are_module_attributes():
    assert [int(yimage.GROUP), int(yimage.DATA), int(yimage.ATTRIBUTE)] == [0, 1, 2]
    assert yimage.GROUP == yimage.YNeXusType.GROUP == 0
    assert yimage.ATTRIBUTE == 2


def test_import_without_numpy_fails_with_the_documented_error():
    code = ("import sys; sys.modules['numpy'] = None\n"
            "try:\n    import yimage\nexcept ImportError as e:\n    print('IMPORT-ERROR', e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=dict(os.environ), timeout=60)
    assert "IMPORT-ERROR numpy.core.multiarray failed to import" in out.stdout


def test_timer_measures_and_resets():
    t = yimage.YTime()
    assert 0.0 <= t.elapsed() < 0.5
    time.sleep(0.03)
    assert t.elapsed() >= 0.029
    text = t.asciiTime()
    assert isinstance(text, str) and re.fullmatch(r"[0-9.e+-]+(s|ms|us)", text)
    # After a reset it counts from then: never more than the time around the
    # reset and the reading, however long this thread was held.
    before = time.monotonic()
    t.reset()
    after_reset = t.elapsed()
    assert after_reset <= time.monotonic() - before
    assert yimage.YTime.__doc__ == "YTime()"
    assert yimage.YTime.elapsed.__doc__ == "elapsed(self) -> float"
    for call in (lambda: yimage.YTime(1), lambda: t.elapsed(1)):
        with pytest.raises(TypeError):
            call()


def test_long_calls_let_other_threads_run():
    # meanFilter releases the interpreter lock: a Python thread keeps counting
    # while a large filter runs in another thread.
    import threading
    img = yimage.YImage(np.ones((1500, 1500), np.float32))
    done = threading.Event()
    ticks = []

    def count():
        while not done.is_set():
            ticks.append(1)
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        start = time.monotonic()
        img.meanFilter(31, 31)
        took = time.monotonic() - start
    finally:
        done.set()
        counter.join()
    if took > 0.05:
        assert len(ticks) > 5


def _threads_in_child(env_value, cpus=None):
    env = {k: v for k, v in os.environ.items() if k != "HALVREN_NUM_THREADS"}
    if env_value is not None:
        env["HALVREN_NUM_THREADS"] = env_value
    preexec = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    r = subprocess.run([sys.executable, "-c", "import yimage; print(yimage.numThreads())"],
                       env=env, preexec_fn=preexec, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return int(r.stdout), r.stderr


@pytest.mark.parametrize("value, expected", [
    (None, None), ("", None), ("1", 1), ("3", 3), ("007", 7), ("1024", 1024),
    ("0", None), ("-2", None), ("+2", None), (" 2", None), ("2 ", None), ("2x", None),
    ("1025", None), ("99999999999999999999", None), ("two", None), ("1.5", None)])
def test_thread_setting_from_the_environment(value, expected):
    # Strict decimal from 1 to 1024; anything else is reported and the
    # default (the processors the process may run on) is used.
    cpus = sorted(os.sched_getaffinity(0))[:2]
    got, err = _threads_in_child(value, cpus)
    assert got == (expected if expected is not None else len(cpus))
    assert ("HALVREN_NUM_THREADS" in err) == (expected is None and bool(value))


def test_thread_setting_from_python():
    saved = yimage.numThreads()
    try:
        for n in (1, 5, 1024):
            yimage.setNumThreads(n)
            assert yimage.numThreads() == n
        for bad in (0, -3, 1025):
            with pytest.raises(yimage.YOutOfRangeException):
                yimage.setNumThreads(bad)
            assert yimage.numThreads() == 1024
        assert "HALVREN_NUM_THREADS" in yimage.numThreads.__doc__
        assert "setNumThreads(n: int)" in yimage.setNumThreads.__doc__
    finally:
        yimage.setNumThreads(saved)
