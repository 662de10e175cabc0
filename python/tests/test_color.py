"""YContrast, YColorTable and YColorMap."""
import numpy as np
import pytest

import yimage
from yimage import YColorMap, YColorTable, YContrast, YImage, YRect
from conftest import random_frame


def noisy_frame(rng, level=400, shape=(200, 300)):
    return rng.poisson(level, shape).astype(np.uint32)


def test_contrast_levels(rng):
    img = YImage(noisy_frame(rng))
    low, high = YContrast()(img)
    assert isinstance(low, float) and isinstance(high, float)
    assert low < 400 < high
    assert YContrast()(img) == YContrast(6, 100000)(img) == YContrast()(img=img, mask=None)
    assert YContrast(2)(img)[1] < high  # a smaller factor narrows the range
    assert YContrast()(YImage()) == (0.0, 1.0)
    c = YContrast(3, 5)
    c.setParams(numberOfSamples=0)
    assert c(img) == (0.0, 1.0)
    c.setParams(a=3)
    assert c(img) != (0.0, 1.0)
    copy = YContrast(c)
    assert copy(img) == c(img)


def test_contrast_uses_the_metadata_mask(rng):
    array = noisy_frame(rng)
    array[:, :150] = 100000
    mask = np.zeros(array.shape, np.uint32)
    mask[:, :150] = 1
    img = YImage(array)
    by_argument = YContrast()(img, YImage(mask))
    img.optionalData().set_pixel_mask(YImage(mask))
    assert YContrast()(img) == by_argument
    assert by_argument[1] < 1000


def test_contrast_refuses_a_missing_image():
    with pytest.raises(TypeError):
        YContrast()(None)
    with pytest.raises(TypeError):
        YContrast()(YImage(2, 2), 5)


def test_built_in_tables_are_fresh_copies():
    a, b = YColorTable.grey(), YColorTable.grey()
    assert a is not b
    assert isinstance(YColorTable().heat(), YColorTable)
    for name in ("grey", "heat", "hdr", "rainbow"):
        assert getattr(YColorTable, name).__doc__ == name + "() -> YColorTable"
    YColorTable(a)


def test_rgb_maps_levels_through_the_table():
    img = YImage(np.array([[0, 50, 100, 200]], np.uint32))
    argb = YColorMap.rgb(img, 100.0, 0.0, 0.0, YColorTable.grey(), "ARGB")
    assert argb.dataType() == "uint32" and (argb.width(), argb.height()) == (4, 1)
    got = argb.data().ravel()
    # Background white, foreground and above black, in between grey.
    assert got[0] == 0xffffffff and got[2] == got[3] == 0xff000000
    assert 0xff000000 < got[1] < 0xffffffff
    rgba = YColorMap().rgb(img, 100, 0, 0, YColorTable.grey())  # default "RGBA", called on an instance
    np.testing.assert_array_equal(rgba.data(), ((got.astype(np.uint64) << 8) | (got >> 24)).astype(np.uint32)
                                  .reshape(1, 4) & 0xffffffff)
    lower = YColorMap.rgb(img, 100, 0, 0, YColorTable.grey(), format="argb")
    np.testing.assert_array_equal(lower.data(), argb.data())


def test_rgb_viewport_and_mask(rng):
    array = random_frame(rng, np.float32, (80, 120), low=0, high=100)
    img = YImage(array)
    full = YColorMap.rgb(img, 100.0, 0.0, 0.0, YColorTable.heat()).data()
    part = YColorMap.rgb(img, 100.0, 0.0, 0.0, YColorTable.heat(), viewport=YRect(10, 20, 100, 50))
    assert (part.width(), part.height()) == (100, 50)
    np.testing.assert_array_equal(part.data(), full[20:70, 10:110])
    mask = np.zeros(array.shape, np.uint32)
    mask[5, 7] = 1
    masked = YColorMap.rgb(img, 100.0, 0.0, 0.0, YColorTable.heat(), mask=YImage(mask)).data()
    assert masked[5, 7] != full[5, 7]
    assert (masked != full).sum() == 1


@pytest.mark.parametrize("viewport", [YRect(-1, 0, 10, 10), YRect(0, 0, 121, 10), YRect(0, 75, 10, 10),
                                      YRect(5, 5, -2, 3)])
def test_rgb_refuses_viewports_outside_the_image(viewport):
    img = YImage(120, 80, 0)
    with pytest.raises(yimage.YOutOfRangeException):
        YColorMap.rgb(img, 1.0, 0.0, 0.0, YColorTable.grey(), viewport=viewport)


def test_rgb_errors():
    img = YImage(4, 4, 1)
    with pytest.raises(yimage.YRuntimeException) as info:
        YColorMap.rgb(img, 1.0, 0.0, 0.0, YColorTable.grey(), "BGRA")
    assert str(info.value) == 'Format string "BGRA" unsupported'
    with pytest.raises(yimage.YBadParameterException):
        YColorMap.rgb(img, 1.0, 0.0, 0.0, YColorTable())
    with pytest.raises(yimage.YBadParameterException):
        YColorMap.legend(4, 4, 1.0, 0.0, 0.0, YColorTable())
    for args in ((None, 1.0, 0.0, 0.0, YColorTable.grey()), (img, 1.0, 0.0, 0.0, None),
                 (img, 1.0, 0.0, 0.0, YColorTable.grey(), None)):
        with pytest.raises(TypeError):
            YColorMap.rgb(*args)


def test_legend():
    image, ticks = YColorMap.legend(20, 256, 100, 0, 0, YColorTable.heat())
    assert (image.width(), image.height(), image.dataType()) == (20, 256, "uint32")
    assert ticks and all(type(k) is int and type(v) is float for k, v in ticks.items())
    assert list(ticks) == sorted(ticks)
    for bad in ((-1, 10), (10, -1)):
        with pytest.raises(yimage.YOutOfRangeException):
            YColorMap.legend(*bad, 100, 0, 0, YColorTable.grey())
    with pytest.raises(yimage.YRuntimeException, match='^Format string "x" unsupported$'):
        YColorMap.legend(2, 2, 1, 0, 0, YColorTable.grey(), "x")
