/*
 * Checks how an image ties shape, element type and bit width to the bytes of a shared block.
 * Positions are counted in bits with the first coordinate running fastest, and pointers are
 * derived from them. Copies share their bytes until one is written through the non-const data(),
 * so the tests read through cdata() wherever sharing must survive.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <halvren/YBasicImage.h>
#include <halvren/YException.h>
#include "image_size_cases.h"
#include "image_test_support.h"

using namespace halvren;
using namespace halvren::datatypes;
using halvren::image::YHeapImage;
using imagetest::heap;
using imagetest::messageOf;

TEST(Image, SizesAndPositions) {
    YHeapImage a({3, 2}, heap, INT, 32);
    EXPECT_EQ(a.size(), 6u);
    EXPECT_EQ(a.usedBytes(), 24u);
    // The element index is 2 + 1 * 3 = 5, so the bit position is 5 * 32 = 160, which is byte 20.
    EXPECT_EQ(a.bitPosition({2, 1}), 160u);
    EXPECT_EQ(a.data({2, 1}), a.data() + 20);
    EXPECT_EQ(a.filter(), image::YCompression::NONE);

    // Three 12-bit elements need 36 bits, rounded up to 5 bytes. Element 1 starts at bit 12,
    // inside byte 1, and the pointer is rounded down to that byte.
    YHeapImage b({3}, heap, UINT, 12);
    EXPECT_EQ(b.usedBytes(), 5u);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(b.bitPosition({1}), 12u);
    EXPECT_EQ(b.cdata({1}), b.cdata() + 1);
}

TEST(Image, ZeroExtentAndScalar) {
    YHeapImage a({4, 4}, heap, FLOAT, 64);
    // One zero extent drops the whole shape, while type and bit width stay.
    a.resize({0, 5});
    EXPECT_TRUE(a.shape().empty());
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.usedBytes(), 0u);
    EXPECT_EQ(a.type(), FLOAT);
    EXPECT_EQ(a.typeBits(), 64u);

    // A scalar has an empty shape too; only size() of 1 rather than 0 tells it from an empty
    // image.
    a.resizeScalar();
    EXPECT_TRUE(a.shape().empty());
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(a.usedBytes(), 8u);
    EXPECT_EQ(a.bitPosition({}), 0u);

    YHeapImage z(5, 0, heap, INT, 32);
    EXPECT_TRUE(z.empty());
    EXPECT_TRUE(z.shape().empty());
}

TEST(Image, PositionChecks) {
    YHeapImage a({4, 2}, heap, INT, 16);
    // Extents are exclusive: 2 is already outside a second dimension of 2. A position with too few
    // coordinates gets its own message.
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] {
                  a.bitPosition({1, 2});
              }),
              "Data position outside image borders");
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { a.bitPosition({1}); }), "Image shape mismatch");
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] {
                  a.data({4, 0});
              }),
              "Data position outside image borders");
}

TEST(Image, CopyOnWrite) {
    YHeapImage a({4}, heap, INT, 32);
    std::memset(a.data(), 0, 16);
    YHeapImage b(a);
    EXPECT_FALSE(a.ownData());
    EXPECT_FALSE(b.ownData());
    // The non-const data() gives b its own block before the write, which leaves a as sole owner of
    // the old one.
    reinterpret_cast<int*>(b.data())[0] = 7;
    EXPECT_EQ(reinterpret_cast<const int*>(a.cdata())[0], 0);
    EXPECT_TRUE(a.ownData());
    EXPECT_TRUE(b.ownData());
}

TEST(Image, TypedConstructors) {
    // The pointer's type alone selects UINT and 16 bits, so null will do: 4 * 4 * 2 = 32 bytes.
    const unsigned short* none = nullptr;
    YHeapImage a(none, {4, 4});
    EXPECT_EQ(a.type(), UINT);
    EXPECT_EQ(a.typeBits(), 16u);
    EXPECT_EQ(a.usedBytes(), 32u);
    YHeapImage b(none);
    EXPECT_EQ(b.type(), UINT);
    EXPECT_TRUE(b.shape().empty());
    EXPECT_EQ(b.usedBytes(), 0u);

    const double px[] = {1.5, -2.5, 3.5, 4.5, 5.5, 6.5};
    YHeapImage c(px, 3u, 2u);
    EXPECT_EQ(c.shape(), (std::vector<unsigned>{3, 2}));
    EXPECT_EQ(reinterpret_cast<const double*>(c.cdata({2, 1}))[0], 6.5);
    YHeapImage d(px, 6u);
    EXPECT_EQ(d.shape(), std::vector<unsigned>{6});
    EXPECT_EQ(d.type(), FLOAT);
}

TEST(Image, SetTypeBitsDoesNotReinterpret) {
    YHeapImage a({4}, heap, INT, 32);
    // Only the recorded width changes: the 4 * 32 bits allocated earlier remain 16 bytes.
    a.setTypeBits(16);
    EXPECT_EQ(a.usedBytes(), 16u);
    EXPECT_EQ(a.size(), 4u);
}

TEST(Image, ResizeKeepsBytesAndCapacityIsExact) {
    const int px[] = {1, 2, 3, 4};
    YHeapImage a(px, 4u);
    // This second owner shows that resizing a leaves the shared block's 16 bytes as they were.
    YHeapImage keep(a);
    a.resize({2, 3});
    EXPECT_EQ(a.capacity(), 6u);
    EXPECT_EQ(reinterpret_cast<const int*>(a.cdata())[3], 4);
    EXPECT_EQ(keep.usedBytes(), 16u);
    // reserve() takes bytes but capacity() counts elements: 100 / 4 = 25.
    a.reserve(100);
    EXPECT_EQ(a.capacity(), 25u);
}

TEST(Image, SwapMoveAndSetRawData) {
    YHeapImage a({2}, heap, INT, 8);
    YHeapImage b({3, 3}, heap, FLOAT, 32);
    a.swap(b);
    EXPECT_EQ(a.type(), FLOAT);
    EXPECT_EQ(b.shape(), std::vector<unsigned>{2});
    YHeapImage c(std::move(a));
    EXPECT_TRUE(a.shape().empty());
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(c.size(), 9u);

    // Six bytes hold exactly three 16-bit elements; the image then refers to this same block
    // without copying it.
    image::YImageData raw(6);
    c.setRawData(raw, {3}, UINT, 16, image::YCompression::LZ4);
    EXPECT_EQ(c.type(), UINT);
    EXPECT_EQ(c.filter(), image::YCompression::LZ4);
    EXPECT_EQ(c.cdata(), raw.cdata());
}

// Shapes whose pixel data reaches 2^32 bits are refused before anything is
// allocated, also when the bit count wraps to exactly 0.
TEST(Image, BitLimitIsRefused) { sizecases::checkAll<YHeapImage>(heap, std::uint64_t(1) << 30); }
