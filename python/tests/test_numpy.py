"""The numpy bridge: arrays of every dtype into images and back, zero-copy
pixel access, copy-on-write against the arrays handed out, and conversions."""
import gc
import resource
import subprocess
import sys

import numpy as np
import pytest

import yimage
from conftest import ARRAY_TYPES, PIXEL_TYPES, random_frame


@pytest.mark.parametrize("dtype, pixel_type, back", ARRAY_TYPES)
def test_arrays_of_every_dtype_come_back_with_the_same_values(rng, dtype, pixel_type, back):
    array = random_frame(rng, dtype)
    img = yimage.YImage(array)
    assert img.dataType() == pixel_type
    assert (img.width(), img.height()) == (array.shape[1], array.shape[0])
    out = img.data()
    assert out.dtype == np.dtype(back) and out.shape == array.shape
    np.testing.assert_array_equal(out, array.astype(back))
    # Element [y][x] is pixel (x, y).
    if pixel_type != "bool8":
        assert img[20, 10] == array[10, 20]


@pytest.mark.parametrize("data_type", sorted(PIXEL_TYPES))
def test_data_type_names_cast_like_numpy_within_range(rng, data_type):
    array = rng.integers(0, 100, (5, 7)).astype(np.float64) + 0.75
    img = yimage.YImage(array, data_type)
    assert img.dataType() == data_type
    np.testing.assert_array_equal(img.data(), array.astype(PIXEL_TYPES[data_type]))


def test_float_to_integer_casts_truncate_and_stay_defined():
    array = np.array([[2.7, -2.7, np.nan, np.inf, -1e30, 3e9]])
    got = yimage.YImage(array, "int32").data()
    np.testing.assert_array_equal(got[0, :2], [2, -2])
    # NaN, the infinities and values beyond the type take its most negative value.
    np.testing.assert_array_equal(got[0, 2:], [-2**31] * 4)
    np.testing.assert_array_equal(yimage.YImage(np.array([[True, False]]), "uint8").data(), [[1, 0]])


def test_layouts_and_byte_orders_convert_correctly(rng):
    base = random_frame(rng, np.int32, (40, 30))
    for array in (base.T, base[::2, ::-3], base.astype(">i4"), base.astype(">f8"), np.asfortranarray(base)):
        img = yimage.YImage(array)
        np.testing.assert_array_equal(img.data(), array)
        assert img.data().flags.c_contiguous


def test_arrays_without_pixel_type_are_refused():
    wrong = "numpy array has wrong data type and cannot be converted to YImage"
    for array in (np.array([[b"ab", b"cd"]]), np.zeros((2, 2), np.complex64), np.array([["x"]]),
                  np.zeros((2, 2), object)):
        with pytest.raises(yimage.YRuntimeException) as info:
            yimage.YImage(array)
        assert str(info.value) == wrong
    # numpy cannot cast these bytes into numbers.
    with pytest.raises(yimage.YRuntimeException):
        yimage.YImage(np.array([[b"ab"]]), "int32")
    np.testing.assert_array_equal(yimage.YImage(np.array([[b"12", b"-3"]]), "int32").data(), [[12, -3]])


@pytest.mark.parametrize("shape", [(5,), (2, 3, 4), ()])
def test_arrays_that_are_not_two_dimensional_are_refused(shape):
    with pytest.raises(yimage.YBadParameterException):
        yimage.YImage(np.zeros(shape, np.int32))
    img = yimage.YImage(np.ones((2, 2), np.int32))
    with pytest.raises(yimage.YBadParameterException):
        img.fromData(np.zeros(shape))
    np.testing.assert_array_equal(img.data(), np.ones((2, 2)))


def test_array_with_an_empty_extent_gives_an_empty_image():
    img = yimage.YImage(np.zeros((0, 5), np.float32))
    assert (img.width(), img.height(), img.dataType()) == (0, 0, "float32")


def test_empty_image_gives_a_zero_dimensional_array_of_zero():
    for img in (yimage.YImage(), yimage.YImage(10, 0), yimage.YImage("float64")):
        a = img.data()
        assert a.shape == () and a.ndim == 0
        assert a.item() == 0


def test_pixels_are_handed_out_without_a_copy_and_read_only(rng):
    img = yimage.YImage(random_frame(rng, np.uint32))
    a, b = img.data(), img.data()
    assert np.shares_memory(a, b)
    assert type(a.base).__name__ == "PyCapsule"
    assert not a.flags.writeable
    with pytest.raises(ValueError):
        a[0, 0] = 1


def test_a_write_to_the_image_leaves_earlier_arrays_alone(rng):
    array = random_frame(rng, np.int32, (6, 8))
    img = yimage.YImage(array)
    a = img.data()
    img.setPixel(3, 2, 12345)
    img[0, 0] = -7
    img += 1
    assert a[2, 3] == array[2, 3] and a[0, 0] == array[0, 0]
    np.testing.assert_array_equal(a, array)
    assert img.pixel(3, 2) == 12346 and img.pixel(0, 0) == -6


def test_arrays_outlive_their_image(rng):
    array = random_frame(rng, np.float64)
    img = yimage.YImage(array)
    a = img.data()
    del img
    gc.collect()
    np.testing.assert_array_equal(a, array)


def test_the_image_is_a_copy_of_the_array(rng):
    array = random_frame(rng, np.int32, (3, 4))
    img = yimage.YImage(array)
    array[1, 2] += 1
    assert img.pixel(2, 1) == array[1, 2] - 1


def test_from_data_casts_into_the_image_type_and_returns_the_image():
    img = yimage.YImage(2, 2, "int32")
    out = img.fromData(np.array([[0.5, 1.5, 2.5, 3.5]] * 3))
    assert out is img
    assert (img.width(), img.height(), img.dataType()) == (4, 3, "int32")
    np.testing.assert_array_equal(img.data(), [[0, 1, 2, 3]] * 3)
    with pytest.raises(yimage.YRuntimeException) as info:
        img.fromData([[1, 2]])
    assert str(info.value) == "Not a numpy array"
    with pytest.raises(yimage.YRuntimeException) as info:
        img.fromData(np.array([[b"xy"]]))
    assert str(info.value) == "numpy array cannot be casted to image type"
    assert (img.width(), img.height()) == (4, 3)


def test_from_data_keeps_the_metadata():
    img = yimage.YImage(2, 2)
    img.optionalData().set_count_time(0.5)
    img.fromData(np.zeros((3, 3)))
    assert img.optionalData().count_time() == 0.5


def test_bool_images_come_back_as_bool_arrays(rng):
    mask = random_frame(rng, np.bool_)
    img = yimage.YImage(mask)
    assert img.dataType() == "bool8"
    np.testing.assert_array_equal(img.data(), mask)


def test_zero_copy_shows_in_the_peak_resident_size():
    # In a fresh process: a 4150 x 4371 UINT32 frame (72.6 MB) is made into an
    # image, then its array is taken ten times. Only the frame and the image's
    # copy may count; a copying data() would add 72.6 MB each time.
    code = """
import resource, numpy as np, yimage
a = np.ones((4371, 4150), np.uint32)
img = yimage.YImage(a)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
arrays = [img.data() for _ in range(10)]
assert int(arrays[9][100, 100]) == 1
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(after - before)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    grown_kib = int(out.stdout.split()[-1])
    assert grown_kib < 20 * 1024
