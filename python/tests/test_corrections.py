"""The detector corrections and the threshold-scan calibration as scripts see
them: which metadata record a correction uses, the lifetime of the records
and images it hands out, copies, errors. The correction arithmetic itself is
checked against numpy models by the library's own tests; here numpy checks
that the image was multiplied by the correction image handed out."""
import gc
import math
import weakref

import numpy as np
import pytest

import yimage

W, H = 37, 23


def efficiency_record(record, wavelength=0.98):
    record.set_sensor_thickness(450e-6)
    record.set_wavelength(wavelength)
    record.set_beam_center_x(15.3)
    record.set_beam_center_y(-4.25)
    record.set_x_pixel_size(75e-6)
    record.set_y_pixel_size(80e-6)
    record.set_detector_distance(0.0123)
    record.set_sensor_material("Si")
    return record


def frame(value=1000.0):
    return yimage.YImage(np.full((H, W), value, dtype=np.float64))


def no_mask():
    return yimage.YImage(np.zeros((H, W), dtype=np.uint16))


@pytest.mark.parametrize("cls", [yimage.YRateCorrection, yimage.YEfficiencyCorrection])
def test_record_in_use(cls):
    correction = cls()
    assert correction.optionalData() is None

    # After a correction: the record of the image corrected, as a live view.
    image = frame()
    image.optionalData().set_count_time(0.5)
    try:
        correction.correctImage(image, no_mask())
    except yimage.YBadParameterException:
        pass  # the record is in use also when the metadata is not enough
    record = correction.optionalData()
    assert isinstance(record, yimage.YImageOptionalData)
    assert record.count_time() == pytest.approx(0.5)
    record.set_count_time(0.75)
    assert image.optionalData().count_time() == pytest.approx(0.75)

    # An override is handed back as the very object given.
    override = yimage.YImageOptionalData()
    correction.setOptionalData(override)
    assert correction.optionalData() is override
    override.set_count_time(3.0)
    assert correction.optionalData().count_time() == 3.0

    # A copy refers to the same override.
    copy = cls(correction)
    assert copy.optionalData() is override
    override.set_count_time(4.0)
    assert copy.optionalData().count_time() == 4.0

    correction.setOptionalData(None)
    assert correction.optionalData().count_time() == pytest.approx(0.75)
    assert copy.optionalData() is override


@pytest.mark.parametrize("cls", [yimage.YRateCorrection, yimage.YEfficiencyCorrection])
def test_references_keep_their_objects_alive(cls):
    correction = cls()
    override = yimage.YImageOptionalData()
    alive = weakref.ref(override)
    correction.setOptionalData(override)
    copy = cls(correction)
    del override
    del correction
    gc.collect()
    assert alive() is not None  # the copy still refers to it
    assert copy.optionalData() is alive()
    copy.setOptionalData(None)
    gc.collect()
    assert alive() is None

    # The image and mask of the latest correction stay alive while the
    # correction can hand out their record.
    correction = cls()
    image, mask = frame(), no_mask()
    image_alive = weakref.ref(image)
    try:
        correction.correctImage(image, mask)
    except yimage.YBadParameterException:
        pass
    del image, mask
    gc.collect()
    assert image_alive() is not None
    correction.optionalData().set_count_time(1.0)
    del correction
    gc.collect()
    assert image_alive() is None


def test_rate_correction_needs_a_count_time():
    correction = yimage.YRateCorrection()
    image = frame()
    before = image.data().copy()
    correction.correctImage(image, no_mask())  # without tables nothing changes
    np.testing.assert_array_equal(image.data(), before)
    correction.recomputeLookupTable(aBool=True)
    with pytest.raises(yimage.YBadParameterException, match="^Invalid count time$"):
        correction.correctImage(image, no_mask())
    np.testing.assert_array_equal(image.data(), before)


