"""YAbstractNeXusData, YNeXusData and YNeXusAttribute: values written from
Python (ints, floats, texts, lists, tuples, numpy arrays of every dtype) and
read back, values of every pixel type read from the XML form, refused values,
and the attributes of data sets."""
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import yimage
from yimage import YNeXusTree, YNeXusAttribute
from conftest import ARRAY_TYPES

DECLARATION = '<?xml version="1.0"?>'


def stored(tree, name="v"):
    """(type, typeBits, shape) of the value of /name, as the XML form tells."""
    doc = ET.fromstring("<doc>" + tree.toXml()[len(DECLARATION):] + "</doc>")
    element = doc.find(name)
    return element.get("type"), int(element.get("typeBits")), element.get("shape")


def node_in_new_tree():
    tree = YNeXusTree()
    return tree, tree.root().addDataset("v")


# value given -> (type, typeBits, shape) stored, value() read back
SCALARS = [
    (5, ("INT", 32, ""), 5),
    (True, ("INT", 32, ""), 1),
    (-2**31, ("INT", 32, ""), -2**31),
    (2**31 - 1, ("INT", 32, ""), 2**31 - 1),
    (np.int16(-7), ("INT", 32, ""), -7),
    (np.uint64(9), ("INT", 32, ""), 9),
    (0.1, ("FLOAT", 32, ""), 0.10000000149011612),
    (np.float64(2.5), ("FLOAT", 32, ""), 2.5),
    (np.float32(-0.5), ("FLOAT", 32, ""), -0.5),
    (float("inf"), ("FLOAT", 32, ""), float("inf")),
    (b"abc", ("CHAR", 32, ""), b"abc"),
    (b"", ("CHAR", 8, ""), b""),
    (b"ab\0cd", ("CHAR", 24, ""), b"ab"),
    ("\u00e4b", ("CHAR", 32, ""), "\u00e4b".encode()),
]


@pytest.mark.parametrize("given,kept,read", SCALARS)
def test_scalar_values(given, kept, read):
    tree, node = node_in_new_tree()
    assert node.setValue(given) is None
    assert stored(tree) == kept
    value = node.value()
    assert type(value) is type(read) and value == read
    array = node.numpy()
    assert isinstance(array, np.ndarray) and array.shape == ()
    if kept[0] == "CHAR":
        assert array.dtype == np.dtype(f"S{kept[1] // 8}") and array[()] == read
    else:
        assert array.dtype == {"INT": np.int32, "FLOAT": np.float32}[kept[0]] and array[()] == read


# list or tuple given -> (type, typeBits, shape) stored, value() as an array
LISTS = [
    ([1, 2, 3], ("INT", 32, "3"), np.array([1, 2, 3], np.int32)),
    ((True, -1), ("INT", 32, "2"), np.array([1, -1], np.int32)),
    ([1.5, np.float32(2)], ("FLOAT", 32, "2"), np.array([1.5, 2], np.float32)),
    ((0.1,), ("FLOAT", 32, "1"), np.array([0.1], np.float32)),
    ([b"a", b"abc"], ("CHAR", 32, "2"), np.array([b"a", b"abc"], "S4")),
    ([b"x\0y", "z"], ("CHAR", 16, "2"), np.array([b"x", b"z"], "S2")),
    ([b"", b""], ("CHAR", 8, "2"), np.array([b"", b""], "S1")),
]


class IntList(list):
    pass


@pytest.mark.parametrize("given,kept,read", LISTS + [(IntList([4]), ("INT", 32, "1"), np.array([4], np.int32))])
def test_list_values(given, kept, read):
    tree, node = node_in_new_tree()
    node.setValue(value=given)
    assert stored(tree) == kept
    for value in (node.value(), node.numpy()):
        assert value.dtype == read.dtype and value.shape == read.shape
        np.testing.assert_array_equal(value, read)


@pytest.mark.parametrize("empty", [[], ()])
def test_empty_list_stores_an_int_value_without_elements(empty):
    tree, node = node_in_new_tree()
    node.setValue(7)
    node.setValue(empty)
    assert stored(tree)[:2] == ("INT", 32)
    assert node.value() is None and node.numpy() is None


