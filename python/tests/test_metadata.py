"""YImageOptionalData, YImageModule and YRect: values round-trip, views keep
their owners alive, copies are independent."""
import gc
import weakref

import numpy as np
import pytest

import yimage
from yimage import YImage, YImageModule, YImageOptionalData, YRect

FLOAT_FIELDS = ["beam_center_x", "beam_center_y", "beam_flux", "count_time", "detector_distance",
                "filter_transmission", "frame_time", "polarisation", "rotation_angle", "rotation_angle_step",
                "sensor_thickness", "threshold_energy", "wavelength", "x_pixel_size", "y_pixel_size"]
INT_FIELDS = ["bit_depth_readout", "mode_register", "number_of_excluded_pixels", "saturation_value"]
TEXT_FIELDS = ["countrate_correction_bunch_mode", "data_collection_date", "description", "detector_number",
               "gain_setting", "sensor_material"]
BUFFER_FIELDS = [("imageDescription", "setImageDescription"), ("rawHeader", "setRawHeader")]


def accessors(name):
    return name, "set_" + name


ALL = [accessors(f) for f in FLOAT_FIELDS + INT_FIELDS + TEXT_FIELDS] + BUFFER_FIELDS


def test_a_new_record_holds_nothing():
    md = YImageOptionalData()
    for getter, _ in ALL + [("modules", None), ("pixel_mask", None)]:
        assert getattr(md, getter)() is None, getter
    assert md.neXusIndex() == 0


@pytest.mark.parametrize("field", FLOAT_FIELDS)
def test_float_fields_hold_single_precision(field):
    md = YImageOptionalData()
    getter, setter = getattr(md, field), getattr(md, "set_" + field)
    for value, expected in ((0.1, 0.10000000149011612), (7.5e-05, 7.500000356230885e-05), (3, 3.0),
                            (np.float32(2.5), 2.5), (np.int16(-4), -4.0), (True, 1.0)):
        setter(value)
        assert getter() == expected and type(getter()) is float
    setter(val=None)
    assert getter() is None
    setter(None)  # clearing a cleared field changes nothing
    for bad in ("1.0", [1.0], 2**40):
        with pytest.raises(TypeError):
            setter(bad)
    with pytest.raises(TypeError):
        setter(value=2.0)


@pytest.mark.parametrize("field", INT_FIELDS)
def test_int_fields_truncate_floats(field):
    md = YImageOptionalData()
    getter, setter = getattr(md, field), getattr(md, "set_" + field)
    for value, expected in ((2.9, 2), (-2.9, -2), (True, 1), (np.uint8(200), 200), (123456789, 123456789)):
        setter(value)
        assert getter() == expected and type(getter()) is int
    setter(2**31 - 1)
    assert getter() == 2**31 - 1
    for bad in (2**40, 1e20, float("nan"), "3"):
        with pytest.raises(TypeError):
            setter(bad)
    assert getter() == 2**31 - 1  # a refused value changes nothing


@pytest.mark.parametrize("getter, setter", [accessors(f) for f in TEXT_FIELDS] + BUFFER_FIELDS)
def test_text_fields(getter, setter):
    md = YImageOptionalData()
    get, put = getattr(md, getter), getattr(md, setter)
    put("Pilatus ümlaut")
    assert get() == "Pilatus ümlaut"
    put(b"cut\0here")
    assert get() == "cut"
    put(b"\xff\xfe")
    assert get() == b"\xff\xfe"  # not UTF-8: the bytes themselves
    put(None)
    assert get() is None
    with pytest.raises(TypeError):
        put(5)


def test_empty_text():
    md = YImageOptionalData()
    md.set_description("")
    assert md.description() == ""
    md.setRawHeader("")
    md.setImageDescription(b"")
    assert md.rawHeader() is None and md.imageDescription() is None


