"""The overlay classes: kinds, colours cut to 8 bits, geometry, texts cut to
256 bytes, copies, and the argument errors of their forms."""
import numpy as np
import pytest

import yimage
from yimage import (YDrawingEllipse, YDrawingLine, YDrawingPixel, YDrawingPrimitive,
                    YDrawingString)

T = YDrawingPrimitive.Type

# (class, positional and keyword arguments, kind, alpha, {getter: value}) for
# every kind, by position and by keyword.
KINDS = [
    (YDrawingPixel, (1.5, 2.5, 255, 0, 0), {}, T.PIXEL, 255, {"x": 1.5, "y": 2.5}),
    (YDrawingPixel, (), dict(x=-3, y=1e300, red=1, green=2, blue=3, alpha=4), T.PIXEL, 4,
     {"x": -3.0, "y": 1e300}),
    (YDrawingLine, (0, 10, 5, 5, 0, 255, 0), {}, T.LINE, 255,
     {"xBegin": 0.0, "xEnd": 10.0, "yBegin": 5.0, "yEnd": 5.0}),
    (YDrawingLine, (1, 2), dict(yBegin=3, yEnd=4.5, red=1, green=2, blue=3), T.LINE, 255,
     {"xBegin": 1.0, "xEnd": 2.0, "yBegin": 3.0, "yEnd": 4.5}),
    (YDrawingEllipse, (50, 60, 7, -3, 0.25, 9, 9, 9, 0), {}, T.ELLIPSE, 0,
     {"x": 50.0, "y": 60.0, "rx": 7.0, "ry": -3.0, "rotation": 0.25}),
    (YDrawingString, (5, 6, "peak 1", 0, 0, 255), {}, T.STRING, 255,
     {"x": 5.0, "y": 6.0, "text": "peak 1"}),
    (YDrawingString, (), dict(x=1, y=2, text=b"\xff\xfe", red=0, green=0, blue=0), T.STRING, 255,
     {"text": b"\xff\xfe"}),
]


@pytest.mark.parametrize("cls, args, kwargs, kind, alpha, values", KINDS)
def test_constructors_kinds_and_copies(cls, args, kwargs, kind, alpha, values):
    p = cls(*args, **kwargs)
    assert isinstance(p, YDrawingPrimitive)
    assert p.type() == kind and type(p.type()) is T and getattr(YDrawingPrimitive, kind.name) == kind
    assert getattr(cls, kind.name) == kind  # members are class attributes of every kind
    for name, value in values.items():
        got = getattr(p, name)()
        assert got == value and type(got) is type(value), name
    assert p.alpha() == alpha
    copy = cls(p)
    assert copy.type() == kind and copy is not p
    for name, value in values.items():
        assert getattr(copy, name)() == value


def test_enumeration():
    assert [(m.name, int(m)) for m in (T.PIXEL, T.LINE, T.STRING, T.ELLIPSE)] == [
        ("PIXEL", 0), ("LINE", 1), ("STRING", 2), ("ELLIPSE", 3)]
    assert YDrawingPrimitive.PIXEL == T.PIXEL and YDrawingString.ELLIPSE == T.ELLIPSE
    for cls in (YDrawingPixel, YDrawingLine, YDrawingEllipse, YDrawingString):
        assert cls.__bases__ == (YDrawingPrimitive,)


@pytest.mark.parametrize("colour, stored", [
    ((256, -1, 300, 128), (0, 255, 44, 128)),
    ((0, 255, 511, -256), (0, 255, 255, 0)),
    ((True, False, 2**31 - 1, -2**31), (1, 0, 255, 0)),
])
def test_colour_components_keep_their_low_eight_bits(colour, stored):
    p = YDrawingPixel(0, 0, 1, 1, 1)
    assert p.setColor(*colour) is None
    assert (p.red(), p.green(), p.blue(), p.alpha()) == stored
    q = YDrawingLine(0, 0, 0, 0, *colour)
    assert (q.red(), q.green(), q.blue(), q.alpha()) == stored
    r = YDrawingPixel(0, 0, red=colour[0], green=colour[1], blue=colour[2])
    assert (r.red(), r.green(), r.blue(), r.alpha()) == stored[:3] + (255,)


