"""YImage: construction, operators, indexing and slicing, measurements,
filters and pixel operations, with numpy as the reference."""
import math

import numpy as np
import pytest

import yimage
from yimage import YImage, YRect
from conftest import random_frame

RANK = {"b": 1, "u": 3, "i": 4, "f": 5}


def trunc_div(a, b):
    """C division of integers: toward zero."""
    q = np.abs(a) // np.abs(b)
    return np.where((a < 0) != (b < 0), -q, q)


def result_dtype(*dtypes):
    """The higher-ranking pixel type: by kind (UINT < INT < FLOAT), then width."""
    return max((np.dtype(d) for d in dtypes), key=lambda d: (RANK[d.kind], d.itemsize))


# --- Construction ---------------------------------------------------------

@pytest.mark.parametrize("args, kwargs, size, data_type", [
    ((), {}, (0, 0), "int32"),
    (("float32",), {}, (0, 0), "float32"),
    ((), {"dataType": "float32"}, (0, 0), "float32"),
    ((b"uint8\0junk",), {}, (0, 0), "uint8"),
    ((640, 480), {}, (640, 480), "int32"),
    ((640, 480, "uint16"), {}, (640, 480), "uint16"),
    ((10, 0), {}, (0, 0), "int32"),
    ((4, 3, 7), {}, (4, 3), "int32"),
    ((4, 3, True), {}, (4, 3), "int32"),
    ((4, 3, 0.1), {}, (4, 3), "float32"),
    ((4, 3, np.int16(7)), {}, (4, 3), "int32"),
    ((4, 3, np.float64(2.5)), {}, (4, 3), "float32"),
    ((), {"width": 4, "height": 3, "value": 2}, (4, 3), "int32"),
    ((np.int64(5), 2), {}, (5, 2), "int32"),
])
def test_construction_forms(args, kwargs, size, data_type):
    img = YImage(*args, **kwargs)
    assert (img.width(), img.height(), img.dataType()) == (*size, data_type)


def test_value_forms_fill_every_pixel():
    np.testing.assert_array_equal(YImage(4, 3, 7).data(), np.full((3, 4), 7))
    np.testing.assert_array_equal(YImage(4, 3, True).data(), np.ones((3, 4)))
    assert YImage(4, 3, 0.1).pixel(3, 2) == float(np.float32(0.1))
    model = YImage(5, 2, "uint8")
    model.optionalData().set_count_time(1.0)
    for value, data_type in ((5, "int32"), (2.5, "float32")):
        img = YImage(model, value)
        assert (img.width(), img.height(), img.dataType()) == (5, 2, data_type)
        assert img.pixel(4, 1) == value
        assert img.optionalData().count_time() is None


@pytest.mark.parametrize("args, text", [
    ((640, 480, "int"), "Unknown datatype string: int"),
    (("complex",), "Unknown datatype string: complex"),
    ((4, 3, None), "Datatype of value not accepted"),
    ((4, 3, 2**40), "Datatype of value not accepted"),
    ((4, 3, "x"), "Unknown datatype string: x"),
    ((12,), "image neither numpy array nor YImage"),
    (([1, 2],), "image neither numpy array nor YImage"),
    ((None,), "image neither numpy array nor YImage"),
    ((YImage(2, 2), "x"), "Unknown datatype string: x"),
    ((YImage(2, 2), None, ), None),
    ((YImage(2, 2), [1]), "value neither float nor integer"),
])
def test_construction_errors(args, text):
    if text is None:
        assert YImage(*args).dataType() == "int32"
        return
    with pytest.raises(yimage.YRuntimeException) as info:
        YImage(*args)
    assert str(info.value) == text


def test_arguments_matching_no_form_raise_type_error():
    for args, kwargs in (((np.zeros((2, 2)), 5), {}), ((1, 2, 3, 4), {}), ((), {"foo": 1}),
                         ((2.5, 3), {})):
        with pytest.raises(TypeError):
            YImage(*args, **kwargs)


@pytest.mark.parametrize("width, height", [(-1, 5), (5, -1), (2**31 - 1, 2**31 - 1), (70000, 70000)])
def test_sizes_that_cannot_be_stored_are_refused(width, height):
    for args in ((width, height), (width, height, 1), (width, height, 1.5)):
        with pytest.raises(yimage.YOutOfRangeException):
            YImage(*args)


