"""YNeXusNode and YNeXusGroup: names, kinds and parents, navigation in path
order, lookups and their errors, adding and erasing children, and the
node-return rule (one object per live node, the first keeper kept)."""
import gc

import pytest

import yimage
from yimage import YNeXusTree, YNeXusNode, YNeXusGroup, YNeXusData, YNeXusAttribute


@pytest.fixture
def tree():
    """/entry (group) with data sets b and a, subgroups g and g/h, data g/h/d,
    and an attribute on /entry and on the root."""
    t = YNeXusTree()
    entry = t.root().addSubGroup("entry")
    entry.addDataset("b")
    entry.addDataset("a")
    entry.addSubGroup("g").addSubGroup("h").addDataset("d")
    entry.addAttribute("unit")
    t.root().addAttribute("version")
    return t


def paths(nodes):
    return [n.path() for n in nodes]


def test_names_kinds_and_parents(tree):
    root = tree.root()
    assert (root.name(), root.path()) == ("/", "/")
    with pytest.raises(yimage.YOutOfRangeException) as error:
        root.parent()
    assert str(error.value) == "YNeXusNode: No parent of top level element"
    entry = tree.at("/entry")
    assert entry.parent() is root
    d = tree.at("/entry/g/h/d")
    assert (d.name(), d.path()) == ("d", "/entry/g/h/d")
    assert isinstance(d.parent(), YNeXusGroup) and d.parent().path() == "/entry/g/h"
    assert d.parent().__ostrel__parent__ is d
    unit = tree.at("/entry/unit")
    assert unit.parent() is entry
    for node, kind, value in [(entry, yimage.GROUP, 0), (d, yimage.DATA, 1), (unit, yimage.ATTRIBUTE, 2)]:
        assert node.type() == kind == getattr(YNeXusNode, kind.name) == value
        assert isinstance(node.type(), yimage.YNeXusType)
    assert (YNeXusNode.GROUP, YNeXusNode.DATA, YNeXusNode.ATTRIBUTE) == (0, 1, 2)
    assert type(YNeXusNode.GROUP) is int


def test_texts_of_a_node_are_its_name(tree):
    node = tree.at("/entry/g/h")
    for text in (str(node), repr(node), node.__unicode__(), format(node), format(node, ">20"), f"{node:x}"):
        assert text == "h"
    # A name that is not valid UTF-8 comes back as bytes.
    odd = tree.root().addSubGroup(b"\xff\xfe")
    assert odd.name() == b"\xff\xfe" and odd.path() == b"/\xff\xfe"
    assert tree.root().addSubGroup("\u00e4").name() == "\u00e4"


def test_listings_in_path_order(tree):
    entry = tree.at("entry")
    assert paths(entry.children()) == ["/entry/a", "/entry/b", "/entry/g"]
    assert paths(entry.children(True)) == ["/entry/a", "/entry/b", "/entry/g", "/entry/g/h", "/entry/g/h/d"]
    assert paths(entry.children(recursive=False)) == paths(entry.children())
    assert [type(n) for n in entry.children(True)] == [YNeXusData, YNeXusData, YNeXusGroup, YNeXusGroup,
                                                      YNeXusData]
    assert paths(entry.subGroups()) == ["/entry/g"]
    assert paths(entry.datasets()) == ["/entry/a", "/entry/b"]
    assert paths(entry.attributes()) == ["/entry/unit"]
    assert paths(tree.root().attributes()) == ["/version"]
    assert all(isinstance(n, YNeXusAttribute) for n in entry.attributes())
    # Attributes never appear among the children.
    assert "/version" not in paths(tree.root().children(True))
    assert "/entry/unit" not in paths(tree.root().children(True))
    for lst in (entry.children(), entry.subGroups(), entry.datasets(), entry.attributes()):
        assert all(n.__ostrel__parent__ is entry for n in lst)