def test_docstrings_and_keywords():
    assert YImageOptionalData.y_pixel_size.__doc__ == "y_pixel_size(self) -> object"
    assert YImageOptionalData.set_y_pixel_size.__doc__ == "set_y_pixel_size(self, val: object)"
    assert YImageOptionalData.neXusIndex.__doc__ == "neXusIndex(self) -> int"
    assert YImageOptionalData.set_pixel_mask.__doc__ == "set_pixel_mask(self, pixel_mask: object)"
    assert YImageOptionalData.__doc__ == "YImageOptionalData()\nYImageOptionalData(YImageOptionalData)"
    md = YImageOptionalData()
    md.setNeXusIndex(index=7)
    assert md.neXusIndex() == 7
    with pytest.raises(TypeError):
        md.count_time(val=1)
    with pytest.raises(TypeError):
        YImageOptionalData(None)


def test_copies_are_independent():
    md = YImageOptionalData()
    md.set_count_time(0.5)
    md.setNeXusIndex(3)
    md.set_rotation_angle(10.0)
    copy = YImageOptionalData(md)
    copy.set_count_time(1.0)
    assert md.count_time() == 0.5
    assert copy.neXusIndex() == 3 and copy.rotation_angle() == 10.0


def test_pixel_mask_round_trip():
    md = YImageOptionalData()
    md.set_pixel_mask(YImage(np.array([[0.0, 1.0], [1.0, 0.0]], np.float32)))
    mask = md.pixel_mask()
    assert mask.dataType() == "uint32"
    np.testing.assert_array_equal(mask.data(), [[0, 1], [1, 0]])
    mask[0, 0] = 5
    assert md.pixel_mask()[0, 0] == 0
    with pytest.raises(yimage.YRuntimeException, match="^pixel_mask neither YImage nor None$"):
        md.set_pixel_mask(3)
    assert md.pixel_mask() is not None
    md.set_pixel_mask(pixel_mask=None)
    assert md.pixel_mask() is None


def test_image_metadata_is_a_live_view_that_keeps_its_image():
    img = YImage(4, 4, 1)
    md = img.optionalData()
    assert img.optionalData() is md
    assert getattr(md, "__ostrel__parent__") is img
    md.set_count_time(0.25)
    assert img.optionalData().count_time() == 0.25
    assert YImage(img).optionalData().count_time() == 0.25
    ref = weakref.ref(img)
    del img
    gc.collect()
    assert ref() is not None  # the view keeps the image alive
    md.set_frame_time(1.0)
    assert md.frame_time() == 1.0 and ref().optionalData().frame_time() == 1.0
    del md
    gc.collect()
    assert ref() is None


def test_set_optional_data_copies():
    a, b = YImage(2, 2), YImage(2, 2)
    b.optionalData().set_description("b")
    a.setOptionalData(b.optionalData())
    b.optionalData().set_description("changed")
    assert a.optionalData().description() == "b"
    a.setOptionalData(optionalData=a.optionalData())
    assert a.optionalData().description() == "b"
    own = YImageOptionalData()
    own.set_count_time(2.0)
    a.setOptionalData(own)
    assert a.optionalData().count_time() == 2.0 and a.optionalData().description() is None
    for bad in (None, YImage(1, 1)):
        with pytest.raises(TypeError):
            a.setOptionalData(bad)


def test_modules_round_trip_and_outlive_their_image():
    img = YImage(100, 60, 0)
    module = YImageModule(YRect(10, 20, 50, 30), [YRect(0, 0, 25, 30), YRect(25, 0, 25, 30)], 7)
    module.setVrf(1.5)
    img.optionalData().set_modules([module, YImageModule(YRect(60, 0, 40, 60), [])])
    modules = img.optionalData().modules()
    assert [m.moduleNumber() for m in modules] == [0, 1]
    first = modules[0]
    assert first.geometry() == YRect(10, 20, 50, 30) and first.numberOfChips() == 2
    assert first.absoluteChipGeometry(1) == YRect(35, 20, 25, 30)
    assert first.vrf() == 1.5 and first.dacName(0) == "vrfp"
    copy = YImageModule(first)
    del img, modules, first
    gc.collect()
    copy.load_countrate_correction_lookup_table()  # reads through its record, which is still alive
    assert copy.numberOfChips() == 2
    md = YImageOptionalData()
    md.set_modules(None)
    assert md.modules() is None
    md.set_modules([])
    assert md.modules() is None
    for bad in ((module,), [module, None], [YRect()]):
        with pytest.raises(TypeError):
            md.set_modules(bad)


