"""Node objects whose node has been freed (erased, replaced, refilled, left to
a tree that was then released, replaced through image metadata) raise
yimage.YRuntimeException on every use; objects whose node lives stay valid."""
import gc
import random

import pytest

import yimage
from yimage import YNeXusTree, YNeXusGroup, YNeXusData

GONE = r"^YNeXusNode: the node .* no longer exists \(it was erased or replaced, or its tree was refilled or freed\)$"


def uses(node):
    """Every method of the node's class, called with fitting arguments."""
    calls = [node.name, node.path, node.type, node.parent, node.__unicode__, lambda: str(node),
             lambda: repr(node), lambda: format(node, "")]
    if isinstance(node, YNeXusGroup):
        calls += [node.subGroups, node.datasets, node.attributes, node.children, lambda: node.children(True),
                  lambda: node.subGroup("x"), lambda: node.dataset("x"), lambda: node.attribute("x"),
                  lambda: node.childElement("x"), lambda: node.addSubGroup("x"), lambda: node.addDataset("x"),
                  lambda: node.addAttribute("x"), lambda: node.eraseChild("x")]
    else:
        calls += [node.value, node.numpy, lambda: node.setValue(1), lambda: node.setValue([1.5]),
                  lambda: node.setValue(b"t")]
    if isinstance(node, YNeXusData):
        calls += [node.attributes, lambda: node.attribute("x"), lambda: node.addAttribute("x"),
                  lambda: node.eraseAttribute("x")]
    return calls


def assert_gone(node, *trees):
    for call in uses(node):
        with pytest.raises(yimage.YRuntimeException, match=GONE):
            call()
    for tree in trees:
        assert not tree.contains(node)


def assert_alive(node, tree=None):
    assert node.path() and node.name()
    if tree is not None:
        assert tree.contains(node)


def filled():
    tree = YNeXusTree()
    entry = tree.root().addSubGroup("entry")
    data = entry.addDataset("data")
    data.setValue([1, 2])
    unit = data.addAttribute("unit")
    unit.setValue(b"mm")
    sub = entry.addSubGroup("sub")
    sub.addDataset("x").setValue(1.5)
    return tree, {"root": tree.root(), "entry": entry, "data": data, "unit": unit, "sub": sub}


PATHS = {"root": "/", "entry": "/entry", "data": "/entry/data", "unit": "/entry/data/unit", "sub": "/entry/sub"}

# operation -> names of the objects it frees (the others stay valid)
CASES = [
    ("erase a group", lambda t, n: n["root"].eraseChild("entry"), {"entry", "data", "unit", "sub"}),
    ("erase through a deeper name", lambda t, n: n["entry"].eraseChild("data/unit"), {"unit"}),
    ("erase an attribute", lambda t, n: n["data"].eraseAttribute("unit"), {"unit"}),
    ("replace a data set", lambda t, n: n["entry"].addDataset("data"), {"data"}),
    ("replace a group by a data set", lambda t, n: n["entry"].addDataset("sub"), {"sub"}),
    ("replace an attribute", lambda t, n: n["data"].addAttribute("unit"), {"unit"}),
    ("refill from XML", lambda t, n: t.fromXml(t.toXml()), {"root", "entry", "data", "unit", "sub"}),
    ("failed refill", lambda t, n: pytest.raises(yimage.YRuntimeException, t.fromXml, "<a>"), set()),
    ("new paths and lookups", lambda t, n: (t.newPath("/entry/more/y", yimage.DATA), t.at("/entry/sub")), set()),
]


