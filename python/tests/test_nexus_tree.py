"""YNeXusTree: construction, root/at/newPath/contains, the XML form compared
with a tree built by the library's own calls and read back by xml.etree, and
the sharing of node sets between trees."""
import pathlib
import subprocess
import xml.etree.ElementTree as ET

import pytest

import yimage
from yimage import YNeXusTree, YNeXusGroup, YNeXusData, YNeXusAttribute, YNeXusNode

DECLARATION = '<?xml version="1.0"?>'


def helper_path():
    build = pathlib.Path(yimage.__file__).resolve().parent.parent
    path = build / "corelib" / "tests" / "halvren_nexus_fill_helper"
    assert path.is_file(), f"{path} is missing: build the target halvren_nexus_fill_helper"
    return path


def library_xml(commands):
    """The XML text of a tree filled by the library's own calls."""
    run = subprocess.run([str(helper_path())], input="\n".join(commands).encode(), capture_output=True,
                         timeout=30)
    assert run.returncode == 0, run.stderr.decode()
    return run.stdout.decode()


def fill(tree, commands):
    """The same commands through the Python classes."""
    convert = {"int": int, "float": float, "text": lambda s: s.encode()}
    for line in commands:
        words = line.split(" ")
        op, path, rest = words[0], words[1], words[2:]
        if op == "group":
            node = tree.newPath(path, yimage.GROUP)
            assert isinstance(node, YNeXusGroup)
            continue
        if op == "erase":
            assert tree.root().eraseChild(path) is None
            continue
        if op == "data":
            node = tree.newPath(path, yimage.DATA)
        else:
            parent, name = path.rsplit("/", 1)
            node = tree.at(parent or "/").addAttribute(name)
        if rest:
            kind, values = rest[0], rest[1:]
            if kind in convert:
                node.setValue(convert[kind](values[0] if values else ""))
            else:
                node.setValue([convert[kind[:-1]](v) for v in values])


def elements(xml):
    """The top-level elements of a toXml text, parsed by xml.etree."""
    assert xml.startswith(DECLARATION)
    return list(ET.fromstring("<doc>" + xml[len(DECLARATION):] + "</doc>"))


COMMANDS = [
    "group /entry/instrument/detector",
    "data /entry/instrument/detector/count_time float 0.1",
    "attr /entry/instrument/detector/count_time/unit text s",
    "data /entry/instrument/detector/nimages int -7",
    "data /entry/instrument/detector/description text Brenk&<9M>",
    "data /entry/instrument/detector/flat floats 1.5 -2 1e-07",
    "data /entry/instrument/detector/modules ints 0 1 2147483647 -2147483648",
    "data /entry/instrument/detector/names texts a bcd",
    "attr /entry/instrument/detector/names/axes texts x yz",
    "data /entry/instrument/detector/empty",
    "data /entry/instrument/detector/nothing ints",
    "data /entry/sample/name text",
    "attr /entry/sample/kind int 3",
    "attr /version text 1.0",
    "group /a",
    "data /a/b int 1",
    "erase /a/b",
    "data /entry/instrument/detector/replaced int 1",
    "data /entry/instrument/detector/replaced text two",
]


def test_to_xml_is_the_library_text_of_the_same_tree():
    tree = YNeXusTree()
    fill(tree, COMMANDS)
    assert tree.toXml() == library_xml(COMMANDS)


def test_to_xml_read_by_xml_etree():
    tree = YNeXusTree()
    fill(tree, COMMANDS)
    top = elements(tree.toXml())
    # Groups and data sets first, in path order; the root's attributes last.
    assert [(e.tag, e.get("type")) for e in top] == [("a", "GROUP"), ("entry", "GROUP"), ("version", "CHAR")]
    assert top[2].get("attribute") == "true" and top[2].get("value") == "1.0"
    detector = top[1].find("instrument/detector")
    count_time = detector.find("count_time")
    assert (count_time.get("type"), count_time.get("typeBits"), count_time.get("shape")) == ("FLOAT", "32", "")
    assert float(count_time.get("value")) == pytest.approx(0.1)
    assert count_time.find("unit").get("value") == "s"
    assert detector.find("description").get("value") == "Brenk&<9M>"
    modules = detector.find("modules")
    assert (modules.get("shape"), [int(v) for v in modules.text.split()]) == ("4", [0, 1, 2**31 - 1, -2**31])
    names = detector.find("names")
    assert (names.get("typeBits"), [e.text for e in names.findall("entry")]) == ("32", ["a", "bcd"])
    assert detector.find("replaced").get("value") == "two"
    assert detector.find("empty").get("type") == "NONE"
    assert list(top[0]) == []


