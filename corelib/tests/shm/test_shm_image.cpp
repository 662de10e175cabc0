// Buffers and images in shared-memory segments: sharing within a segment,
// copying across segments and to and from the heap, full segments, and
// images read and destroyed through another mapping and another process.
#include <gtest/gtest.h>

#include <cstring>

#include <halvren/YException.h>
#include <halvren/YShmImage.h>
#include "../image_size_cases.h"
#include "shm_support.h"

using namespace halvren;
using namespace halvren::datatypes;
using image::YHeapImage;
using image::YShmImage;
using image::YShmImageData;
using shmtest::describe;
using shmtest::ScopedSegment;

namespace {

const std::allocator<char> heap;

// Null counts as outside, so a check on an image that has no block fails instead of passing a null
// pointer on to the segment.
bool inSegment(ScopedSegment& s, const void* p) { return p && s.segment->belongs_to_segment(p); }

// The tests rely on pixel i holding seed + i: with seed 5, the pixel at index 20 is expected to
// read 25.
YShmImage counting(ScopedSegment& s, unsigned w, unsigned h, unsigned seed) {
    YShmImage img(w, h, s.alloc(), UINT, 32);
    shmtest::fillCounting(img, seed);
    return img;
}

}  // namespace

TEST(ShmImageData, SharesWithinSegmentCopiesAcross) {
    ScopedSegment a(1 << 16), b(1 << 16);
    // The buffer is exactly 6 bytes, so the copy below leaves out the string's terminating zero.
    YShmImageData x(6, a.alloc());
    std::memcpy(x.data(), "pixels", 6);

    // The allocator passed in decides between sharing and copying. This one belongs to the segment
    // x lives in, so both objects point to one block and the count rises to 2.
    YShmImageData same(x, a.alloc());
    EXPECT_EQ(x.refCount(), 2);
    EXPECT_EQ(same.cdata(), x.cdata());

    // A block in b needs a count of its own: other starts at 1, while x keeps the 2 it has with
    // same.
    YShmImageData other(x, b.alloc());
    EXPECT_EQ(other.refCount(), 1);
    EXPECT_TRUE(inSegment(b, other.cdata()));
    EXPECT_TRUE(other == x);

    // Comparison goes by content across allocator types and in either operand order. The write to
    // the heap copy below then has to make the two differ, which shows that they share no bytes.
    image::YImageData onHeap(x, heap);
    EXPECT_TRUE(onHeap == x);
    EXPECT_TRUE(x == onHeap);
    onHeap.data()[0] = 'P';
    EXPECT_FALSE(onHeap == x);

    // Copy assignment keeps the target's segment; the last holder frees.
    const auto freeB = b.segment->get_free_memory();
    // The free size was read while other still holds its block in b, so the last check covers only
    // what target takes: its first 2 bytes and the 6-byte block that replaces them.
    YShmImageData target(2, b.alloc());
    target = x;
    EXPECT_TRUE(inSegment(b, target.cdata()));
    // Still 2, for x and same. A count of 3 would mean that target points into segment a instead
    // of holding its own copy.
    EXPECT_EQ(x.refCount(), 2);
    target.clear();
    EXPECT_EQ(b.segment->get_free_memory(), freeB);
}

TEST(ShmImage, CopyWithAllocatorSharesInSegmentCopiesAcross) {
    ScopedSegment a(1 << 16), b(1 << 16);
    YShmImage img = counting(a, 4, 3, 7);
    const std::string before = describe(img);

    YShmImage same(img, a.alloc());
    EXPECT_FALSE(img.ownData());
    EXPECT_FALSE(same.ownData());
    EXPECT_EQ(same.cdata(), img.cdata());
    // Assigning an empty image drops the share that same held. Without this step img would still
    // report a shared block after the copy into b, and the ownData() check there would fail.
    same = YShmImage(a.alloc(), INT, 32);

    YShmImage other(img, b.alloc());
    EXPECT_TRUE(img.ownData());
    EXPECT_TRUE(other.ownData());
    EXPECT_TRUE(inSegment(b, other.cdata()));
    // The shape has storage of its own, apart from the pixels, so it has to be checked separately
    // for landing in b.
    EXPECT_TRUE(inSegment(b, other.shape().data()));
    EXPECT_EQ(describe(other), before);

    // A write to a shared block copies it inside the segment first.
    YShmImage copy(img);
    // Non-const data() is the call that separates the two holders, even before a byte is written;
    // cdata() leaves them sharing.
    copy.data()[0] = 0;
    EXPECT_TRUE(inSegment(a, copy.cdata()));
    EXPECT_NE(copy.cdata(), img.cdata());
    EXPECT_EQ(describe(img), before);
}