def test_efficiency_correction_image():
    correction = yimage.YEfficiencyCorrection()
    assert correction.correctionImage() is None
    image = frame(1000.0)
    efficiency_record(image.optionalData())
    correction.correctImage(image=image, mask=no_mask())
    view = correction.correctionImage()
    assert (view.width(), view.height()) == (W, H)
    factors = view.data().copy()
    np.testing.assert_array_equal(image.data(), 1000.0 * factors)
    assert np.all(factors > 1.0) and np.ptp(factors) > 0

    # A rebuild for other metadata shows through the same view, which keeps
    # the correction alive.
    other = frame(1000.0)
    efficiency_record(other.optionalData(), wavelength=1.2)
    correction.correctImage(other, no_mask())
    assert correction.correctionImage() is view
    assert not np.array_equal(view.data(), factors)
    np.testing.assert_array_equal(other.data(), 1000.0 * view.data())
    owner = weakref.ref(correction)
    del correction
    gc.collect()
    assert owner() is not None
    assert view.data().shape == (H, W)


def test_efficiency_override_is_read_instead_of_the_image_metadata():
    correction = yimage.YEfficiencyCorrection()
    correction.setOptionalData(efficiency_record(yimage.YImageOptionalData()))
    image = frame(2.0)  # its own metadata is empty
    correction.correctImage(image, no_mask())
    np.testing.assert_array_equal(image.data(), 2.0 * correction.correctionImage().data())
    # A copy has its own correction image.
    copy = yimage.YEfficiencyCorrection(correction)
    assert copy.correctionImage() is not correction.correctionImage()
    np.testing.assert_array_equal(copy.correctionImage().data(), correction.correctionImage().data())
    correction.setOptionalData(None)
    with pytest.raises(yimage.YBadParameterException, match="^Invalid sensor thickness$"):
        correction.correctImage(frame(), no_mask())


@pytest.mark.parametrize("call", [
    lambda c: c.correctImage(None, no_mask()),
    lambda c: c.correctImage(frame(), None),
    lambda c: c.correctImage(frame()),
    lambda c: c.setOptionalData(frame()),
    lambda c: c.setOptionalData(),
])
@pytest.mark.parametrize("cls", [yimage.YRateCorrection, yimage.YEfficiencyCorrection])
def test_argument_errors(cls, call):
    with pytest.raises(TypeError):
        call(cls())


def test_copy_form_needs_the_same_class():
    with pytest.raises(TypeError):
        yimage.YRateCorrection(yimage.YEfficiencyCorrection())
    with pytest.raises(TypeError):
        yimage.YEfficiencyCorrection(None)


# ---------------------------------------------------------------------------
# Threshold-scan calibration

def ramp(i, width=3, height=2):
    """Pixel (x, y) of image i: 10 i + x + 100 y, as integers."""
    yy, xx = np.mgrid[0:height, 0:width]
    return yimage.YImage((10 * i + xx + 100 * yy).astype(np.int32))


def test_series_slots_and_count():
    cal = yimage.YGantrexCalibration()
    img = ramp(1)
    cal.AddToImageSeries(5, 2.0, img)
    assert cal.GetGraf(0, 0, 5, 0) == 2.0
    assert cal.GetGraf(1, 1, 5, 1) == 111.0
    assert cal.GetGraf(3, 0, 5, 1) == 0.0  # outside the image
    assert cal.GetGraf(0, 0, 4, 0) == 0.0  # never set: zero
    assert cal.GetGraf(0, 0, 4, 1) == 0.0  # an empty slot
    assert img.dataType() == "int32"  # the caller's image is not converted
    cal.AddToImageSeries(i=2, x=7, img=ramp(2))
    # count stays 6: rows up to 5 of a histogram are readable
    cal.XAtY(12.0, yimage.YImage(np.zeros((2, 3), np.uint8)))
    assert [cal.GetHisto(k, 0) for k in (0, 5)] == [0.0, 2.0]  # bins from x[0] = 0 to x[5] = 2
    assert cal.GetHisto(6, 0) == 0.0
    cal.ClearImageSeries()
    assert cal.GetHisto(0, 0) == 0.0
    assert cal.GetHisto(-1, 1) == 0.0
    with pytest.raises(yimage.YOutOfRangeException):
        cal.AddToImageSeries(1000, 0.0, img)
    with pytest.raises(yimage.YOutOfRangeException):
        cal.GetGraf(0, 0, -1, 0)
    with pytest.raises(yimage.YOutOfRangeException):
        cal.GetHisto(0, 2)
    with pytest.raises(TypeError):
        cal.AddToImageSeries(0, 0.0, None)