def test_empty_tree():
    tree = YNeXusTree()
    root = tree.root()
    assert isinstance(root, YNeXusGroup)
    assert (root.name(), root.path()) == ("/", "/")
    assert root.children(True) == [] and root.attributes() == []
    assert tree.contains(root) and not tree.contains(None)
    assert tree.toXml() == DECLARATION


def test_constructor_forms():
    first = YNeXusTree()
    first.newPath("entry", yimage.GROUP)
    for copy in (YNeXusTree(first), YNeXusTree(other=first)):
        assert copy.toXml() == first.toXml()
    for args, kwargs in [((None,), {}), ((5,), {}), ((first, first), {}), ((), {"tree": first}),
                         ((first,), {"other": first}), ((), {"other": None})]:
        with pytest.raises(TypeError) as error:
            YNeXusTree(*args, **kwargs)
        assert "YNeXusTree()\nYNeXusTree(other: YNeXusTree)" in str(error.value)


def test_at_resolves_paths_and_keeps_identity():
    tree = YNeXusTree()
    made = tree.newPath("/entry/data/frames", yimage.DATA)
    entry = tree.at("entry")
    assert entry is tree.at("/entry") and entry is tree.at("//entry/") and entry is tree.at(path=b"entry")
    assert isinstance(entry, YNeXusGroup)
    assert tree.at("entry/data/frames") is made
    assert entry.__ostrel__parent__ is tree
    with pytest.raises(yimage.YOutOfRangeException) as error:
        tree.at("/entry/missing")
    assert str(error.value) == "Path /entry/missing does not exist"
    with pytest.raises(yimage.YRuntimeException) as error:
        tree.at("")
    assert str(error.value) == "Empty path to child"
    with pytest.raises(TypeError):
        tree.at(None)


def test_new_path():
    tree = YNeXusTree()
    detector = tree.newPath("/entry/instrument/detector", yimage.DATA)
    assert isinstance(detector, YNeXusData) and detector.value() is None
    assert isinstance(tree.at("/entry"), YNeXusGroup) and isinstance(tree.at("/entry/instrument"), YNeXusGroup)
    assert tree.newPath("/entry/instrument/detector", YNeXusNode.DATA) is detector
    assert tree.newPath(path="entry/instrument/detector", type=1) is detector
    assert isinstance(tree.newPath("/entry/unit", yimage.ATTRIBUTE), YNeXusAttribute)
    assert isinstance(tree.newPath("/entry/g", yimage.YNeXusType.GROUP), YNeXusGroup)

    mismatch = "YBasicNeXusNode::newPath(): type of path element is not consistent with existing path"
    for path, kind in [("/entry/instrument", yimage.DATA), ("/entry/instrument/detector/x", yimage.GROUP),
                       ("/entry/instrument/detector/x/y", yimage.DATA), ("/entry/unit", yimage.DATA)]:
        with pytest.raises(yimage.YRuntimeException) as error:
            tree.newPath(path, kind)
        assert str(error.value) == mismatch, path

    # A bad kind for the missing last element: the groups on the way stay.
    with pytest.raises(yimage.YRuntimeException) as error:
        tree.newPath("/made/on/the/way", 7)
    assert str(error.value) == "YNeXusNode: type argument must be GROUP, DATASET or ATTRIBUTE"
    assert isinstance(tree.at("/made/on/the"), YNeXusGroup)
    # An existing last element is returned whatever the kind given is not.
    assert tree.newPath("/made", 0) is tree.at("/made")

    # A path that names no element below the root.
    before = tree.toXml()
    for path in ["/", "///"]:
        for kind in (yimage.GROUP, yimage.DATA):
            with pytest.raises(yimage.YRuntimeException) as error:
                tree.newPath(path, kind)
            assert str(error.value) == f"YNeXusTree::newPath(): the path {path} names no element below the root"
    with pytest.raises(yimage.YRuntimeException) as error:
        tree.newPath("", yimage.GROUP)
    assert str(error.value) == "Empty path to child"
    assert tree.toXml() == before

    for args in [("/x", None), ("/x", "GROUP"), ("/x", 1.0), (None, 0), ("/x",)]:
        with pytest.raises(TypeError):
            tree.newPath(*args)


