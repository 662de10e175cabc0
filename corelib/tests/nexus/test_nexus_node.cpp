// Node model, paths, navigation, creation, copies and removal (heap form).
#include <gtest/gtest.h>

#include <memory>

#include <halvren/YNeXusTree.h>
#include "YNeXusPath_p.h"
#include "nexus_support.h"

using namespace halvren;
using namespace halvren::nexus;
using namespace nexustest;
using Strings = std::vector<std::string>;

namespace {
// Given to newRoot and copyTree alike; std::allocator<char> holds no state, so one object serves
// every tree here.
const std::allocator<char> heap;

// A root that frees its tree at the end of the test.
struct Root {
    Root() : group(YNeXusGroup::newRoot(heap)) {}
    // Pointers and references taken from the tree end with the Root. Trees made by copyTree have
    // no Root, so the test that makes them calls eraseTree itself.
    ~Root() { YNeXusNode::eraseTree(*group); }
    YNeXusGroup& operator*() { return *group; }
    YNeXusGroup* operator->() { return group; }
    YNeXusGroup* group;
};
}  // namespace

// A leading slash in the name discards the base: "/a" with "/x//y/" gives "/x/y". Repeated and
// trailing slashes drop out, and a name of slashes alone is the root. The parts "." and ".." and
// control characters are kept as ordinary names, so nothing climbs to a parent.
TEST(NeXusPath, ConcatenatePath) {
    struct Case {
        const char* base;
        const char* name;
        const char* result;
    } cases[] = {
        {"/", "a", "/a"},          {"/a", "b/", "/a/b"},     {"/a", "b//c", "/a/b/c"},
        {"/a", "/x//y/", "/x/y"},  {"/a", "/", "/"},         {"/a", "//", "/"},
        {"/a/b", "..", "/a/b/.."}, {"/", "a/./b", "/a/./b"}, {"/a", "\x01/b", "/a/\x01/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::concatenatePath(c.base, c.name), c.result) << c.base << " + " << c.name;
    // An empty name is an error rather than another way to write the base path.
    EXPECT_EQ(messageOf<YRuntimeException>([] { detail::concatenatePath("/a", ""); }), "Empty path to child");
}

// isChildOf gives the number of levels between the two paths, and 0 when the first is not below
// the second. "/a-b" starts with the text "/a" but no slash follows it, so it is a sibling and
// gives 0; a path is not its own child either.
TEST(NeXusPath, DepthAndChildPath) {
    EXPECT_EQ(detail::isChildOf("/a/b", "/a"), 1);
    EXPECT_EQ(detail::isChildOf("/a/b/c", "/a"), 2);
    EXPECT_EQ(detail::isChildOf("/a", "/"), 1);
    EXPECT_EQ(detail::isChildOf("/a/b", "/"), 2);
    EXPECT_EQ(detail::isChildOf("/a-b", "/a"), 0);
    EXPECT_EQ(detail::isChildOf("/a", "/a"), 0);
    EXPECT_EQ(detail::isChildOf("", "/a"), 0);
    EXPECT_EQ(detail::strictChildPath("/", "x"), "/x");
    EXPECT_EQ(detail::strictChildPath("/a", "x"), "/a/x");
    // strictChildPath takes exactly one path element, unlike concatenatePath, which accepts "b/c"
    // and splits it.
    EXPECT_EQ(messageOf<YRuntimeException>([] { detail::strictChildPath("/a", "b/c"); }),
              "Invalid child name");
    EXPECT_EQ(messageOf<YRuntimeException>([] { detail::strictChildPath("/a", ""); }), "Invalid child name");
}

// size() counts the root itself, so a new tree has size 1. A walk likewise starts with the node it
// is called on, whereas children() leaves that node out.
TEST(NeXusNode, NewRoot) {
    Root root;
    EXPECT_EQ(root->size(), 1u);
    EXPECT_EQ(root->name(), "/");
    EXPECT_EQ(root->path(), "/");
    EXPECT_EQ(root->type(), GROUP);
    EXPECT_EQ(root->parent(), nullptr);
    EXPECT_TRUE(root->children(true).empty());
    EXPECT_TRUE(root->attributes().empty());
    EXPECT_EQ(walk(root->begin(), root->end()), Strings{"/"});
    const YNeXusGroup& croot = *root;
    EXPECT_EQ(walk(croot.begin(), croot.end()), Strings{"/"});
}

// Nodes come in byte order of their whole paths, not depth first. '-' (0x2d) and '.' (0x2e) sort
// before '/' (0x2f), so "/a-b" comes between "/a" and its child "/a/x". Attributes appear in
// attributes() but in neither children() nor the walk.
TEST(NeXusNode, ListingsAndWalkFollowByteOrder) {
    Root root;
    YNeXusGroup* a = root->addSubGroup("a");
    a->addDataset("x", datatypes::INT, 32);
    a->addAttribute("y", datatypes::INT, 32);
    root->addSubGroup("a-b");
    EXPECT_EQ(pathsOf(a->children(false)), Strings{"/a/x"});
    EXPECT_EQ(pathsOf(a->attributes()), Strings{"/a/y"});
    EXPECT_EQ(walk(a->begin(), a->end()), (Strings{"/a", "/a/x"}));
    EXPECT_EQ(walk(root->begin(), root->end()), (Strings{"/", "/a", "/a-b", "/a/x"}));
    EXPECT_EQ(root->size(), 5u);
    // size() is that of the whole tree whichever node is asked: "/", "/a", "/a-b", "/a/x" and
    // "/a/y" make 5.
    EXPECT_EQ(a->size(), 5u);

    // Here the order is "/a", "/a.b", "/a.b/c", "/a/d", "/a/d/e". The descendants of "/a" do not
    // follow it directly, so a listing that stopped at the first foreign path would miss both of
    // them.
    Root r2;
    YNeXusGroup* a2 = r2->addSubGroup("a");
    r2->addSubGroup("a.b")->addSubGroup("c");
    a2->addSubGroup("d")->addSubGroup("e");
    EXPECT_EQ(pathsOf(a2->children(true)), (Strings{"/a/d", "/a/d/e"}));
    EXPECT_EQ(pathsOf(r2->children(true)), (Strings{"/a", "/a.b", "/a.b/c", "/a/d", "/a/d/e"}));
    EXPECT_EQ(pathsOf(r2->children(false)), (Strings{"/a", "/a.b"}));
}

TEST(NeXusNode, GroupListingsByKind) {
    Root root;
    YNeXusGroup* g = root->addSubGroup("g");
    g->addSubGroup("a")->addDataset("d", datatypes::FLOAT, 64);
    g->addDataset("b", datatypes::INT, 32);
    g->addAttribute("c", datatypes::CHAR, 8);
    // "/g-x" and "/g-x/a" sort between "/g" and "/g/a", so they must be passed over in the
    // listings of g yet appear in those of the root.
    root->addSubGroup("g-x")->addSubGroup("a");
    EXPECT_EQ(pathsOf(g->children(false)), (Strings{"/g/a", "/g/b"}));
    EXPECT_EQ(pathsOf(g->children(true)), (Strings{"/g/a", "/g/a/d", "/g/b"}));
    EXPECT_EQ(pathsOf(g->subGroups(true)), Strings{"/g/a"});
    EXPECT_EQ(pathsOf(g->subGroups(false)), Strings{"/g/a"});
    // datasets() gives direct children only: "/g/a/d" is missing here although children(true)
    // lists it.
    EXPECT_EQ(pathsOf(g->datasets()), Strings{"/g/b"});
    EXPECT_EQ(pathsOf(g->attributes()), Strings{"/g/c"});
    EXPECT_EQ(pathsOf(root->subGroups(true)), (Strings{"/g", "/g-x", "/g-x/a", "/g/a"}));
    const YNeXusGroup& cg = *g;
    EXPECT_EQ(pathsOf(cg.children(true)), (Strings{"/g/a", "/g/a/d", "/g/b"}));
    EXPECT_EQ(pathsOf(cg.datasets()), Strings{"/g/b"});
}

TEST(NeXusNode, LookupsAndCasts) {
    Root root;
    YNeXusGroup* entry = root->addSubGroup("entry");
    YNeXusData* data = entry->addSubGroup("x")->addDataset("y", datatypes::INT, 32);
    // The lookups return references to the stored nodes, so addresses are compared: an equal path
    // on a copy would not be enough.
    EXPECT_EQ(&entry->childElement("x/y"), data);
    EXPECT_EQ(&entry->at("/entry/x/y"), data);
    EXPECT_EQ(&entry->at("x//y/"), data);
    // An absolute path starts at the root from whichever node it is asked, even from a data set.
    EXPECT_EQ(&data->at("/"), root.group);
    EXPECT_EQ(&entry->dataset("x/y"), data);
    EXPECT_EQ(data->name(), "y");
    EXPECT_EQ(entry->parent(), root.group);
    EXPECT_EQ(data->parent()->path(), "/entry/x");
    EXPECT_EQ(messageOf<YRuntimeException>([&] { entry->at(""); }), "Empty path to child");
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { entry->at("nope"); }), "Path nope does not exist");
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { entry->childElement("nope"); }), "No child nope");
    // "x" exists but is a group, so the message names the wanted kind, "No dataset x". The missing
    // "q" below gives "No child q" instead, although subGroup was asked.
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { entry->dataset("x"); }), "No dataset x");
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { entry->subGroup("q"); }), "No child q");
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { entry->attribute("x/y"); }), "No attribute x/y");
    EXPECT_EQ(messageOf<YRuntimeException>([&] { data->asGroup(); }), "Node is not of type GROUP");
    EXPECT_EQ(messageOf<YRuntimeException>([&] { entry->asData(); }), "Node is not of type DATA");
    EXPECT_EQ(messageOf<YRuntimeException>([&] { data->asAttribute(); }), "Node is not of type ATTRIBUTE");
    EXPECT_EQ(messageOf<YRuntimeException>([&] { entry->asAbstractData(); }),
              "Node cannot be casted to YAbstractNeXusData. Not of type DATA or ATTRIBUTE");
    EXPECT_EQ(&data->asAbstractData(), data);
}