@pytest.mark.parametrize("dtype,pixel,expected", ARRAY_TYPES)
def test_arrays_of_every_dtype(dtype, pixel, expected):
    tree, node = node_in_new_tree()
    source = (np.arange(6) % 2 == 1) if dtype is np.bool_ else (np.arange(6) * 7 - 9).astype(dtype)
    if np.dtype(dtype).kind == "u":
        source = np.arange(6, dtype=dtype) * 40
    source = source.reshape(2, 3)
    node.setValue(source)
    kind = {"b": "BOOL", "i": "INT", "u": "UINT", "f": "FLOAT"}[np.dtype(expected).kind]
    assert stored(tree) == (kind, np.dtype(expected).itemsize * 8, "3 2")
    if kind == "BOOL":
        for read in (node.value, node.numpy):
            with pytest.raises(yimage.YRuntimeException) as error:
                read()
            assert str(error.value) == "Unknown numpy datatype"
        return
    for value in (node.value(), node.numpy()):
        assert value.dtype == expected and value.shape == (2, 3)
        np.testing.assert_array_equal(value, source.astype(expected))


@pytest.mark.parametrize("given,kept,read", [
    (np.array(2**40, np.int64), ("INT", 64, ""), 2**40),
    (np.array(-3, np.int8), ("INT", 8, ""), -3),
    (np.array(4294967295, np.uint32), ("UINT", 32, ""), 4294967295),
    (np.array(2**64 - 1, np.uint64), ("UINT", 64, ""), 2**64 - 1),
    (np.array(0.1, np.float64), ("FLOAT", 64, ""), 0.1),
    (np.array(b"xyz"), ("CHAR", 24, ""), b"xyz"),
    (np.array([b"x", b"yz"]), ("CHAR", 16, "2"), None),
    (np.zeros((0, 3), np.int16), ("INT", 32, ""), None),
    (np.arange(6, dtype=np.int32)[::2], ("INT", 32, "3"), None),
])
def test_other_arrays(given, kept, read):
    tree, node = node_in_new_tree()
    node.setValue(given)
    assert stored(tree) == kept
    value = node.value()
    if given.ndim == 0:
        assert type(value) is type(read) and value == read
    elif given.size == 0:
        assert value is None
    else:
        np.testing.assert_array_equal(value, given)


REFUSED = [None, {}, object(), 1j, [1, 2.5], [2.5, 1], [[1], [2]], [b"a", 1], [None], np.bool_(True),
           np.array([1j]), np.array(["u"]), np.array([None], dtype=object)]
WIDE = [2**31, -2**31 - 1, 2**40, np.int64(2**31), [1, 2**31], (2**63,)]


@pytest.mark.parametrize("given", REFUSED + WIDE)
def test_refused_values_leave_the_value_unchanged(given):
    tree, node = node_in_new_tree()
    node.setValue([1, 2])
    before = tree.toXml()
    with pytest.raises(TypeError) as error:
        node.setValue(given)
    assert "setValue(self, value: object)" in str(error.value)
    assert "argument 1 has unexpected type" in str(error.value)
    if any(given is w for w in WIDE):
        assert "outside the signed 32-bit range" in str(error.value)
    assert tree.toXml() == before
    with pytest.raises(TypeError):
        node.setValue()


# XML type, typeBits, value text -> value() of the scalar, dtype of a 3-element array
EVERY_PIXEL_TYPE = [
    ("INT", 8, "-128", -128, np.int8),
    ("INT", 16, "-300", -300, np.int16),
    ("INT", 32, "-70000", -70000, np.int32),
    ("INT", 64, "-1099511627776", -2**40, np.int64),
    ("UINT", 8, "255", 255, np.uint8),
    ("UINT", 16, "65535", 65535, np.uint16),
    ("UINT", 32, "4294967295", 4294967295, np.uint32),
    ("UINT", 64, "18446744073709551615", 2**64 - 1, np.uint64),
    ("FLOAT", 32, "0.1", 0.10000000149011612, np.float32),
    ("FLOAT", 64, "0.1", 0.1, np.float64),
    ("BOOL", 8, "1", True, None),
    ("BOOL", 8, "0", False, None),
]


