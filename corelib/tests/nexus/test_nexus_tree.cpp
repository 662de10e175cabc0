// The tree as a value: whole-tree copy-on-write (heap form).
#include <gtest/gtest.h>

#include <vector>

#include <halvren/YNeXusTree.h>
#include "nexus_support.h"

using namespace halvren;
using namespace halvren::nexus;
using namespace nexustest;

// A new tree is never without nodes: the root group exists from the start and counts towards
// size().
TEST(NeXusTree, NewTree) {
    YNeXusTree t;
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.root().path(), "/");
    EXPECT_EQ(t.root().type(), GROUP);
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { t.at("/entry/x"); }), "Path /entry/x does not exist");
    EXPECT_EQ(messageOf<YRuntimeException>([&] { t.at(""); }), "Empty path to child");
}

TEST(NeXusTree, CopyOnWriteOfTheWholeTree) {
    YNeXusTree a;
    // Missing groups on the way are created too: root, entry, instrument, detector and mask make
    // five nodes, and the title below is the sixth.
    a.newPath("/entry/instrument/detector/mask", DATA).asData().setValue(42u);
    a.newPath("/entry/title", DATA).asData().setValue(std::string("sample"));
    YNeXusTree b(a);
    // Reads go through this const reference, because non-const access to b would already unshare
    // it.
    const YNeXusTree& cb = b;
    // Shared: the same node objects.
    EXPECT_TRUE(a.contains(&cb.root()));
    EXPECT_TRUE(a.contains(&cb.at("/entry/title")));
    const char* pixels = cb.at("/entry/instrument/detector/mask").asData().data().cdata();

    // The first change through b gives it a copy of its own; its values still
    // share their pixel buffers with a.
    YNeXusGroup& broot = b.root();
    EXPECT_FALSE(a.contains(&broot));
    EXPECT_FALSE(a.contains(&b.at("/entry/title")));
    const auto& mask = b.at("/entry/instrument/detector/mask").asData().data();
    EXPECT_EQ(mask.cdata(), pixels);
    // One reference from the mask in a and one from the mask in b.
    EXPECT_EQ(mask.imageData().refCount(), 2);

    b.newPath("/entry/sample", GROUP);
    EXPECT_EQ(b.size(), 7u);
    EXPECT_EQ(a.size(), 6u);
    EXPECT_THROW(a.at("/entry/sample"), YOutOfRangeException);

    // The pixel block is still shared at this point, so the new value must go to a block of b's
    // own and leave the 42 in a.
    b.at("/entry/instrument/detector/mask").asData().setValue(7u);
    unsigned va = 0, vb = 0;
    a.at("/entry/instrument/detector/mask").asData().asType(va, 1);
    b.at("/entry/instrument/detector/mask").asData().asType(vb, 1);
    EXPECT_EQ(va, 42u);
    EXPECT_EQ(vb, 7u);

    // Writing through a now also works on a tree of its own again.
    a.newPath("/x", GROUP);
    EXPECT_EQ(a.size(), 7u);
    EXPECT_THROW(b.at("/x"), YOutOfRangeException);
}

TEST(NeXusTree, ClearAssignMoveSwap) {
    YNeXusTree a;
    a.newPath("/a/b", DATA);
    YNeXusTree b(a);
    // Clearing a shared tree only detaches b, which gets a bare root, while a keeps its root, /a
    // and /a/b.
    b.clear();
    EXPECT_EQ(b.size(), 1u);
    EXPECT_EQ(a.size(), 3u);

    YNeXusTree c;
    c.newPath("/c", GROUP);
    c = a;
    EXPECT_EQ(c.size(), 3u);
    EXPECT_TRUE(a.contains(&static_cast<const YNeXusTree&>(c).root()));
    const YNeXusTree& sameC = c;  // the tree itself under another name (no self-assignment warning)
    // Assigning a tree to itself must not release the hierarchy before taking it over again.
    c = sameC;
    EXPECT_EQ(c.size(), 3u);

    YNeXusTree d;
    d.newPath("/d1/d2/d3", GROUP);
    const YNeXusGroup* droot = &static_cast<const YNeXusTree&>(d).root();
    const YNeXusGroup* broot = &static_cast<const YNeXusTree&>(b).root();
    // Within the heap a move assignment exchanges the hierarchies: d ends up with the single root
    // that b had after clear().
    b = std::move(d);
    EXPECT_EQ(&static_cast<const YNeXusTree&>(b).root(), droot);
    EXPECT_EQ(&static_cast<const YNeXusTree&>(d).root(), broot);
    EXPECT_EQ(b.size(), 4u);
    EXPECT_EQ(d.size(), 1u);

    YNeXusTree moved(std::move(b));
    EXPECT_EQ(moved.size(), 4u);
    // A tree that was moved from can be assigned to again.
    b = moved;
    EXPECT_EQ(b.size(), 4u);
    swap(a, b);
    EXPECT_EQ(a.size(), 4u);
    EXPECT_EQ(b.size(), 3u);

    // A tree rebuilt from an empty copy after a move.
    YNeXusTree e(std::move(moved));
    // Moving left this tree without its four nodes, so it starts over from a bare root: root plus
    // /again gives 2.
    moved.newPath("/again", GROUP);
    EXPECT_EQ(moved.size(), 2u);
}

TEST(NeXusTree, ReferencesStayWithTheirHierarchy) {
    YNeXusTree a;
    YNeXusData& before = a.newPath("/v", DATA).asData();
    before.setValue(1);
    YNeXusTree b(a);
    // This has to come before the write below. While both trees share the node, a write through a
    // kept reference would show up in both, as it does not pass through a tree that could unshare.
    b.root();  // b unshares; a keeps the hierarchy `before` lives in
    before.setValue(2);
    int va = 0, vb = 0;
    a.at("/v").asData().asType(va, 1);
    b.at("/v").asData().asType(vb, 1);
    EXPECT_EQ(va, 2);
    EXPECT_EQ(vb, 1);
}

TEST(NeXusTree, ThousandNodesCopyShareOnePixelBuffer) {
    YNeXusTree a;
    YNeXusData& first = a.newPath("/entry/g0/v", DATA).asData();
    first.data() = image::YHeapImage(1024, 1024, std::allocator<char>(), datatypes::UINT, 32);
    // Copies the image handle and not its 4 MiB of pixels; the loop below hands out the same
    // block.
    const auto pixels = first.data();
    for (int i = 1; i < 300; ++i)
        a.newPath("/entry/g" + std::to_string(i) + "/v", DATA).asData().data() = pixels;
    YNeXusTree b(a);
    b.root();
    EXPECT_EQ(b.size(), a.size());
    EXPECT_EQ(b.at("/entry/g299/v").asData().data().cdata(), pixels.cdata());
    // 300 data sets in a, 300 in b and the local handle make 601 references.
    EXPECT_EQ(pixels.imageData().refCount(), 601);
}
