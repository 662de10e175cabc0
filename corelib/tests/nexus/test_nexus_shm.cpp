// NeXus trees in shared-memory segments: copies between the heap and
// segments, segment accounting, and a tree read and changed by a second process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include <halvren/YShmNeXus.h>
#include "nexus_support.h"

using namespace halvren;
using namespace halvren::nexus;
using namespace nexustest;
using image::YShmAllocator;
using image::YShmSegment;

namespace {

// Owns one named shared memory segment for the length of a test. The process id and the running
// counter in the name keep parallel test processes, and two segments within one test, apart. Trees
// placed in it have to be declared after it: they are then destroyed first, while the memory they
// live in is still mapped.
struct Segment {
    explicit Segment(std::size_t bytes) {
        static std::atomic<int> counter{0};
        name = "hvnx" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        // A segment outlives the process that made it, so one left by a crashed run under a reused
        // process id would make create_only throw.
        boost::interprocess::shared_memory_object::remove(name.c_str());
        segment = std::make_unique<YShmSegment>(boost::interprocess::create_only, name.c_str(), bytes);
    }
    ~Segment() {
        // Unmaps before the name is removed. Left to the member's own destructor, this would
        // happen only after the removal.
        segment.reset();
        boost::interprocess::shared_memory_object::remove(name.c_str());
    }
    YShmAllocator alloc() const { return YShmAllocator(segment->get_segment_manager()); }
    std::size_t freeBytes() const { return segment->get_free_memory(); }
    bool holds(const void* p) const { return segment->belongs_to_segment(p); }
    std::string name;
    std::unique_ptr<YShmSegment> segment;
};

// Builds the sample used by these tests: a group with a text attribute, a 3 x 2 array with an
// attribute of its own, and a scalar. Copies thus have to carry nested nodes as well as each of
// these value forms.
YNeXusTree heapTree() {
    YNeXusTree t;
    YNeXusGroup& det = t.newPath("/entry/instrument/detector", GROUP).asGroup();
    det.addAttribute("NX_class", datatypes::CHAR, 8)->setValue(std::string("NXdetector"));
    const unsigned mask[] = {0, 1, 4, 0, 2, 0};
    YNeXusData* m = det.addDataset("pixel_mask", datatypes::UINT, 32);
    m->data() = image::YHeapImage(mask, 3, 2);
    m->addAttribute("units", datatypes::CHAR, 8)->setValue(std::string("flags"));
    det.addDataset("count_time", datatypes::FLOAT, 64)->setValue(0.25);
    return t;
}

// The build must define this macro as a string holding the helper program's path.
const char* helperPath = HALVREN_NEXUS_SHM_HELPER;

}  // namespace

TEST(NeXusShm, HeapToSegmentAndBack) {
    Segment s(1 << 20);
    const YNeXusTree heap = heapTree();
    YShmNeXusTree shm(heap, s.alloc());
    EXPECT_EQ(shm.size(), heap.size());
    EXPECT_EQ(shm.toXml(), heap.toXml());
    const auto& mask = shm.at("/entry/instrument/detector/pixel_mask").asData();
    EXPECT_TRUE(s.holds(&mask));
    EXPECT_TRUE(s.holds(mask.data().cdata()));
    // The shape keeps its sizes in an array of its own. That has to lie in the segment too, since
    // a heap pointer means nothing in another process.
    EXPECT_TRUE(s.holds(mask.data().shape().data()));
    unsigned v[6];
    // Takes the first element by reference and a count, so v must have room for all six values.
    mask.asType(v[0], 6);
    EXPECT_EQ(v[2], 4u);

    // The allocator argument decides where the new tree lives, here the heap.
    const YNeXusTree back(shm, std::allocator<char>());
    EXPECT_EQ(back.toXml(), heap.toXml());
    EXPECT_FALSE(s.holds(&back.at("/entry/instrument/detector/pixel_mask")));

    // One node of either form into the other.
    YNeXusTree partial;
    // The copy below is given only the root as its target, so the groups above the node are set up
    // first.
    partial.newPath("/entry/instrument/detector", GROUP);
    YNeXusData& copied = YNeXusData::copy(mask, partial.root());
    EXPECT_EQ(copied.numberOfValues(), 6u);
    EXPECT_FALSE(s.holds(copied.data().cdata()));
    YShmNeXusTree target(s.alloc());
    target.newPath("/entry/instrument/detector", GROUP);
    YShmNeXusAttribute& attr =
        YShmNeXusAttribute::copy(heap.at("/entry/instrument/detector/NX_class").asAttribute(), target.root());
    EXPECT_TRUE(s.holds(&attr));
    std::string text;
    attr.asType(text, 1);
    EXPECT_EQ(text, "NXdetector");
}