@pytest.mark.parametrize("operation,frees", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_operations_on_one_tree(operation, frees):
    tree, nodes = filled()
    operation(tree, nodes)
    for name, node in nodes.items():
        if name in frees:
            assert_gone(node, tree)
        else:
            assert_alive(node, tree)
    # Asked again, the path of a freed node gives a new object, never the old one.
    for name in frees:
        try:
            fresh = tree.at(PATHS[name])
        except yimage.YOutOfRangeException:
            continue
        assert fresh is not nodes[name] and tree.contains(fresh)


def test_replaced_node_path_gives_a_new_object():
    tree, nodes = filled()
    old = nodes["data"]
    new = nodes["entry"].addDataset("data")
    assert new is not old and tree.at("/entry/data") is new
    assert nodes["unit"].parent() is new  # the attribute below stays, now below the new node
    assert_gone(old, tree)


def test_unshared_objects_live_as_long_as_the_other_tree():
    tree, nodes = filled()
    other = YNeXusTree(tree)
    tree.root()  # the first tree takes a copy; the objects stay with the other tree
    for node in nodes.values():
        assert_alive(node, other)
        assert not tree.contains(node)
    nodes["data"].setValue(7)
    assert other.at("/entry/data").value() == 7
    del other
    gc.collect()
    for node in nodes.values():
        assert_gone(node, tree)
    assert tree.at("/entry/data").value().tolist() == [1, 2]


def test_tree_released_while_node_objects_live():
    node = YNeXusTree().root().addSubGroup("a").addDataset("d")
    node.setValue(3)
    # Cutting the keeper chain releases the tree and with it the nodes.
    chain = node.__ostrel__parent__
    del node.__ostrel__parent__
    assert chain.__ostrel__parent__.__ostrel__parent__ is not None
    del chain
    gc.collect()
    assert_gone(node)


def test_metadata_replaced_through_the_image():
    image = yimage.YImage(2, 2)
    image.optionalData().set_count_time(1.0)
    tree = image.optionalData().neXus()
    count_time = tree.at("/entry/instrument/detector/count_time")
    unit = count_time.attribute("unit")
    # The setter writes the value in place and replaces the unit attribute.
    image.optionalData().set_count_time(2.0)
    assert count_time.value() == 2.0
    assert_gone(unit, tree)
    assert count_time.attribute("unit").value() == b"s"
    # An absent value erases the node.
    image.optionalData().set_count_time(None)
    assert_gone(count_time, tree)
    # A new record for the image frees the old tree's nodes.
    image.optionalData().set_frame_time(0.5)
    frame_time = tree.at("/entry/instrument/detector/frame_time")
    root = tree.root()
    image.setOptionalData(yimage.YImageOptionalData())
    assert_gone(frame_time, tree)
    assert_gone(root, tree)
    assert tree.root().children() == []


def test_reused_addresses_never_give_stale_objects():
    tree = YNeXusTree()
    group = tree.root().addSubGroup("g")
    gone = []
    for i in range(50):
        old = group.addDataset("x")
        old.setValue(i)
        group.eraseChild("x")
        new = group.addDataset("x") if i % 2 else group.addSubGroup("x")
        assert new is not old and tree.at("/g/x") is new
        assert tree.contains(new) and not tree.contains(old)
        gone.append(old)
        group.eraseChild("x")
    for old in gone:
        assert_gone(old, tree)


@pytest.mark.parametrize("seed", [1, 2])
def test_random_operations_on_sharing_trees(seed):
    """Adds, erases, refills, copies and releases trees at random while node
    objects are held; every object works or raises the error above."""
    rng = random.Random(seed)
    names = ["a", "b", "c"]
    trees, held = [YNeXusTree()], []
    for _ in range(2000):
        op = rng.randrange(10)
        node = rng.choice(held) if held else None
        try:
            if op == 0 and len(trees) < 4:
                trees.append(YNeXusTree(rng.choice(trees)))
            elif op == 1 and len(trees) > 1:
                trees.pop(rng.randrange(len(trees)))
            elif op == 2:
                path = "/" + "/".join(rng.choice(names) for _ in range(rng.randint(1, 3)))
                held.append(rng.choice(trees).newPath(path, rng.randrange(3)))
            elif op == 3 and isinstance(node, YNeXusGroup):
                held.append(getattr(node, rng.choice(["addSubGroup", "addDataset", "addAttribute"]))(
                    rng.choice(names)))
                node.eraseChild(rng.choice(names))
            elif op == 4 and isinstance(node, YNeXusData):
                held.append(node.addAttribute(rng.choice(names)))
                node.eraseAttribute(rng.choice(names))
            elif op == 5 and isinstance(node, yimage.YAbstractNeXusData):
                node.setValue(rng.choice([1, 2.5, b"xy", [1, 2]]))
                node.value()
            elif op == 6:
                xml = rng.choice(trees).toXml()
                if "NONE" not in xml:
                    rng.choice(trees).fromXml(xml)
            elif op == 7 and node is not None:
                if not _alive(node):
                    assert not any(t.contains(node) for t in trees)
                held.extend(node.children(True) if isinstance(node, YNeXusGroup) else [node.parent()])
            elif op == 8 and len(held) > 30:
                del held[:rng.randrange(len(held))]
                gc.collect()
            elif op == 9:
                held.append(rng.choice(trees).root())
        except yimage.YRuntimeException as error:
            assert any(m in str(error) for m in ("no longer exists", "Cannot erase", "not consistent")), str(error)
        except yimage.YOutOfRangeException:
            pass
    # Objects whose tree was dropped may live on: their keepers hold the tree.
    for node in held:
        if not _alive(node):
            assert_gone(node, *trees)


def _alive(node):
    try:
        node.path()
        return True
    except yimage.YRuntimeException:
        return False