@pytest.mark.parametrize("kind,bits,text,scalar,dtype", EVERY_PIXEL_TYPE)
def test_reading_every_pixel_type(kind, bits, text, scalar, dtype):
    tree = YNeXusTree()
    tree.fromXml(f'<s type="{kind}" typeBits="{bits}" value="{text}"/>'
                 f'<a type="{kind}" typeBits="{bits}" shape="3">{text} {text} 0</a>')
    value = tree.at("s").value()
    assert type(value) is type(scalar) and value == scalar
    if dtype is None:
        for read in (tree.at("a").value, tree.at("a").numpy, tree.at("s").numpy):
            with pytest.raises(yimage.YRuntimeException, match="^Unknown numpy datatype$"):
                read()
        return
    scalar_array = tree.at("s").numpy()
    assert scalar_array.shape == () and scalar_array.dtype == dtype and scalar_array[()] == scalar
    for array in (tree.at("a").value(), tree.at("a").numpy()):
        assert array.dtype == dtype
        assert array.tolist() == [scalar, scalar, 0]


def test_text_values_from_xml():
    tree = YNeXusTree()
    tree.fromXml('<s type="CHAR" typeBits="64" value="ab"/><l type="CHAR" shape="2"><entry>x</entry>'
                 '<entry>yzw</entry></l>')
    assert tree.at("s").value() == b"ab"
    assert tree.at("s").numpy().dtype == np.dtype("S3")  # the reader sizes texts by their length
    texts = tree.at("l").value()
    assert texts.dtype == np.dtype("S4") and texts.tolist() == [b"x", b"yzw"]


def test_values_are_copies():
    tree, node = node_in_new_tree()
    node.setValue([1, 2, 3])
    first = node.value()
    first[0] = 99  # a new array, writable, not the node's memory
    assert node.value().tolist() == [1, 2, 3]
    node.setValue([7, 8, 9])
    assert first.tolist() == [99, 2, 3]
    source = np.array([4, 5], np.int32)
    node.setValue(source)
    source[0] = 0
    assert node.value().tolist() == [4, 5]


def test_set_value_reaches_every_sharing_tree():
    first = YNeXusTree()
    node = first.root().addDataset("v")
    second = YNeXusTree(first)
    node.setValue(b"shared")
    assert second.toXml() == first.toXml() and 'value="shared"' in second.toXml()


def test_attributes_of_a_data_set():
    tree, data = node_in_new_tree()
    unit = data.addAttribute("unit")
    assert isinstance(unit, YNeXusAttribute) and unit.value() is None and unit.__ostrel__parent__ is data
    axes = data.addAttribute(name=b"axes")
    unit.setValue(b"mm")
    assert [a.name() for a in data.attributes()] == ["axes", "unit"]
    assert all(a.__ostrel__parent__ is data for a in data.attributes())
    assert data.attribute("unit") is unit and data.attribute(name="axes") is axes
    assert unit.parent() is data
    for name, exception, message in [("missing", yimage.YOutOfRangeException, "No child missing"),
                                     ("", yimage.YRuntimeException, "Empty path to child"),
                                     ("/", yimage.YOutOfRangeException, "No attribute /")]:
        with pytest.raises(exception) as error:
            data.attribute(name)
        assert str(error.value) == message
    for name in ("", "a/b"):
        with pytest.raises(yimage.YRuntimeException, match="^Invalid child name$"):
            data.addAttribute(name)
    with pytest.raises(yimage.YRuntimeException, match="^Empty path to child$"):
        data.eraseAttribute("")
    for method in ("attribute", "addAttribute", "eraseAttribute"):
        with pytest.raises(TypeError):
            getattr(data, method)(None)
    assert data.eraseAttribute("unit") is None
    assert [a.name() for a in data.attributes()] == ["axes"]
    before = tree.toXml()
    assert data.eraseAttribute(name="unit") is None
    assert tree.toXml() == before