// A path holds one node of whatever kind, so adding under a taken name replaces the node and
// leaves the count alone. A refused name must fail before the tree is touched, hence the size
// check after the two bad adds.
TEST(NeXusNode, SameNameReplacesAndBadNamesChangeNothing) {
    Root root;
    YNeXusGroup* g = root->addSubGroup("g");
    g->addAttribute("units", datatypes::CHAR, 8);
    EXPECT_EQ(messageOf<YRuntimeException>([&] { g->addAttribute("a/b", datatypes::INT, 32); }),
              "Invalid child name");
    EXPECT_EQ(messageOf<YRuntimeException>([&] { g->addSubGroup(""); }), "Invalid child name");
    EXPECT_EQ(root->size(), 3u);
    // A data set takes the attribute's place.
    YNeXusData* d = g->addDataset("units", datatypes::INT, 32);
    EXPECT_EQ(root->size(), 3u);
    EXPECT_EQ(&g->childElement("units"), d);
    EXPECT_TRUE(g->attributes().empty());
    // A group replaces a data set that has attributes; they now belong to it.
    d->addAttribute("scale", datatypes::FLOAT, 64);
    // The replacement frees the node d points to, so d must not be used after this. Only that one
    // node is exchanged: "/", "/g", "/g/units" and "/g/units/scale" make 4.
    YNeXusGroup* replaced = g->addSubGroup("units");
    EXPECT_EQ(pathsOf(replaced->attributes()), Strings{"/g/units/scale"});
    EXPECT_EQ(root->size(), 4u);
}