TEST(ShmImage, HeapConversionsCopyShapeAndBytes) {
    ScopedSegment s(1 << 16);
    struct Case {
        const char* what;
        int bytes;  // -1: no buffer
    };
    // An image without a buffer and one with a block of size 0 both hold no bytes, but they differ
    // in hasBlock(). The conversions have to keep that difference in both directions.
    for (const Case c : {Case{"no buffer", -1}, Case{"block of size 0", 0}, Case{"pixels", 24}}) {
        SCOPED_TRACE(c.what);
        // Each case starts from 3 x 2 pixels of 4 bytes, 24 in all, and the lines below turn this
        // into the state under test.
        YHeapImage h({3, 2}, heap, INT, 32);
        if (c.bytes < 0) h.clear();
        if (c.bytes == 0)
            h.setRawData(image::YImageData(0, heap), YHeapImage::Shape{3, 2}, INT, 32,
                         image::YCompression::NONE);
        if (c.bytes > 0) {
            for (int i = 0; i < 6; ++i) reinterpret_cast<int*>(h.data())[i] = -i;
            h.reserve(64);  // the copy is exactly as large as the content
        }
        YShmImage m(h, s.alloc());
        EXPECT_EQ(m.empty(), h.empty());
        EXPECT_EQ(m.usedBytes(), h.usedBytes());
        EXPECT_EQ(m.size(), h.size());
        EXPECT_EQ(m.imageData().hasBlock(), h.imageData().hasBlock());
        EXPECT_TRUE(m.imageData() == h.imageData());
        // The missing buffer's -1 is raised to 0 here, and the pixel case expects 24 although the
        // source has reserved 64.
        EXPECT_EQ(m.imageData().capacity(), std::uint32_t(std::max(c.bytes, 0)));
        // The two shapes are containers with different allocators, so they are compared element by
        // element; the heap image read back below can use plain equality.
        EXPECT_TRUE(std::equal(m.shape().begin(), m.shape().end(), h.shape().begin(), h.shape().end()));

        YHeapImage back(m, heap);
        EXPECT_EQ(back.imageData().hasBlock(), h.imageData().hasBlock());
        EXPECT_TRUE(back.imageData() == h.imageData());
        EXPECT_EQ(back.shape(), h.shape());
        EXPECT_EQ(back.type(), INT);
    }
}

TEST(ShmImage, MoveWithAllocator) {
    ScopedSegment a(1 << 16), b(1 << 16);
    YShmImage img = counting(a, 5, 2, 1);
    YShmImage keep(img);  // the source's block is shared: ownData() false
    const std::string before = describe(img);

    // A block cannot change segments, so this move has to copy. The source therefore keeps its
    // content and is read again below, despite the std::move.
    YShmImage across(std::move(img), b.alloc());
    EXPECT_EQ(describe(img), before);
    EXPECT_TRUE(inSegment(b, across.cdata()));
    EXPECT_TRUE(across.ownData());

    const char* block = img.cdata();
    // Within one segment the move takes over the block itself, although keep shares it, and leaves
    // img with neither shape nor block.
    YShmImage within(std::move(img), a.alloc());
    EXPECT_EQ(within.cdata(), block);
    EXPECT_TRUE(img.shape().empty());
    EXPECT_FALSE(img.imageData().hasBlock());
}

TEST(ShmImage, SetRawDataFromAnotherSegment) {
    ScopedSegment a(1 << 16), b(1 << 16);
    YShmImage img = counting(a, 2, 2, 0);
    YShmImage::Shape shape(b.alloc());
    shape.assign({3, 1});
    // 3 x 1 pixels of 32 bits need 12 bytes, which replace the 16 bytes of the 2 x 2 image.
    YShmImageData bytes(12, b.alloc());
    std::memset(bytes.data(), 0x5a, 12);

    img.setRawData(bytes, shape, INT, 32, image::YCompression::NONE);
    EXPECT_EQ(std::vector<unsigned>(img.shape().begin(), img.shape().end()), (std::vector<unsigned>{3, 1}));
    EXPECT_TRUE(inSegment(a, img.cdata()));
    EXPECT_TRUE(inSegment(a, img.shape().data()));
    // The caller's shape and buffer are only read: the shape keeps its two entries, and the
    // buffer's count stays at 1 because img took a copy instead of a share.
    EXPECT_EQ(shape.size(), 2u);
    EXPECT_EQ(bytes.refCount(), 1);
    EXPECT_EQ(img.cdata()[11], 0x5a);
    EXPECT_EQ(img.type(), INT);
}