def test_x_at_y_histogram_and_result_view():
    cal = yimage.YGantrexCalibration()
    result = cal.GetInvflectionImage()
    assert result.width() == 0
    xs = [100.0 + 10 * i for i in range(4)]
    for i, x in enumerate(xs):
        cal.AddToImageSeries(i, x, yimage.YImage(np.array([[10.0 * i, 3.0]], np.float32)))
    mask = yimage.YImage(np.array([[0, 1]], np.uint8))
    cal.XAtY(14.0, mask)
    # The view taken before the analysis shows its result.
    values = result.data()
    assert values[0, 0] == pytest.approx(np.interp(14.0, [0, 10, 20, 30], xs))
    assert values[0, 1] == 3.0  # masked: the first image's value
    assert [cal.GetHisto(k, 0) for k in range(4)] == xs
    assert sum(cal.GetHisto(k, 1) for k in range(4)) == 1
    owner = weakref.ref(cal)
    del cal
    gc.collect()
    assert owner() is not None  # the view keeps the calibration
    assert result.data()[0, 0] == values[0, 0]


def test_inflection_point():
    cal = yimage.YGantrexCalibration()
    for i in range(30):
        cal.AddToImageSeries(i, 100 + 10 * i, yimage.YImage(np.array([[10.0 * i, 7.0]])))
    cal.InvflectionPoint(145.0)
    assert cal.GetInvflectionImage().data()[0, 0] == 14.0
    copy = yimage.YGantrexCalibration(cal)
    cal.ClearImageSeries()
    assert copy.GetGraf(0, 0, 29, 0) == 390.0
    copy.InvflectionPoint(yInv=95.0)
    assert copy.GetInvflectionImage().data()[0, 0] == 9.0
    assert cal.GetInvflectionImage().data()[0, 0] == 14.0


def test_index_of_x_and_regression():
    cal = yimage.YGantrexCalibration()
    for i, x in enumerate([1.0, 2.0, 3.0]):
        cal.AddToImageSeries(i, x, yimage.YImage(np.array([[float(2 * i + 1)]])))
    assert cal.GetIndexOfX(2.4, 3) == (1, 2.0)
    assert cal.GetIndexOfX(x=2.6, lenArr=3) == (2, 3.0)
    assert cal.GetIndexOfX(5e6, 3) == (0, 1.0)
    assert cal.GetIndexOfX(2.0, 0) == (0, 0.0)
    with pytest.raises(yimage.YOutOfRangeException):
        cal.GetIndexOfX(2.0, 1001)

    # The histogram of an XAtY over pixels that reach the level at
    # different x: a line through its rows.
    cal.ClearImageSeries()
    pixels = np.arange(1, 41, dtype=np.float32).reshape(1, 40)
    for i in range(5):
        cal.AddToImageSeries(i, 10.0 * i, yimage.YImage(pixels * i))
    cal.XAtY(20.0, yimage.YImage(np.zeros((1, 40), np.uint8)))
    first, last, offset, slope = cal.LinearRegression(0, 5)
    rows = np.array([[cal.GetHisto(k, 0), cal.GetHisto(k, 1)] for k in range(5)])
    assert (first, last) == (rows[0, 0], rows[4, 0])
    fitted = np.polyfit(rows[:, 0], rows[:, 1], 1)
    assert slope == pytest.approx(fitted[0])
    assert offset == pytest.approx(fitted[1])
    assert cal.LinearRegression(**{"is": 2, "ie": 3})[2:] == (0.0, 0.0)
    with pytest.raises(yimage.YOutOfRangeException):
        cal.LinearRegression(3, 2)
    with pytest.raises(yimage.YOutOfRangeException):
        cal.LinearRegression(0, 1001)
    assert math.isfinite(offset)