def test_lookups(tree):
    entry = tree.at("entry")
    assert isinstance(entry.subGroup("g"), YNeXusGroup)
    assert isinstance(entry.dataset(name="a"), YNeXusData)
    assert isinstance(entry.attribute("unit"), YNeXusAttribute)
    assert isinstance(entry.childElement("g"), YNeXusGroup)
    assert isinstance(entry.childElement("unit"), YNeXusAttribute)
    # Names with slashes reach deeper; a leading slash makes the name absolute.
    assert entry.dataset("g/h/d") is tree.at("/entry/g/h/d")
    assert entry.subGroup("g/h").subGroup("/entry") is entry
    assert entry.childElement(b"/version").path() == "/version"

    out_of_range = [("subGroup", "x", "No child x"), ("subGroup", "a", "No subgroup a"),
                    ("dataset", "g", "No dataset g"), ("dataset", "unit", "No dataset unit"),
                    ("attribute", "a", "No attribute a"), ("attribute", "x", "No child x"),
                    ("childElement", "x", "No child x")]
    for method, name, message in out_of_range:
        with pytest.raises(yimage.YOutOfRangeException) as error:
            getattr(entry, method)(name)
        assert str(error.value) == message, (method, name)
    for method in ("subGroup", "dataset", "attribute", "childElement", "eraseChild"):
        with pytest.raises(yimage.YRuntimeException) as error:
            getattr(entry, method)("")
        assert str(error.value) == "Empty path to child", method
        for bad in (None, 1, ["a"]):
            with pytest.raises(TypeError):
                getattr(entry, method)(bad)


def test_adding_children(tree):
    entry = tree.at("entry")
    data = entry.addDataset("new")
    assert isinstance(data, YNeXusData) and data.value() is None and data.numpy() is None
    attribute = entry.addAttribute(name="flag")
    assert isinstance(attribute, YNeXusAttribute) and attribute.value() is None
    assert attribute in entry.attributes() and attribute not in entry.children(True)
    group = entry.addSubGroup("sub")
    assert isinstance(group, YNeXusGroup) and group.__ostrel__parent__ is entry
    assert tree.contains(data) and tree.contains(attribute) and tree.contains(group)
    for method in ("addSubGroup", "addDataset", "addAttribute"):
        for name in ("", "a/b", "/a"):
            with pytest.raises(yimage.YRuntimeException) as error:
                getattr(entry, method)(name)
            assert str(error.value) == "Invalid child name", (method, name)
        with pytest.raises(TypeError):
            getattr(entry, method)(None)
    # Adding under a taken name replaces the node; the nodes below it stay.
    replaced = entry.addDataset("g")
    assert isinstance(tree.at("/entry/g"), YNeXusData) and tree.at("/entry/g") is replaced
    assert isinstance(tree.at("/entry/g/h/d"), YNeXusData)


def test_erasing_children(tree):
    entry = tree.at("entry")
    before = tree.toXml()
    assert entry.eraseChild("missing") is None and entry.eraseChild("g/missing") is None
    assert tree.toXml() == before
    assert entry.eraseChild(name="g") is None
    assert paths(tree.root().children(True)) == ["/entry", "/entry/a", "/entry/b"]
    entry.eraseChild("/version")
    assert tree.root().attributes() == []
    # The node a call runs on and its ancestors cannot be erased through it.
    for name in ("/", "/entry", "//entry/"):
        with pytest.raises(yimage.YRuntimeException) as error:
            entry.eraseChild(name)
        assert str(error.value) == "Cannot erase this node or one of its ancestors: " + name
    assert tree.contains(entry) and entry.path() == "/entry"


def test_one_object_per_node_and_first_keeper(tree):
    entry = tree.at("entry")
    g = entry.subGroup("g")
    assert g.__ostrel__parent__ is entry
    again = [entry.childElement("g"), entry.children()[2], entry.subGroups()[0], tree.at("/entry/g"),
             tree.newPath("/entry/g", yimage.GROUP), g.subGroup("h").parent()]
    assert all(x is g for x in again)
    assert g.__ostrel__parent__ is entry
    # Once the object is gone, the next one has the caller as keeper.
    del g, again
    gc.collect()
    fresh = tree.at("/entry/g")
    assert fresh.__ostrel__parent__ is tree


def test_keepers_hold_the_tree_alive():
    group = YNeXusTree().root().addSubGroup("a").addSubGroup("b")
    data = group.addDataset("d")
    gc.collect()
    data.setValue(3)
    assert data.path() == "/a/b/d" and group.dataset("d").value() == 3
    keepers = []
    obj = data
    while hasattr(obj, "__ostrel__parent__"):
        obj = obj.__ostrel__parent__
        keepers.append(type(obj).__name__)
    assert keepers == ["YNeXusGroup", "YNeXusGroup", "YNeXusGroup", "YNeXusTree"]


def test_node_classes_cannot_be_made_by_scripts():
    for cls in (YNeXusNode, YNeXusGroup, yimage.YAbstractNeXusData, YNeXusData, YNeXusAttribute):
        with pytest.raises(TypeError):
            cls()
    assert issubclass(YNeXusGroup, YNeXusNode) and issubclass(yimage.YAbstractNeXusData, YNeXusNode)
    assert issubclass(YNeXusData, yimage.YAbstractNeXusData)
    assert issubclass(YNeXusAttribute, yimage.YAbstractNeXusData)