def test_copies_share_nothing_visible(rng):
    array = random_frame(rng, np.uint16)
    a = YImage(array)
    a.optionalData().set_count_time(2.0)
    b = YImage(a)
    c = YImage(a, "float64")
    assert YImage(a, None).dataType() == "uint32"
    assert b.optionalData().count_time() == 2.0 and c.optionalData().count_time() == 2.0
    assert c.dataType() == "float64"
    np.testing.assert_array_equal(c.data(), array)
    b[0, 0] = 1
    b.optionalData().set_count_time(3.0)
    assert a.pixel(0, 0) == array[0, 0] and a.optionalData().count_time() == 2.0


# --- Operators ------------------------------------------------------------

@pytest.mark.parametrize("left, right", [
    (np.uint16, np.uint16), (np.int32, np.int32), (np.uint8, np.int32), (np.uint32, np.int64),
    (np.float32, np.float32), (np.float64, np.int32), (np.int8, np.float32), (np.uint64, np.uint64),
])
def test_image_arithmetic_agrees_with_numpy(rng, left, right):
    small = {"low": -1000, "high": 1000} if np.dtype(left).kind == "f" or np.dtype(right).kind == "f" else {}
    if np.dtype(left).kind == "u" or np.dtype(right).kind == "u":
        small = dict(small, low=0)
    a = random_frame(rng, left, **small)
    b = random_frame(rng, right, **small)
    b.flat[::7] = 0
    ia, ib = YImage(a), YImage(b)
    out = result_dtype(ia.data().dtype, ib.data().dtype)
    wide = np.float64 if out.kind == "f" else (np.uint64 if out == np.uint64 else np.int64)
    a64, b64 = a.astype(wide), b.astype(wide)
    with np.errstate(all="ignore"):
        expected = {"+": a64 + b64, "-": a64 - b64, "*": a64 * b64}
        if out.kind == "f":
            expected["/"] = np.where(np.abs(b64) <= 1e-16, 0, a64 / np.where(b64 == 0, 1, b64))
        elif np.dtype(left).kind == np.dtype(right).kind:
            expected["/"] = np.where(b64 == 0, 0, trunc_div(a64, np.where(b64 == 0, 1, b64)))
    results = {"+": ia + ib, "-": ia - ib, "*": ia * ib, "/": ia / ib}
    for op, want in expected.items():
        got = results[op].data()
        assert got.dtype == out, op
        if out.kind == "f":
            np.testing.assert_allclose(got, want.astype(out), rtol=1e-6, err_msg=op)
        else:
            np.testing.assert_array_equal(got, want.astype(out), err_msg=op)
    np.testing.assert_array_equal(ia.data(), a)  # the operands stay as they were


def test_number_operands_pick_int_or_double():
    a = YImage(np.array([[1, 2, 65535]], np.uint16))
    assert (a + 1).dataType() == "int32"
    np.testing.assert_array_equal((a + 1).data(), [[2, 3, 65536]])
    assert a.dataType() == "uint32"  # uint16 arrays make 32-bit images
    b = YImage(np.array([[1, 2]], np.int32))
    assert (b * 2.5).dataType() == "float64"
    np.testing.assert_array_equal((b * 2.5).data(), [[2.5, 5.0]])
    np.testing.assert_array_equal((b + True).data(), (b + 1).data())
    np.testing.assert_array_equal((b / 0).data(), [[0, 0]])
    np.testing.assert_array_equal((b / 0.0).data(), [[0.0, 0.0]])
    np.testing.assert_array_equal((b - np.int8(3)).data(), [[-2, -1]])
    neg = -YImage(np.array([[0, 1, 255]], np.uint8))
    assert neg.dataType() == "int32"
    np.testing.assert_array_equal(neg.data(), [[0, -1, -255]])


def test_operator_errors():
    a = YImage(3, 2, 1)
    for bad in ("x", None, [1], 2**40, np.zeros((2, 3))):
        with pytest.raises(yimage.YRuntimeException) as info:
            a + bad
        assert str(info.value) == "value neither float nor integer"
    for call in (lambda: 2 * a, lambda: 1.5 + a):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(yimage.YRuntimeException) as info:
        a + YImage(2, 3, 1)
    assert str(info.value) == "Images shapes do not coincide"