TEST(ShmImage, ResizeToNothingAndScalar) {
    ScopedSegment s(1 << 16);
    YShmImage a({4, 4}, s.alloc(), FLOAT, 32);
    a.resize1D(0);
    EXPECT_FALSE(a.imageData().hasBlock());
    EXPECT_TRUE(a.shape().empty());
    YShmImage b(3, 3, s.alloc(), UINT, 16);
    // One extent of zero is enough to drop the block and the whole shape, while pixel type and
    // depth survive for a later resize.
    b.resize2D(5, 0);
    EXPECT_FALSE(b.imageData().hasBlock());
    EXPECT_TRUE(b.shape().empty());
    EXPECT_EQ(b.type(), UINT);
    EXPECT_EQ(b.typeBits(), 16u);

    YShmImage c({2}, s.alloc(), FLOAT, 64);
    // A scalar has an empty shape like the images above but still holds one pixel, here 64 bits or
    // 8 bytes. An empty shape alone therefore does not mean that there is no content.
    c.resizeScalar();
    EXPECT_TRUE(c.shape().empty());
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c.usedBytes(), 8u);
    EXPECT_EQ(c.bitPosition({}), 0u);
    // A scalar takes no coordinates, so even index 0 is one too many.
    EXPECT_THROW(c.bitPosition({0}), YOutOfRangeException);
}

TEST(ShmImage, BitLimitIsRefused) {
    ScopedSegment s(1 << 20);
    sizecases::checkAll<YShmImage>(s.alloc(), 1 << 16);
}

TEST(ShmImage, SwapAndAssignmentKeepEachImageInItsSegment) {
    ScopedSegment a(1 << 16), b(1 << 16);
    YShmImage x = counting(a, 3, 3, 10);
    YShmImage y = counting(b, 2, 5, 20);
    const std::string dx = describe(x), dy = describe(y);

    // Only the contents change places. Each image stays tied to its own segment, so pixels and
    // shape have to be copied both ways.
    x.swap(y);
    EXPECT_EQ(describe(x), dy);
    EXPECT_EQ(describe(y), dx);
    EXPECT_TRUE(inSegment(a, x.cdata()) && inSegment(a, x.shape().data()));
    EXPECT_TRUE(inSegment(b, y.cdata()) && inSegment(b, y.shape().data()));
    EXPECT_TRUE(x.allocator() == a.alloc());

    // After the swap y holds the content x began with, which is why dx is expected.
    x = y;  // copy assignment across segments copies into a
    EXPECT_EQ(describe(x), dx);
    EXPECT_TRUE(inSegment(a, x.cdata()));
    x = counting(b, 1, 1, 99);  // move assignment across segments
    EXPECT_TRUE(inSegment(a, x.cdata()));
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(x.cdata())[0], 99u);

    // Within one segment the blocks themselves change hands.
    YShmImage z = counting(a, 1, 2, 0);
    const char* zb = z.cdata();
    const char* xb = x.cdata();
    x.swap(z);
    EXPECT_EQ(x.cdata(), zb);
    EXPECT_EQ(z.cdata(), xb);
}

TEST(ShmImage, AsTypeBuildsInTheImagesSegment) {
    ScopedSegment s(1 << 16);
    // The seed lies above the signed 32-bit range, so a conversion that went through int would
    // show up as a negative number in the double image.
    YShmImage img = counting(s, 3, 2, 4000000000u);
    // Asking for the type and depth the image already has costs no copy; the result shares the
    // block.
    const YShmImage same = img.asType(UINT, 32);
    EXPECT_EQ(same.cdata(), img.cdata());
    const YShmImage f = img.asType<double>();
    EXPECT_TRUE(inSegment(s, f.cdata()));
    EXPECT_EQ(f.type(), FLOAT);
    EXPECT_EQ(reinterpret_cast<const double*>(f.cdata())[5], 4000000005.0);
    const YShmImage i = img.asType<short>();
    // 4000000000 is 61035 * 65536 + 10240, so 10240 is what remains.
    EXPECT_EQ(reinterpret_cast<const short*>(i.cdata())[0], 10240);  // the low 16 bits
    EXPECT_THROW(img.asType(UINT, 24), YNotImplementedException);
    const YShmImage none = YShmImage(s.alloc(), UINT, 32).asType(INT, 8);
    EXPECT_TRUE(none.empty());
}