TEST(NeXusNode, AttributeIterators) {
    Root root;
    YNeXusGroup* g = root->addSubGroup("g");
    EXPECT_TRUE(g->attr_begin() == g->attr_end());
    // A default-constructed iterator equals the end of any node's attributes, as the end carries
    // no position in a particular tree.
    EXPECT_TRUE(YNeXusNode::const_attribute_iterator() == static_cast<const YNeXusGroup&>(*g).attr_end());
    g->addAttribute("b", datatypes::INT, 32);
    g->addAttribute("a", datatypes::INT, 32);
    g->addDataset("c", datatypes::INT, 32);
    // "a" comes first although "b" was added before it, again by byte order; the data set "c" is
    // skipped.
    auto it = g->attr_begin();
    auto old = it++;
    EXPECT_EQ(old->name(), "a");
    EXPECT_EQ((*it).name(), "b");
    YNeXusNode::const_attribute_iterator cit = it;
    EXPECT_EQ(cit->path(), "/g/b");
    ++it;
    EXPECT_TRUE(it == g->attr_end());
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { *it; }),
              "Error: Trying to dereference YBasicNeXusNode::attr_end()");
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { ++it; }),
              "Error: Trying to increment YBasicNeXusNode::attr_end()");
    // A queue made earlier is not changed by later changes of the tree.
    auto before = g->attr_begin();
    g->addAttribute("z", datatypes::INT, 32);
    int n = 0;
    for (; before != g->attr_end(); ++before) ++n;
    EXPECT_EQ(n, 2);
}