def test_contains_compares_node_identity():
    a, b = YNeXusTree(), YNeXusTree()
    node_a = a.newPath("/entry", yimage.GROUP)
    node_b = b.newPath("/entry", yimage.GROUP)
    assert a.contains(node_a) and a.contains(node=node_a)
    assert not a.contains(node_b) and not b.contains(node_a)
    attribute = a.newPath("/entry/x", yimage.ATTRIBUTE)
    assert a.contains(attribute)
    with pytest.raises(TypeError):
        a.contains("/entry")


def test_sharing_step_by_step():
    first = YNeXusTree()
    root1 = first.root()
    second = YNeXusTree(first)
    # While shared, a change through a node object reaches both trees, and
    # both contain the nodes; toXml and contains do not unshare.
    root1.addSubGroup("both")
    assert first.toXml() == second.toXml() and "both" in second.toXml()
    assert second.contains(root1) and second.contains(root1.subGroup("both"))

    # root on the second tree gives it a copy of its own.
    root2 = second.root()
    assert root2 is not root1 and not first.contains(root2)
    root2.addSubGroup("second")
    assert "second" not in first.toXml()
    assert first.contains(root1) and not second.contains(root1)
    # No longer shared: the first tree keeps its nodes.
    assert first.root() is root1
    root1.addSubGroup("first")
    assert "first" not in second.toXml()


def test_unsharing_leaves_earlier_objects_with_the_other_trees():
    first = YNeXusTree()
    data = first.newPath("/entry/data", yimage.DATA)
    second = YNeXusTree(first)
    # at unshares the first tree: the object fetched before now refers to the
    # nodes the second tree owns alone.
    assert first.at("/entry/data") is not data
    assert second.contains(data) and not first.contains(data)
    data.setValue(5)
    assert second.at("/entry/data").value() == 5 and first.at("/entry/data").value() is None


def test_from_xml_round_trip_and_failures():
    source = YNeXusTree()
    # Values without elements are left out: NONE is not read back (below),
    # and an empty INT value comes back as the scalar 0.
    fill(source, [c for c in COMMANDS if not c.endswith(("/empty", "/nothing ints"))])
    target = YNeXusTree()
    old = target.newPath("/old", yimage.GROUP)
    assert target.fromXml(source.toXml()) is None
    assert target.toXml() == source.toXml()
    assert [(n.path(), n.type()) for n in target.root().children(True)] == \
        [(n.path(), n.type()) for n in source.root().children(True)]
    assert isinstance(target.at("/version"), YNeXusAttribute)
    with pytest.raises(yimage.YRuntimeException):
        old.name()  # the old nodes went with the refill

    # Failures leave the tree as it was, with its node objects.
    kept = target.toXml()
    entry = target.at("/entry")
    cases = [
        ("<a><b></a>", "NeXus error: the text is not well-formed XML"),
        ("", "NeXus error: the text is not well-formed XML"),
        ('<g type="GROUP"/><d type="INT" value="1"><s type="GROUP"/></d>', "NeXus error: DATA must not have subgroup"),
        ('<a attribute="true" type="INT" value="1"><b type="INT"/></a>',
         "NeXus error: ATTRIBUTE must not have child elements"),
        ('<x type="COMPLEX"/>', "Unknown type COMPLEX"),
        # An empty value's type NONE is written but not read back.
        (library_xml(["data /e"]), "Unknown type NONE"),
    ]
    for text, message in cases:
        with pytest.raises(yimage.YRuntimeException) as error:
            target.fromXml(xmlString=text)
        assert str(error.value).startswith(message), text
        assert target.toXml() == kept and entry.path() == "/entry"
    with pytest.raises(TypeError):
        target.fromXml(None)


def test_from_xml_text_forms():
    tree = YNeXusTree()
    # bytes and str alike; entities processed, whitespace kept.
    tree.fromXml(b'<t type="CHAR" value="a &amp; b "/>')
    assert tree.at("t").value() == b"a & b "
    tree.fromXml('<t type="CHAR" value="\u00e4"/>')
    assert tree.at("t").value() == "\u00e4".encode()
    assert tree.toXml() == DECLARATION + '\n<t type="CHAR" dataType="CHAR" typeBits="24" shape="" value="\u00e4"/>\n'


def test_metadata_tree_is_a_view():
    image = yimage.YImage(4, 4)
    record = image.optionalData()
    tree = record.neXus()
    assert isinstance(tree, YNeXusTree) and tree.__ostrel__parent__ is record
    record.set_count_time(0.5)
    node = tree.at("/entry/instrument/detector/count_time")
    assert node.value() == 0.5
    node.setValue(0.25)
    assert record.count_time() == 0.25