TEST(NeXusShm, SameSegmentSharesOtherSegmentCopies) {
    Segment s1(1 << 20), s2(1 << 20);
    YShmNeXusTree a(heapTree(), s1.alloc());
    YShmNeXusTree b(a, s1.alloc());
    // The cast picks the const root(). The non-const one would unshare b and so defeat the check.
    EXPECT_TRUE(a.contains(&static_cast<const YShmNeXusTree&>(b).root()));
    // /entry already exists, so this adds exactly one node, and only to b.
    b.newPath("/entry/extra", GROUP);
    EXPECT_EQ(a.size() + 1, b.size());
    // After unsharing, the values still share their pixel blocks in the segment.
    EXPECT_EQ(b.at("/entry/instrument/detector/pixel_mask").asData().data().cdata(),
              a.at("/entry/instrument/detector/pixel_mask").asData().data().cdata());

    // A tree cannot share nodes across segments, so another allocator forces a full copy, pixels
    // included.
    YShmNeXusTree c(a, s2.alloc());
    EXPECT_FALSE(a.contains(&static_cast<const YShmNeXusTree&>(c).root()));
    for (const auto* n : static_cast<const YShmNeXusTree&>(c).root().children(true)) EXPECT_TRUE(s2.holds(n));
    EXPECT_TRUE(s2.holds(c.at("/entry/instrument/detector/pixel_mask").asData().data().cdata()));
    EXPECT_EQ(c.toXml(), a.toXml());

    // Assignments keep a tree in its own segment.
    YShmNeXusTree d(s2.alloc());
    d = a;
    EXPECT_TRUE(s2.holds(&static_cast<const YShmNeXusTree&>(d).root()));
    EXPECT_TRUE(s2.holds(d.at("/entry/instrument/detector/count_time").asData().data().cdata()));
    YShmNeXusTree e(s2.alloc());
    // The nodes of b lie in s1 and cannot be handed over to a tree in s2, so this move copies. As
    // the comparisons below show, b keeps its content.
    e = std::move(b);
    EXPECT_TRUE(s2.holds(&static_cast<const YShmNeXusTree&>(e).root()));
    EXPECT_EQ(e.size(), b.size());
    EXPECT_EQ(e.toXml(), b.toXml());
}