TEST(NeXusNode, WalkEndAndConstIterators) {
    Root root;
    root->addSubGroup("a")->addAttribute("at", datatypes::INT, 32);
    auto end = root->end();
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { *end; }),
              "Error: Trying to dereference YBasicNeXusNode::end()");
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { ++end; }),
              "Error: Trying to increment YBasicNeXusNode::end()");
    YNeXusNode::const_iterator c = root->begin();
    auto post = c++;
    EXPECT_EQ(post->path(), "/");
    EXPECT_EQ(c->path(), "/a");
    // "/a" is the last stop: its attribute "/a/at" is not part of the root's walk, so one more
    // step reaches the end.
    EXPECT_TRUE(++c == static_cast<const YNeXusGroup&>(*root).end());
    // The walk of an attribute starts with the attribute itself.
    YNeXusNode& at = root->at("/a/at");
    EXPECT_EQ(walk(at.begin(), at.end()), Strings{"/a/at"});
    int count = 0;
    for (const YNeXusNode& node : *root) count += node.type() == GROUP;
    EXPECT_EQ(count, 2);
}

TEST(NeXusNode, ContainsAcrossTrees) {
    Root root, other;
    YNeXusGroup* a = root->addSubGroup("a");
    YNeXusData* b = root->addSubGroup("b")->addDataset("d", datatypes::INT, 32);
    YNeXusGroup* foreign = other->addSubGroup("a");
    // contains() asks whether the other node belongs to the same tree, not whether it lies below
    // this one: a contains a node under its sibling, and a data set contains the root. The node
    // itself counts, not its path, so the "/a" of the other tree is refused.
    EXPECT_TRUE(a->contains(b));
    EXPECT_TRUE(b->contains(root.group));
    EXPECT_FALSE(a->contains(foreign));
    EXPECT_FALSE(foreign->contains(a));
    // A handle is a second view of the same place, not a node of the tree.
    YNeXusGroup handle(*a);
    EXPECT_EQ(handle.path(), "/a");
    EXPECT_FALSE(a->contains(&handle));
    // The handle still sees the tree it was copied from: "/", "/a", "/b" and "/b/d".
    EXPECT_EQ(handle.size(), 4u);
}