def test_in_place_operators_keep_the_object_and_its_metadata():
    a = YImage(np.array([[1, 2]], np.uint8))
    a.optionalData().set_count_time(1.5)
    b = a
    b += 1
    assert b is a and a.dataType() == "int32"
    np.testing.assert_array_equal(a.data(), [[2, 3]])
    assert a.optionalData().count_time() == 1.5
    assert (a + 0).optionalData().count_time() is None
    c = YImage(a)
    c *= YImage(a)
    c /= 2.0
    c -= a
    np.testing.assert_array_equal(a.data(), [[2, 3]])
    np.testing.assert_array_equal(c.data(), [[0.0, 1.5]])
    with pytest.raises(yimage.YRuntimeException):
        a += "x"
    np.testing.assert_array_equal(a.data(), [[2, 3]])


# --- Indexing and slicing -------------------------------------------------

@pytest.mark.parametrize("dtype", [np.int8, np.uint32, np.int64, np.uint64, np.float32, np.float64])
def test_single_pixels_read_as_python_numbers(rng, dtype):
    array = random_frame(rng, dtype, (5, 7))
    img = YImage(array)
    for x, y in ((0, 0), (6, 4), (3, 2)):
        v = img[x, y]
        assert type(v) is (float if array.dtype.kind == "f" else int)
        assert v == array[y, x]
        assert img.pixel(x, y) == v
    big = YImage(np.array([[4000000000]], np.uint32))
    assert big[0, 0] == 4000000000 and big.median() == 4000000000
    assert YImage(np.array([[2**40]], np.int64))[0, 0] == 2**40


@pytest.mark.parametrize("key", [
    (slice(None), 5), (5, slice(None)), (slice(None, None, -1), slice(None)), (slice(-3, None), slice(None)),
    (slice(None, None, 2), slice(1, 6)), (slice(8, 1, -3), slice(None, None, -2)), (slice(0, 100), 0),
    (slice(2, 3), slice(4, 5)),
])
def test_slices_follow_python_rules(rng, key):
    array = random_frame(rng, np.int32, (9, 11))
    img = YImage(array)
    xs, ys = key
    expected = array[ys, xs]
    expected = np.atleast_2d(expected) if np.ndim(expected) < 2 else expected
    if isinstance(xs, int):
        expected = expected.reshape(-1, 1)
    np.testing.assert_array_equal(img[key].data(), expected)


def test_rectangle_keys(rng):
    array = random_frame(rng, np.float32, (60, 50))
    img = YImage(array)
    part = img[YRect(10, 20, 30, 40)]
    assert (part.width(), part.height()) == (30, 40)
    assert part.pixel(0, 0) == img.pixel(10, 20)
    np.testing.assert_array_equal(part.data(), array[20:60, 10:40])
    one = img[YRect(1, 1, 1, 1)]
    assert isinstance(one, YImage) and (one.width(), one.height()) == (1, 1)


def test_slicing_carries_the_pixel_mask_only(rng):
    img = YImage(random_frame(rng, np.int32, (6, 8)))
    mask = np.zeros((6, 8), np.uint32)
    mask[2, 3] = 1
    img.optionalData().set_pixel_mask(YImage(mask))
    img.optionalData().set_count_time(1.0)
    part = img[2:5, 1:4]
    np.testing.assert_array_equal(part.optionalData().pixel_mask().data(), mask[1:4, 2:5])
    assert part.optionalData().count_time() is None