TEST(ShmImage, FullSegmentRaisesBadAllocAndStaysUsable) {
    ScopedSegment s(1 << 16);
    YShmImage img = counting(s, 8, 8, 3);
    const std::string before = describe(img);
    const auto freeBefore = s.segment->get_free_memory();

    // This would take 4 MiB in a segment of 64 KiB. The image has to keep its old block and shape
    // until the new ones are secured.
    EXPECT_THROW(img.resize({1024, 1024}), boost::interprocess::bad_alloc);
    EXPECT_EQ(describe(img), before);
    EXPECT_THROW(YShmImage({512, 512}, s.alloc(), INT, 32), boost::interprocess::bad_alloc);
    YHeapImage big({256, 256}, heap, INT, 32);
    EXPECT_THROW(YShmImage(big, s.alloc()), boost::interprocess::bad_alloc);
    // The failed constructors must also return whatever they had allocated before the exception,
    // such as a shape.
    EXPECT_EQ(s.segment->get_free_memory(), freeBefore);

    // A write to a shared block that cannot be copied leaves both holders.
    YShmImage filler({1}, s.alloc(), UINT, 8);
    // One block of 40000 bytes fits into 65536, two do not, so the private copy that data() needs
    // is bound to fail.
    YShmImage large({40000}, s.alloc(), UINT, 8);
    YShmImage holder(large);
    EXPECT_THROW(holder.data(), boost::interprocess::bad_alloc);
    EXPECT_EQ(holder.cdata(), large.cdata());
    EXPECT_EQ(large.imageData().refCount(), 2);

    YShmImage small = counting(s, 4, 4, 0);
    EXPECT_EQ(small.size(), 16u);
}

TEST(ShmImage, SecondMappingReadsAndDestroys) {
    ScopedSegment s(1 << 20);
    const auto freeBefore = s.segment->get_free_memory();
    YShmImage* img = s.segment->construct<YShmImage>("img")(7u, 3u, s.alloc(), UINT, 32u);
    shmtest::fillCounting(*img, 5);
    const std::string expected = describe(*img);

    // The same process maps the segment a second time, at another address. An image that stored
    // plain addresses would lead back into the first mapping.
    image::YShmSegment second(boost::interprocess::open_only, s.name.c_str());
    // With equal addresses the rest of the test would prove nothing.
    ASSERT_NE(second.get_address(), s.segment->get_address());
    YShmImage* seen = second.find<YShmImage>("img").first;
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(describe(*seen), expected);
    YHeapImage copy(*seen, heap);
    // The last of the 7 * 3 pixels: 5 + 20.
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(copy.cdata())[20], 25u);
    EXPECT_TRUE(second.destroy<YShmImage>("img"));
    // Destroying by name through the second mapping has to return the object, its pixels and its
    // shape.
    EXPECT_EQ(s.segment->get_free_memory(), freeBefore);
}

TEST(ShmImageProcess, SecondProcessReadsWritesAndDestroys) {
    ScopedSegment s(1 << 20);
    const auto freeBefore = s.segment->get_free_memory();
    YShmImage* mine = s.segment->construct<YShmImage>("mine")(6u, 4u, s.alloc(), UINT, 32u);
    shmtest::fillCounting(*mine, 100);

    shmtest::HelperProcess helper;
    ASSERT_EQ(helper.call("open " + s.name), "ok");
    EXPECT_EQ(helper.call("show mine"), describe(*mine));
    ASSERT_EQ(helper.call("put theirs 3 5 7"), "ok");
    YShmImage* theirs = s.segment->find<YShmImage>("theirs").first;
    ASSERT_NE(theirs, nullptr);
    YShmImage expected = counting(s, 3, 5, 7);
    EXPECT_EQ(describe(*theirs), describe(expected));
    // Releases the comparison image's memory, which would otherwise be missing from the free size
    // compared at the end.
    expected = YShmImage(s.alloc(), UINT, 32);

    // The other process destroys the image while this one still shares its
    // block: the block lives on until this holder lets go.
    YShmImage held(*mine);
    ASSERT_EQ(helper.call("destroy mine"), "ok");
    // With the named image gone, held is the only holder left, so the count in the segment was
    // lowered by the other process.
    EXPECT_TRUE(held.ownData());
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(held.cdata())[23], 123u);
    held = YShmImage(s.alloc(), UINT, 32);
    ASSERT_EQ(helper.call("destroy theirs"), "ok");
    EXPECT_EQ(helper.call("show theirs"), "missing");
    // The helper reports the free size as it sees it. It matches the start only if both processes
    // gave back every block, whichever of them had allocated it.
    EXPECT_EQ(helper.call("free"), std::to_string(freeBefore));
    EXPECT_EQ(helper.finish(), 0);
}