TEST(NeXusNode, NewPath) {
    Root root;
    // Missing elements on the way become groups and only the last takes the given type. With the
    // root that makes 4 nodes.
    YNeXusNode& det = root->newPath("entry/instrument/detector", DATA);
    EXPECT_EQ(root->size(), 4u);
    EXPECT_EQ(det.path(), "/entry/instrument/detector");
    EXPECT_EQ(root->at("/entry/instrument").type(), GROUP);
    const auto& v = det.asData().data();
    EXPECT_EQ(v.type(), datatypes::NONE);
    EXPECT_EQ(v.typeBits(), 0u);
    EXPECT_TRUE(v.shape().empty());
    EXPECT_FALSE(v.imageData().hasBlock());

    // The value set here shows that asking for an existing path of the same type returns the node
    // untouched: it is still INT afterwards, not reset to NONE.
    det.asData().setValue(5);
    EXPECT_EQ(&root->newPath("/entry/instrument/detector", DATA), &det);
    EXPECT_EQ(det.asData().data().type(), datatypes::INT);
    const std::string mismatch =
        "YBasicNeXusNode::newPath(): type of path element is not consistent with existing path";
    EXPECT_EQ(messageOf<YRuntimeException>([&] { root->newPath("entry/instrument/detector", GROUP); }),
              mismatch);
    // A data set cannot serve as a step on the way to a deeper path, so this fails just like
    // asking for the wrong type at the end.
    EXPECT_EQ(messageOf<YRuntimeException>([&] { root->newPath("entry/instrument/detector/x", GROUP); }),
              mismatch);
    EXPECT_EQ(root->size(), 4u);

    YNeXusGroup& x = root->newPath("x", GROUP).asGroup();
    // The leading slash makes this path start at the root although x is asked, so "/y/z" appears
    // and "/x/y" does not.
    x.newPath("/y/z", ATTRIBUTE);
    EXPECT_EQ(root->at("/y/z").type(), ATTRIBUTE);
    EXPECT_THROW(root->at("/x/y"), YOutOfRangeException);
    x.newPath("w/", GROUP);
    EXPECT_EQ(root->at("/x/w").type(), GROUP);

    // The elements are made one after another and the type is checked only at the last, so the
    // group "/p" stays behind when "/p/q" is refused.
    EXPECT_EQ(messageOf<YRuntimeException>([&] { root->newPath("p/q", static_cast<YNeXusType>(7)); }),
              "YNeXusNode: type argument must be GROUP, DATASET or ATTRIBUTE");
    EXPECT_EQ(root->at("/p").type(), GROUP);
    EXPECT_THROW(root->at("/p/q"), YOutOfRangeException);

    EXPECT_EQ(&root->newPath("/", GROUP), root.group);
    EXPECT_EQ(&x.newPath("//", GROUP), root.group);
    // The root always exists and is a group, so its path can only be asked for as GROUP.
    EXPECT_EQ(messageOf<YRuntimeException>([&] { root->newPath("/", DATA); }), mismatch);
    EXPECT_EQ(messageOf<YRuntimeException>([&] { root->newPath("", GROUP); }), "Empty path to child");
}

TEST(NeXusNode, EraseChild) {
    Root root;
    YNeXusGroup* entry = root->addSubGroup("entry");
    YNeXusGroup* data = entry->addSubGroup("data");
    data->addAttribute("NX_class", datatypes::CHAR, 8);
    data->addSubGroup("deep")->addDataset("d", datatypes::INT, 32)->addAttribute("u", datatypes::CHAR, 8);
    // "/entry/data-1" and "/entry/data.x" sort between "/entry/data" and "/entry/data/deep".
    // Erasing "data" has to remove the nodes on both sides of them and spare these two with their
    // children.
    entry->addSubGroup("data-1")->addDataset("k", datatypes::INT, 32);
    entry->addSubGroup("data.x")->addSubGroup("k");
    EXPECT_EQ(root->size(), 11u);
    entry->eraseChild("data");
    EXPECT_EQ(walk(root->begin(), root->end()), (Strings{"/", "/entry", "/entry/data-1", "/entry/data-1/k",
                                                         "/entry/data.x", "/entry/data.x/k"}));
    // Five of the 11 nodes are gone: "data" itself, its attribute NX_class, "deep", "d" and the
    // attribute "u".
    EXPECT_EQ(root->size(), 6u);

    root->eraseChild("/entry/data.x/k");
    // Erasing a path that does not exist does nothing and does not throw; eraseAttribute below
    // behaves the same way.
    entry->eraseChild("nothing/here");
    EXPECT_EQ(root->size(), 5u);

    YNeXusData* d = entry->addDataset("d", datatypes::INT, 32);
    d->addAttribute("a", datatypes::INT, 32);
    d->eraseAttribute("missing");
    EXPECT_EQ(d->attributes().size(), 1u);
    d->eraseAttribute("a");
    EXPECT_TRUE(d->attributes().empty());
}

TEST(NeXusNode, EraseOfSelfOrAncestorIsRefused) {
    Root root;
    YNeXusGroup* a = root->addSubGroup("a");
    YNeXusGroup* b = a->addSubGroup("b");
    b->addSubGroup("c");
    // The test applies to the resolved path, so "//a/" counts as "/a", but the message repeats the
    // name as it was given. Without this refusal the call would free the very node it runs on.
    for (const char* name : {"/", "/a", "/a/b", "//a/", "/a/b/"}) {
        EXPECT_EQ(messageOf<YRuntimeException>([&] { b->eraseChild(name); }),
                  std::string("Cannot erase this node or one of its ancestors: ") + name);
    }
    EXPECT_THROW(root->eraseChild("/"), YRuntimeException);
    EXPECT_EQ(root->size(), 4u);
    // An absolute path is fine as long as it leads below the calling node.
    b->eraseChild("/a/b/c");
    EXPECT_EQ(root->size(), 3u);
    root->eraseChild("a");
    EXPECT_EQ(root->size(), 1u);
}