@pytest.mark.parametrize("key, cls, text", [
    ((-1, 0), yimage.YOutOfRangeException, "Indices are outside image border"),
    ((11, 0), yimage.YOutOfRangeException, "Indices are outside image border"),
    ((0, 9), yimage.YOutOfRangeException, "Indices are outside image border"),
    ((slice(11, None), slice(None)), yimage.YOutOfRangeException, "Slicing parameters outside image borders"),
    ((-1, slice(None)), yimage.YOutOfRangeException, "Slicing parameters outside image borders"),
    (5, yimage.YRuntimeException, "PyTuple object or YRect expected as position object"),
    (slice(1, 3), yimage.YRuntimeException, "PyTuple object or YRect expected as position object"),
    (None, yimage.YRuntimeException, "PyTuple object or YRect expected as position object"),
    ((1, 2, 3), yimage.YRuntimeException, "Two integer or slice arguments expected"),
    ((1.5, 2), yimage.YRuntimeException, "Two integer or slice arguments expected"),
    ((2**40, slice(None)), yimage.YRuntimeException, "Two integer or slice arguments expected"),
    ((None, 1), yimage.YRuntimeException, "Two integer or slice arguments expected"),
    (YRect(10, 0, 5, 5), yimage.YOutOfRangeException, "Slicing parameters outside image borders"),
    (YRect(2, 2, -1, 3), yimage.YOutOfRangeException, "Slicing parameters outside image borders"),
])
def test_bad_keys(key, cls, text):
    img = YImage(11, 9, 0)
    with pytest.raises(cls) as info:
        img[key]
    assert type(info.value) is cls and str(info.value) == text
    with pytest.raises(cls) as info:
        img[key] = 0
    assert str(info.value) == text


def test_keys_are_resolved_before_the_value_is_looked_at():
    img = YImage(3, 3, 0)
    with pytest.raises(yimage.YRuntimeException, match="^Two integer or slice arguments expected$"):
        img[0, 0, 0] = "a"
    with pytest.raises(yimage.YOutOfRangeException, match="^Indices are outside image border$"):
        img[5, 0] = "a"


def test_empty_image_keys():
    img = YImage()
    with pytest.raises(yimage.YOutOfRangeException, match="Indices are outside image border"):
        img[0, 0]
    with pytest.raises(yimage.YOutOfRangeException, match="Slicing parameters outside image borders"):
        img[:, :]


def test_zero_slice_step_is_pythons_error():
    with pytest.raises(ValueError):
        YImage(3, 3, 0)[::0, :]


def test_assignments(rng):
    array = random_frame(rng, np.int32, (9, 11), low=-100, high=100)
    img = YImage(array)
    copy = YImage(img)
    img[2, 3] = 7
    img[::2, 8] = 2.7
    img[1, :] = -1.5
    img[YRect(5, 5, 2, 2)] = np.int16(9)
    expected = array.copy()
    expected[3, 2] = 7
    expected[8, ::2] = 2
    expected[:, 1] = -1
    expected[5:7, 5:7] = 9
    np.testing.assert_array_equal(img.data(), expected)
    np.testing.assert_array_equal(copy.data(), array)
    paste = YImage(np.full((10, 10), 3.75, np.float32))
    img[0:10, 0:9] = YImage(np.full((9, 10), 3.75, np.float32))
    assert img.dataType() == "int32" and img[9, 8] == 3
    with pytest.raises(yimage.YRuntimeException,
                       match="^Slicing error: Target and source image shapes do not coincide$"):
        img[0:10, 0:8] = paste
    with pytest.raises(yimage.YRuntimeException, match="^Value neither numeric type nor YImage$"):
        img[0, 0] = "a"


def test_paste_into_itself_mirrors(rng):
    array = random_frame(rng, np.uint8, (4, 6))
    img = YImage(array)
    img[::-1, :] = img
    np.testing.assert_array_equal(img.data(), array[:, ::-1])


# --- Measurements ---------------------------------------------------------

def masked_values(array, rect=None, mask=None):
    sel = np.ones(array.shape, bool)
    if mask is not None:
        sel &= mask == 0
    if rect is not None:
        l, t, w, h = rect
        inside = np.zeros(array.shape, bool)
        inside[max(t, 0):max(t + h, 0), max(l, 0):max(l + w, 0)] = True
        sel &= inside
    return array[sel]