def test_setters_store_values_unchanged():
    e = YDrawingEllipse(0, 0, 0, 0, 0, 0, 0, 0)
    for setter, getter, value in [("setX", "x", -1.25), ("setY", "y", float("inf")),
                                  ("setRx", "rx", -7), ("setRy", "ry", 1e-300),
                                  ("setRotation", "rotation", 720.5)]:
        assert getattr(e, setter)(value) is None
        assert getattr(e, getter)() == value
    e.setX(x=3)
    assert e.x() == 3.0
    line = YDrawingLine(0, 0, 0, 0, 0, 0, 0)
    line.setXBegin(1), line.setXEnd(x=2), line.setYBegin(3), line.setYEnd(y=4)
    assert (line.xBegin(), line.xEnd(), line.yBegin(), line.yEnd()) == (1, 2, 3, 4)
    s = YDrawingString(0, 0, "", 0, 0, 0)
    s.setX(8), s.setY(y=9), s.setText(text="über")
    assert (s.x(), s.y(), s.text()) == (8, 9, "über")


def test_copies_are_independent():
    e = YDrawingEllipse(1, 2, 3, 4, 5, 6, 7, 8, 9)
    c = YDrawingEllipse(e)
    e.setX(100), e.setColor(0, 0, 0, 0)
    assert (c.x(), c.red(), c.alpha()) == (1.0, 6, 9)
    s = YDrawingString(0, 0, "a", 1, 2, 3)
    t = YDrawingString(s)
    s.setText("b")
    assert t.text() == "a" and t.type() == T.STRING


@pytest.mark.parametrize("text, stored", [
    ("a" * 300, "a" * 256),
    ("a" * 255 + "é", ("a" * 255 + "é").encode()[:256]),  # the cut splits the two UTF-8 bytes
    ("x" * 254 + "é", "x" * 254 + "é"),
    (b"\x80abc", b"\x80abc"),
    ("before\0after", "before"),
    (b"", ""),
])
def test_texts_are_cut_to_256_bytes(text, stored):
    s = YDrawingString(0, 0, text, 0, 0, 0)
    assert s.text() == stored and type(s.text()) is type(stored)
    s.setText(text)
    assert s.text() == stored


@pytest.mark.parametrize("call", [
    lambda: YDrawingPrimitive(),
    lambda: YDrawingPixel(0, 0, 0, 0),                       # a colour missing
    lambda: YDrawingPixel(0, 0, 0, 0, 0, 0, 0),              # one too many
    lambda: YDrawingPixel("0", 0, 0, 0, 0),
    lambda: YDrawingPixel(0, 0, 1.5, 0, 0),                  # colours are ints
    lambda: YDrawingPixel(0, 0, 2**40, 0, 0),                # beyond 32 bits
    lambda: YDrawingPixel(0, 0, 0, 0, 0, colour=1),
    lambda: YDrawingPixel(0, 0, 0, 0, 0, x=1),               # given twice
    lambda: YDrawingPixel(YDrawingLine(0, 0, 0, 0, 0, 0, 0)),
    lambda: YDrawingPixel(None),
    lambda: YDrawingLine(None, 0, 0, 0, 0, 0, 0),
    lambda: YDrawingString(0, 0, None, 0, 0, 0),
    lambda: YDrawingString(0, 0, 5, 0, 0, 0),
    lambda: YDrawingString(YDrawingString(0, 0, "a", 0, 0, 0), 1),
    lambda: YDrawingPixel(0, 0, 0, 0, 0).setColor(1, 2, 3),  # alpha has no default here
    lambda: YDrawingPixel(0, 0, 0, 0, 0).setColor(1, 2, 3, None),
    lambda: YDrawingPixel(0, 0, 0, 0, 0).setX(None),
    lambda: YDrawingPixel(0, 0, 0, 0, 0).setX("1"),
    lambda: YDrawingString(0, 0, "", 0, 0, 0).setText(None),
])
def test_argument_errors(call):
    with pytest.raises(TypeError):
        call()


def test_argument_errors_show_the_signatures():
    with pytest.raises(TypeError, match=r"YDrawingEllipse\(x: float, y: float, rx: float"):
        YDrawingEllipse(0, 0, 0, 0, "r", 0, 0, 0)
    with pytest.raises(TypeError, match=r"setColor\(\)(.|\n)*red: int, green: int, blue: int, alpha: int\)"):
        YDrawingPixel(0, 0, 0, 0, 0).setColor(1, 2, 3, "a")
    assert YDrawingString.__doc__.splitlines()[1] == "YDrawingString(YDrawingString)"
    assert YDrawingLine.setXEnd.__doc__.strip() == "setXEnd(self, x: float)"
    assert YDrawingPrimitive.type.__doc__.strip() == "type(self) -> YDrawingPrimitive.Type"


def test_numpy_scalars_are_numbers():
    p = YDrawingPixel(np.float32(1.5), np.int64(2), np.uint8(255), np.int16(-1), 0)
    assert (p.x(), p.y(), p.red(), p.green()) == (1.5, 2.0, 255, 255)
    assert isinstance(yimage.YDrawingPixel(p), YDrawingPixel)