TEST(NeXusNode, CopyTreeAndCopy) {
    Root src;
    YNeXusGroup* a = src->addSubGroup("a");
    a->addAttribute("b", datatypes::CHAR, 8)->setValue(std::string("mm"));
    YNeXusData* c = a->addDataset("c", datatypes::INT, 32);
    const int values[] = {1, 2, 3};
    // Passes the first element and a count; the other two values are read from the array behind
    // it.
    c->setValue(values[0], 3);
    c->addAttribute("units", datatypes::CHAR, 8)->setValue(std::string("m"));

    Root emptySource;
    YNeXusGroup& empty = YNeXusNode::copyTree(heap, *emptySource);
    EXPECT_EQ(empty.size(), 1u);
    YNeXusNode::eraseTree(empty);

    // Given any node, copyTree copies the whole tree around it and returns the new root, not the
    // counterpart of c. That is why "/a/c" is looked up in the copy afterwards.
    YNeXusGroup& copy = YNeXusNode::copyTree(heap, *c);
    EXPECT_EQ(walk(copy.begin(), copy.end()), walk(src->begin(), src->end()));
    EXPECT_EQ(copy.size(), src->size());
    EXPECT_FALSE(a->contains(&copy.at("/a/c")));
    const YNeXusData& cc = copy.dataset("/a/c");
    EXPECT_NE(&cc, c);
    // The values share their pixel buffers until one side writes.
    EXPECT_EQ(cc.data().cdata(), c->data().cdata());
    int back[3] = {};
    cc.asType(back[0], 3);
    EXPECT_EQ(back[2], 3);
    // Writing to the source must part the shared buffer first: the copy still reads 1 as its first
    // value, not 9.
    c->setValue(9);
    cc.asType(back[0], 3);
    EXPECT_EQ(back[0], 1);
    std::string units;
    copy.at("/a/c/units").asAttribute().asType(units, 1);
    EXPECT_EQ(units, "m");
    YNeXusNode::eraseTree(copy);

    // One node: the value comes along, attributes and children do not.
    Root dst;
    dst->addSubGroup("a");
    // copy() puts the node at its own path in the target, so "/a" had to be made there beforehand.
    // "/", "/a" and "/a/c" make 3; the attribute "units" stays behind.
    YNeXusData& one = YNeXusData::copy(*c, *dst);
    EXPECT_EQ(one.path(), "/a/c");
    EXPECT_TRUE(one.attributes().empty());
    EXPECT_EQ(dst->size(), 3u);
    Root dst2;
    YNeXusGroup& g = YNeXusGroup::copy(*a, *dst2);
    EXPECT_EQ(g.path(), "/a");
    EXPECT_EQ(dst2->size(), 2u);
    // Copying onto a taken path gives the node there and adds nothing.
    EXPECT_EQ(&YNeXusNode::copy(*c, *src), c);
    EXPECT_EQ(&YNeXusData::copy(*c, *dst), &one);
    EXPECT_EQ(dst->size(), 3u);
    EXPECT_EQ(&YNeXusGroup::copy(*a, *dst2), &g);
    Root dst3;
    dst3->addDataset("a", datatypes::INT, 32);
    // A taken path gives back the node found there, and here that is a data set, which cannot be
    // returned as a group.
    EXPECT_EQ(messageOf<YRuntimeException>([&] { YNeXusGroup::copy(*a, *dst3); }),
              "Node is not of type GROUP");
    // A node whose parent path the target lacks is refused.
    Root bare;
    // Unlike newPath, copy does not create missing groups; the message names the missing parent
    // "/a", and the target keeps only its root.
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { YNeXusNode::copy(*c, *bare); }),
              "Path /a does not exist");
    EXPECT_EQ(bare->size(), 1u);
}