@pytest.mark.parametrize("dtype", [np.uint16, np.int32, np.int64, np.float32, np.float64])
def test_statistics_agree_with_numpy(rng, dtype):
    array = random_frame(rng, dtype, low=-5000 if np.dtype(dtype).kind != "u" else 0, high=5000)
    mask = (rng.random(array.shape) < 0.2).astype(np.uint32)
    img = YImage(array)
    for rect, m in ((None, None), ((5, 3, 20, 30), None), (None, mask), ((-5, 10, 100, 7), mask)):
        values = masked_values(array, rect, m).astype(np.float64)
        r = YRect(*rect) if rect else None
        mi = YImage(m) if m is not None else None
        assert img.mean(r, mi) == pytest.approx(values.mean(), rel=1e-12)
        assert img.variance(rect=r, mask=mi) == pytest.approx(values.var(ddof=1), rel=1e-9)
        assert img.rms(r, mi) == pytest.approx(math.sqrt(values.var(ddof=1)), rel=1e-9)
        sorted_values = np.sort(masked_values(array, rect, m))
        n = len(sorted_values)
        if n % 2:
            want = sorted_values[n // 2]
        elif np.dtype(dtype).kind == "f":
            want = (float(sorted_values[n // 2 - 1]) + float(sorted_values[n // 2])) / 2
        else:
            s = int(sorted_values[n // 2 - 1]) + int(sorted_values[n // 2])
            want = abs(s) // 2 * (1 if s >= 0 else -1)
        assert img.median(r, mi) == pytest.approx(want, rel=1e-6)
        lo, hi = -1000, 2000.5
        v = masked_values(array, rect, m)
        below = int(((v < lo) & (v < hi)).sum())
        above = int(((v > lo) & (v > hi)).sum())
        assert img.numberOfPixelsInInterval(lo, hi, r, mi) == (below, len(v) - below - above, above)
    # Count limits select values.
    values = array[(array >= 0) & (array <= 1000)].astype(np.float64)
    assert img.mean(lowerCountLimit=0, upperCountLimit=1000) == pytest.approx(values.mean(), rel=1e-12)
    assert img.mean(upperCountLimit=-1e31) == 0.0


def test_measurements_of_an_empty_image():
    img = YImage()
    assert (img.width(), img.height()) == (0, 0)
    assert img.mean() == img.variance() == img.rms() == 0.0
    assert img.numberOfPixelsInInterval(0, 1) == (0, 0, 0)
    assert img.pixel(0, 0) == 0 and img.pixel(0, 0, "x") == "x"


def test_pixel_forms():
    img = YImage(10, 5, 3)
    d = object()
    for x, y in ((10, 0), (0, 5), (-1, 0), (0, -1)):
        assert img.pixel(x, y, d) is d
        assert img.pixel(x, y) == 0
    assert img.pixel(9, 4, d) == 3 and img.pixel(iX=9, iY=4, defaultReturn=d) == 3
    assert YImage(2, 2, 1.5).pixel(-1, 0) == 0.0
    b = YImage(np.zeros((2, 2), bool))
    with pytest.raises(yimage.YRuntimeException, match="^Error: Invalid image type$"):
        b.pixel(0, 0)
    with pytest.raises(yimage.YRuntimeException, match="^Error: Invalid image type$"):
        b.median()
    assert b.pixel(-1, 0, None) is None


def test_limits_and_data_types():
    img = YImage(np.array([[0, 1, 2, 5, 5, 9]], np.int32))
    assert img.numberOfPixelsInInterval(True, 2.5) == (1, 2, 3)
    assert img.numberOfPixelsInInterval(5, 5) == (3, 2, 1)
    assert img.numberOfPixelsInInterval(6, 1) == (1, 4, 1)
    with pytest.raises(yimage.YRuntimeException, match="^upperLimit neither float nor integer$"):
        img.numberOfPixelsInInterval(0, "a")
    with pytest.raises(yimage.YRuntimeException):
        img.numberOfPixelsInInterval(2**40, 1)
    assert YImage().dataType() == "int32" and YImage("float64").dataType() == "float64"
    assert isinstance(img.dataType(), str)
    for call in (lambda: img.width(1), lambda: img.mean(foo=1), lambda: img.width(x=1),
                 lambda: img.mean(mask=5), lambda: img.mean(rect=img)):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(yimage.YRuntimeException, match="^Mask has the wrong shape$"):
        img.median(mask=YImage(2, 2, 0))


# --- Filters and pixel operations -----------------------------------------

def window_reference(array, m, n, mask, kind):
    h, w = array.shape
    out = np.zeros_like(array)
    for y in range(h):
        for x in range(w):
            if mask is not None and mask[y, x]:
                continue
            ys, xs = slice(max(y - n // 2, 0), y + n // 2 + 1), slice(max(x - m // 2, 0), x + m // 2 + 1)
            v = array[ys, xs].ravel()
            if mask is not None:
                v = v[mask[ys, xs].ravel() == 0]
            if kind == "mean" and len(v):
                out[y, x] = v.mean()
            elif kind == "variance" and len(v) > 1:
                out[y, x] = v.var(ddof=1)
            elif kind == "median" and len(v):
                out[y, x] = np.median(v)
    return out


@pytest.mark.parametrize("m, n", [(1, 1), (3, 3), (5, 3), (1, 7)])
@pytest.mark.parametrize("kind", ["mean", "variance", "median"])
def test_window_filters_agree_with_numpy(rng, kind, m, n):
    array = random_frame(rng, np.float64, (9, 12))
    mask = (rng.random(array.shape) < 0.25).astype(np.uint8)
    img = YImage(array)
    for mi in (None, mask):
        got = getattr(img, kind + "Filter")(m, n, YImage(mi) if mi is not None else None)
        assert got.dataType() == "float64"
        np.testing.assert_allclose(got.data(), window_reference(array, m, n, mi, kind), rtol=1e-9, atol=1e-9)


def exact_window_means(array, m, n, mask):
    """Means of the clipped windows (masked pixels left out) from exact integer
    sums, truncated toward zero; 0 at masked pixels and empty windows."""
    h, w = array.shape
    keep = np.ones(array.shape, np.int64) if mask is None else (mask == 0).astype(np.int64)
    table = lambda a: np.pad(np.cumsum(np.cumsum(a, axis=0), axis=1), ((1, 0), (1, 0)))
    sums, counts = table(array.astype(np.int64) * keep), table(keep)
    ys, xs = np.arange(h)[:, None], np.arange(w)[None, :]
    y0, y1 = np.maximum(ys - n // 2, 0), np.minimum(ys + n // 2 + 1, h)
    x0, x1 = np.maximum(xs - m // 2, 0), np.minimum(xs + m // 2 + 1, w)
    box = lambda t: t[y1, x1] - t[y0, x1] - t[y1, x0] + t[y0, x0]
    s, c = box(sums), box(counts)
    out = trunc_div(s, np.maximum(c, 1))
    return np.where((keep == 0) | (c == 0), 0, out)


@pytest.mark.parametrize("dtype", [np.uint32, np.int32, np.uint16])
def test_mean_filter_of_integers_is_exact(rng, dtype):
    # Windows of pixels near the ends of the type sum beyond 32 bits and close
    # to the precision of a double: the means are those of the exact sums, at
    # the borders, across rows wider than the pieces a row is summed in, over
    # bands of rows on the threads, with and without a mask.
    info = np.iinfo(dtype)
    h, w = 75, 1100
    array = np.where(rng.random((h, w)) < 0.5, info.max - rng.integers(0, 40, (h, w)),
                     info.min + rng.integers(0, 40, (h, w))).astype(dtype)
    array[:, :300] = info.max  # every sum of the left part a multiple of the largest value
    array[10:20, 700:] = info.max - 1
    mask = (rng.random(array.shape) < 0.2).astype(np.uint8)
    img = YImage(array)
    assert img.dataType() == ("uint32" if dtype == np.uint16 else np.dtype(dtype).name)
    for m, n in [(5, 5), (1, 1), (3, 7), (9, 3), (41, 5), (2001, 3)]:
        for mi in (None, mask):
            got = img.meanFilter(m, n, YImage(mi) if mi is not None else None).data()
            np.testing.assert_array_equal(got, exact_window_means(array, m, n, mi), err_msg=f"{m}x{n}")


def test_filter_errors():
    img = YImage(6, 5, 1)
    with pytest.raises(yimage.YException) as info:
        img.meanFilter(3, 4)
    assert type(info.value) is yimage.YException
    assert str(info.value) == "YImage::meanFilter: m and n must be odd"
    with pytest.raises(yimage.YException, match="^YImage::medianFilter: m and n must be odd$"):
        img.medianFilter(2, 3)
    with pytest.raises(yimage.YException):
        img.varianceFilter(3, 2)
    with pytest.raises(yimage.YRuntimeException, match="^Mask has the wrong shape$"):
        img.meanFilter(3, 3, mask=YImage(2, 2, 0))
    np.testing.assert_array_equal(img.meanFilter(3, 3, mask=None).data(), np.ones((5, 6)))


# Sizes below 1 follow the library's rules: a negative odd size acts as its
# half-width truncated toward zero (-1 as 1), a window of -3 or less holds no
# value (0), an even size is refused; the mask's shape is checked first and
# an empty image gives an empty image before the sizes are looked at.
@pytest.mark.parametrize("m, n, as_m, as_n", [(-1, 3, 1, 3), (3, -1, 3, 1), (-1, -1, 1, 1), (-1, 5, 1, 5)])
@pytest.mark.parametrize("kind", ["mean", "variance", "median"])
def test_window_filters_take_negative_odd_sizes(rng, kind, m, n, as_m, as_n):
    array = random_frame(rng, np.float64, (9, 12))
    mask = (rng.random(array.shape) < 0.25).astype(np.uint8)
    img = YImage(array)
    for mi in (None, mask):
        got = getattr(img, kind + "Filter")(m, n, YImage(mi) if mi is not None else None)
        np.testing.assert_allclose(got.data(), window_reference(array, as_m, as_n, mi, kind), rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("kind", ["mean", "variance", "median"])
@pytest.mark.parametrize("image, m, n, mask, outcome", [
    (YImage(np.ones((4, 5), np.int32)), -3, 3, None, "zeros"),
    (YImage(np.ones((4, 5), np.int32)), 3, -7, None, "zeros"),
    (YImage(np.ones((4, 5), np.int32)), 0, 1, None, "odd"),
    (YImage(np.ones((4, 5), np.int32)), -2, 3, None, "odd"),
    (YImage(np.ones((4, 5), np.int32)), 0, 1, YImage(2, 2, 0), "mask"),
    (YImage(np.ones((4, 5), np.int32)), -3, 3, YImage(2, 2, 0), "mask"),
    (YImage("uint16"), 0, 1, None, "empty"),
    (YImage("float32"), -2, 0, None, "empty"),
])
def test_window_filter_sizes_below_one(kind, image, m, n, mask, outcome):
    call = lambda: getattr(image, kind + "Filter")(m, n, mask)
    if outcome == "odd":
        with pytest.raises(yimage.YException) as info:
            call()
        assert type(info.value) is yimage.YException
        assert str(info.value) == "YImage::%sFilter: m and n must be odd" % kind
    elif outcome == "mask":
        with pytest.raises(yimage.YRuntimeException, match="^Mask has the wrong shape$"):
            call()
    elif outcome == "empty":
        got = call()
        assert (got.width(), got.height(), got.dataType()) == (0, 0, image.dataType())
    else:
        got = call()
        assert got.dataType() == "int32"
        np.testing.assert_array_equal(got.data(), np.zeros((4, 5), np.int32))


def test_cuts():
    a = np.array([[1, 4, 5, 9]], np.int32)
    img = YImage(a)
    img.lowCut(5)
    np.testing.assert_array_equal(img.data(), [[5, 5, 5, 9]])
    f = YImage(np.array([[1.0, 2.0, 3.0]], np.float32))
    f.lowCut(2.5)
    f.highCut(cutValue=2.75)
    np.testing.assert_array_equal(f.data(), [[2.5, 2.5, 2.75]])
    t = YImage(np.array([[0, 2]], np.int32))
    t.lowCut(True)
    np.testing.assert_array_equal(t.data(), [[1, 2]])
    limits = YImage(np.array([[3, 3, 3, 3]], np.int32))
    for form in (lambda i: i.lowCut(limits), lambda i: i.lowCut(img=limits)):
        i = YImage(a)
        form(i)
        np.testing.assert_array_equal(i.data(), [[3, 4, 5, 9]])
    i = YImage(a)
    i.highCut(img=limits)
    np.testing.assert_array_equal(i.data(), [[1, 3, 3, 3]])
    with pytest.raises(yimage.YRuntimeException, match="^Image sizes do not coincide$"):
        i.lowCut(YImage(3, 1, 0))
    np.testing.assert_array_equal(i.data(), [[1, 3, 3, 3]])
    for bad in ("a", None, 2**40):
        with pytest.raises(yimage.YRuntimeException, match="^Value neither numeric type nor YImage$"):
            i.lowCut(bad)
    with pytest.raises(TypeError):
        i.lowCut(img=None)


def test_inverse_create_mask_set_pixel_fill():
    f = YImage(np.array([[0.0, 2.0, -4.0]], np.float32))
    inv = f.inverse(1)
    assert inv.dataType() == "float32"
    np.testing.assert_array_equal(inv.data(), [[0.0, 0.5, -0.25]])
    assert f.inverse(1.0).dataType() == "float64"
    with pytest.raises(yimage.YRuntimeException, match="^value neither float nor integer$"):
        f.inverse("1")

    img = YImage(np.array([[5, 15, 25]], np.int32))
    m = img.createMask(10, 20)
    assert m.dataType() == "uint32"
    np.testing.assert_array_equal(m.data(), [[1, 0, 1]])
    np.testing.assert_array_equal(img.createMask(10.0, 20, True).data(), [[0, 1, 0]])
    with pytest.raises(yimage.YRuntimeException, match="^upperLimit neither float nor integer$"):
        img.createMask(10, None)
    with pytest.raises(yimage.YRuntimeException):
        img.createMask(None, 10)
    assert YImage().createMask(0, 1).width() == 0

    img.setPixel(0, 0, 7)
    img.setPixel(x=1, y=0, value=2.9)
    img.setPixel(-1, 0, 9)
    img.setPixel(3, 0, 9)
    np.testing.assert_array_equal(img.data(), [[7, 2, 25]])
    with pytest.raises(yimage.YRuntimeException, match="^value neither float nor integer$"):
        img.setPixel(0, 0, "a")

    g = YImage(np.zeros((4, 5), np.int32))
    g.fill(3, YRect(1, 1, 2, 2))
    g.fill(1.5, mask=YImage((g.data() != 0).astype(np.uint32)))
    expected = np.ones((4, 5))
    expected[1:3, 1:3] = 3
    np.testing.assert_array_equal(g.data(), expected)
    g.fill(9, mask=g)  # a mask that is the image itself is read as it was
    assert g.pixel(0, 0) == 1


def test_extract_and_resize(rng):
    array = random_frame(rng, np.int16, (6, 8))
    img = YImage(array)
    np.testing.assert_array_equal(img.extract(None).data(), array)
    np.testing.assert_array_equal(img.extract(YRect(2, 1, 3, 4)).data(), array[1:5, 2:5])
    with pytest.raises(TypeError):
        img.extract()
    img.resize(4, 12)
    np.testing.assert_array_equal(img.data().ravel(), array.ravel())
    img.resize(width=0, height=5)
    assert (img.width(), img.height()) == (0, 0)
    with pytest.raises(yimage.YOutOfRangeException):
        img.resize(-1, 4)
    with pytest.raises(yimage.YOutOfRangeException):
        img.resize(100000, 100000)


def test_spline_fit_reproduces_a_smooth_surface_over_all_modules(rng):
    y, x = np.mgrid[0:32, 0:64].astype(np.float64)
    surface = 100 + 0.5 * x + 0.25 * y + 0.01 * x * y
    frame = surface.copy()
    outliers = rng.random(frame.shape) < 0.05
    frame[outliers] = 5000.0
    img = YImage(frame)
    img.optionalData().set_modules([yimage.YImageModule(YRect(0, 0, 32, 32), [], 0),
                                    yimage.YImageModule(YRect(32, 0, 32, 32), [], 1)])
    fit = img.splineFit(5, 3, 4, 3, 0, mask=YImage(outliers.astype(np.uint8)))
    assert fit.dataType() == "float64"
    np.testing.assert_allclose(fit.data(), surface, rtol=1e-9)


def test_spline_fit_follows_the_modules():
    img = YImage(np.full((32, 64), 100, np.int32))
    assert img.splineFit(4, 3, 4, 3, 0).width() == 0  # no modules
    img.optionalData().set_modules([yimage.YImageModule(YRect(0, 0, 64, 32), [], 0)])
    fit = img.splineFit(nGridX=4, nOrderX=3, nGridY=4, nOrderY=3, skipNModuleBorderPix=1)
    assert fit.dataType() == "int32"
    assert np.abs(fit.data() - 100).max() <= 1
    with pytest.raises(yimage.YRuntimeException, match="^Mask has the wrong shape$"):
        img.splineFit(4, 3, 4, 3, 0, YImage(2, 2, 0))
