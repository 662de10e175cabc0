#include <gtest/gtest.h>

#include <cstring>

#include <halvren/YBasicImageData.h>

using halvren::image::YImageData;

TEST(ImageData, ResizeZeroAndEmptiness) {
    YImageData none;
    none.resize(0);
    EXPECT_FALSE(none.hasBlock());
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.data(), nullptr);

    YImageData some(8);
    some.resize(0);
    EXPECT_TRUE(some.hasBlock());
    EXPECT_EQ(some.capacity(), 8u);
    EXPECT_TRUE(some.empty());
    EXPECT_EQ(some.cdata(), nullptr);
    EXPECT_EQ(some.data(), nullptr);
}

TEST(ImageData, WriteToSharedBlockCopiesFirst) {
    YImageData a(4);
    std::memcpy(a.data(), "abcd", 4);
    a.reserve(16);
    a.resize(4);
    YImageData b(a);
    EXPECT_FALSE(a.ownData());
    EXPECT_EQ(a.cdata(), b.cdata());
    b.data()[0] = 'z';
    EXPECT_EQ(std::memcmp(a.cdata(), "abcd", 4), 0);
    EXPECT_EQ(std::memcmp(b.cdata(), "zbcd", 4), 0);
    EXPECT_TRUE(a.ownData());
    EXPECT_TRUE(b.ownData());
    EXPECT_EQ(a.capacity(), 16u);
    EXPECT_EQ(b.capacity(), 16u);
}

TEST(ImageData, ReserveAndResizeCapacity) {
    YImageData a(4);
    YImageData b(a);
    a.reserve(4);  // enough capacity: the block stays shared
    EXPECT_EQ(a.refCount(), 2);
    a.resize(10);
    EXPECT_EQ(a.capacity(), 10u);
    EXPECT_TRUE(a.ownData());
    const char* block = a.cdata();
    a.resize(6);
    EXPECT_EQ(a.cdata(), block);
    EXPECT_EQ(a.capacity(), 10u);
    EXPECT_EQ(a.size(), 6u);
}

TEST(ImageData, Equality) {
    YImageData none1, none2, zero(4);
    zero.resize(0);
    EXPECT_TRUE(none1 == none2);
    EXPECT_FALSE(none1 == zero);
    YImageData x(3), y(3);
    std::memcpy(x.data(), "xyz", 3);
    std::memcpy(y.data(), "xyz", 3);
    EXPECT_TRUE(x == y);
    y.data()[2] = 'w';
    EXPECT_FALSE(x == y);
}

TEST(ImageData, MoveAndAssignment) {
    YImageData a(5);
    const char* block = a.cdata();
    YImageData b(std::move(a));
    EXPECT_FALSE(a.hasBlock());
    EXPECT_EQ(b.cdata(), block);
    YImageData c(2);
    c = b;
    EXPECT_EQ(c.cdata(), block);
    EXPECT_EQ(b.refCount(), 2);
    c.clear();
    EXPECT_EQ(b.refCount(), 1);
    EXPECT_FALSE(c.hasBlock());
}