def test_module_class():
    m = YImageModule(YRect(0, 0, 487, 195), [], 3)
    assert (m.numberOfChips(), m.numberOfDACs(), m.vrf(), m.moduleNumber()) == (0, 0, 0.0, 3)
    assert YImageModule(YRect(), []).moduleNumber() == -1
    with pytest.raises(yimage.YOutOfRangeException, match="^Attempt to access a chip that is out of range$"):
        m.chip(0)
    m.setVrf(1.5)
    m.setVrf(vrf=2.0)
    assert (m.numberOfDACs(), m.dacName(0), m.dacValue(0)) == (1, "vrfp", 2.0)
    for i in (-1, 1):
        with pytest.raises(yimage.YOutOfRangeException, match="^Attempt to access a DAC that is out of range$"):
            m.dacValue(i)
    chip = YImageModule(YRect(100, 200, 300, 300), [YRect(10, 20, 256, 256)])
    assert (chip.chip(0).left(), chip.chip(0).top()) == (10, 20)
    assert (chip.absoluteChipGeometry(0).left(), chip.absoluteChipGeometry(0).top()) == (110, 220)
    chip.move(5, -5)
    assert chip.chip(0) == YRect(10, 20, 256, 256) and chip.absoluteChipGeometry(0).left() == 115
    g = chip.geometry()
    g.setLeft(0)
    assert chip.geometry().left() == 105
    YImageModule(YRect(), [YRect()] * 16)
    with pytest.raises(yimage.YOutOfRangeException):
        YImageModule(YRect(), [YRect()] * 17)
    copy = YImageModule(m)
    copy.setModuleNumber(9)
    assert m.moduleNumber() == 3
    m.load_countrate_correction_lookup_table()
    for args in ((), (YRect(), (YRect(),)), (YRect(), [None]), (None, [])):
        with pytest.raises(TypeError):
            YImageModule(*args)


def test_rect():
    r = YRect(2, 3, 10, 20)
    assert (r.left(), r.top(), r.width(), r.height(), r.right(), r.bottom()) == (2, 3, 10, 20, 12, 23)
    assert YRect(top=3, left=2, height=20, width=10) == r
    assert (YRect().right(), YRect().bottom()) == (0, 0)
    r.setRight(5)
    assert (r.left(), r.width(), r.right()) == (-5, 10, 5)
    r.setBottom(0)
    assert (r.top(), r.bottom()) == (-20, 0)
    r.setLeft(7)
    assert r.right() == 17
    r.setWidth(4)
    assert r.right() == 11
    r.move(-2, 5)
    assert (r.left(), r.top(), r.width(), r.height()) == (5, -15, 4, 20)
    assert YRect(-1, -1, -5, 0).right() == -6
    assert YRect(1, 2, 3, 4) == YRect(1, 2, 3, 4) and not YRect(1, 2, 3, 4) != YRect(1, 2, 3, 4)
    for other in (YRect(0, 2, 3, 4), YRect(1, 0, 3, 4), YRect(1, 2, 0, 4), YRect(1, 2, 3, 0)):
        assert YRect(1, 2, 3, 4) != other and not YRect(1, 2, 3, 4) == other
    assert (YRect() == 0) is False and (YRect() != "x") is True
    copy = YRect(r)
    copy.setTop(0)
    assert r.top() == -15
    with pytest.raises(TypeError):
        YRect(None)
    with pytest.raises(TypeError):
        YRect(1, 2, 3, 2**40)
    assert YRect.__doc__ == "YRect()\nYRect(left: int, top: int, width: int, height: int)\nYRect(rect: YRect)"
    assert YRect.setRight.__doc__ == "setRight(self, x: int)"