TEST(NeXusShm, SegmentMemoryIsReturned) {
    Segment s(1 << 20);
    // Baseline for the whole test: once all trees are gone, the free byte count must be exactly
    // this again.
    const std::size_t empty = s.freeBytes();
    {
        YShmNeXusTree t(heapTree(), s.alloc());
        YShmNeXusTree shared(t);
        t.root();  // unshares: t now holds a hierarchy of its own
        // Despite its name this holds the bytes still free, taken after the unsharing so that the
        // copy made there does not count against the checks below.
        const std::size_t used = s.freeBytes();
        // Copying onto taken paths returns the nodes there and allocates nothing.
        const auto& src = t.at("/entry/instrument/detector/pixel_mask").asData();
        // src already lives in t at the path the copy would take, so the very same node has to
        // come back.
        EXPECT_EQ(&YShmNeXusNode::copy(src, t.root()), &src);
        EXPECT_EQ(&YShmNeXusData::copy(src, t.root()), &src);
        EXPECT_EQ(s.freeBytes(), used);
        // A failed read allocates nothing that stays.
        EXPECT_THROW(
            t.fromXml("<entry type=\"GROUP\"><a type=\"INT\" value=\"1\"/><b type=\"QUAD\"/></entry>"),
            YRuntimeException);
        // This text already fails as XML, whereas the one above is well formed and fails on its
        // content.
        EXPECT_THROW(t.fromXml("<entry"), YRuntimeException);
        EXPECT_EQ(s.freeBytes(), used);
        // src points into this subtree and must not be used from here on.
        t.root().eraseChild("/entry/instrument");
        t.newPath("/entry/again/x", DATA).asData().setValue(3);
        // Reading replaces the whole content: /entry/again is gone afterwards and the erased
        // instrument group is back.
        t.fromXml(shared.toXml());
        EXPECT_EQ(t.toXml(), shared.toXml());
    }
    EXPECT_EQ(s.freeBytes(), empty);

    // These roots belong to no tree object, so nothing frees them by itself; each needs its own
    // eraseTree.
    YShmNeXusGroup& root = *YShmNeXusGroup::newRoot(s.alloc());
    YShmNeXusGroup& copy = YShmNeXusNode::copyTree(s.alloc(), heapTree().root());
    YShmNeXusNode::eraseTree(copy);
    YShmNeXusNode::eraseTree(root);
    EXPECT_EQ(s.freeBytes(), empty);
}

TEST(NeXusShm, FullSegment) {
    Segment s(256 << 10);
    YShmNeXusTree t(s.alloc());
    YShmNeXusData& d = t.newPath("/v", DATA).asData();
    std::vector<unsigned char> bytes(10000, 7);
    d.setValue(bytes[0], 10000);
    // Leaves about 60000 bytes free, which is less than either of the requests that have to fail
    // below.
    void* filler = s.segment->allocate(s.freeBytes() - 60000);
    double first = 0;
    // Even for one requested element the conversion covers the whole array: 10000 doubles need
    // 80000 bytes.
    EXPECT_THROW(d.asType(first, 1), boost::interprocess::bad_alloc);
    unsigned char back = 0;
    // The stored type is the requested one, so no conversion buffer is needed and the read works
    // in the full segment.
    d.asType(back, 1);
    EXPECT_EQ(back, 7);
    EXPECT_EQ(d.numberOfValues(), 10000u);
    const std::size_t before = s.freeBytes();
    std::vector<unsigned> more(20000, 1);
    // 20000 values of 4 bytes need 80000 bytes. The failure must leave the old value in place and
    // the free count unchanged.
    EXPECT_THROW(d.setValue(more[0], 20000), boost::interprocess::bad_alloc);
    EXPECT_EQ(d.numberOfValues(), 10000u);
    EXPECT_EQ(s.freeBytes(), before);
    s.segment->deallocate(filler);
}

TEST(NeXusShm, SecondProcessReadsAndChangesTheTree) {
    Segment s(1 << 20);
    const YNeXusTree heap = heapTree();
    // The tree object itself is constructed in the segment under a name, so another process that
    // opens the segment can look it up.
    auto* tree = s.segment->construct<YShmNeXusTree>("tree")(heap, s.alloc());
    // Starts at -1 so that a first run that never reports an exit status cannot pass for success.
    int code = -1;
    const std::string helper = std::string(helperPath) + " " + s.name;
    const std::string seen = runOnText(helper + " xml", "", code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(seen, heap.toXml());

    const std::string changed = runOnText(helper + " add", "", code);
    EXPECT_EQ(code, 0);
    std::string text;
    // Read through the pointer obtained before the helper ran: the change shows up without opening
    // or loading anything again.
    tree->at("/entry/helper").asData().asType(text, 1);
    EXPECT_EQ(text, "from helper");
    EXPECT_EQ(changed, tree->toXml());
    // Objects constructed by name are not destroyed with the segment handle, so this runs the
    // tree's destructor explicitly; the pointer is dead afterwards.
    s.segment->destroy<YShmNeXusTree>("tree");
}
