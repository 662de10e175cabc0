/*
 * Checks the image class: construction limits, typed reads, sharing of pixels between copies,
 * arithmetic, conversion and medians. An image holds a pixel store together with a metadata
 * record, and the tests follow both, because operations differ in whether they carry the metadata
 * along. Copies share one store until one of them is written through data() or setPixel(), so
 * several checks compare cdata() pointers to tell a shared store from a separate one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <halvren/YException.h>
#include <yimage/YImage.h>
#include "image_test_util.h"

using namespace halvren;
using namespace halvren::datatypes;
using namespace halvren::imglib;
using halvren::image::YHeapImage;
using testutil::imageOf;
using testutil::messageOf;
using testutil::pixelsOf;
using testutil::row;

TEST(YImage, DefaultAndEmptyImages) {
    const YImage a;
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.width(), 0);
    EXPECT_EQ(a.height(), 0);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.type(), INT);
    EXPECT_EQ(a.typeBits(), 32u);
    EXPECT_EQ(a.dataSize(), 4u);
    EXPECT_EQ(a.data(), nullptr);

    // A zero width makes the image empty, but the requested type and size of 8 bytes are kept.
    const YImage b(0, 5, FLOAT, 8);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.type(), FLOAT);
    EXPECT_EQ(b.typeBits(), 64u);

    const YImage c(3, 2, UINT, 2);
    EXPECT_EQ(c.width(), 3);
    EXPECT_EQ(c.height(), 2);
    EXPECT_EQ(c.size(), 6u);
    // data() counts in bytes: pixel (2, 1) is number 1 * 3 + 2 = 5, at 2 bytes each.
    EXPECT_EQ(c.data(2, 1), c.data() + 10);
}

TEST(YImage, SizesAreCheckedBeforeAllocating) {
    EXPECT_THROW(YImage(-1, 5, INT, 4), YOutOfRangeException);
    EXPECT_THROW(YImage(5, -1, INT, 4), YOutOfRangeException);
    // 10^10 pixels are more than 32 bits can count, as are the 4.9 * 10^9 of the 70000 x 70000
    // image below.
    EXPECT_THROW(YImage(100000, 100000, INT, 4), YOutOfRangeException);
    EXPECT_THROW(YImage(1, 1, INT, 0x40000000u), YOutOfRangeException);
    EXPECT_THROW(YImage(-3, 2, 1.5), YOutOfRangeException);
    EXPECT_THROW(YImage(70000, 70000, 0.0), YOutOfRangeException);
    YImage d(2, 2, INT, 4);
    EXPECT_THROW(d.resize(-2, 2), YOutOfRangeException);
    // The refused resize leaves the four pixels in place.
    EXPECT_EQ(d.size(), 4u);
}

TEST(YImage, TypedPixelReads) {
    const YImage a = imageOf<int>({0, 1, 2, 3, 4, 5}, 3, 2);
    // The last argument is returned for a position outside the image. Column 3 of row 0 needs its
    // own check: as a plain index it would hit the first pixel of row 1.
    EXPECT_EQ(a.pixel<int>(3, 0, 7), 7);
    EXPECT_EQ(a.pixel<int>(-1, 0, 7), 7);
    EXPECT_EQ(a.pixel<int>(0, 2, 7), 7);
    EXPECT_EQ(a.pixel<int>(0, -1, 7), 7);
    EXPECT_EQ(a.pixel<int>(2, 1, 7), 5);
    EXPECT_EQ(YImage().pixel<int>(0, 0, 9), 9);

    // The value wraps modulo 256: 300 - 256 = 44.
    EXPECT_EQ(row<int>({300}).pixel<unsigned char>(0, 0, 0), 44);
    EXPECT_EQ(row<double>({-2.7}).pixel<int>(0, 0, 0), -2);
    EXPECT_FALSE(row<float>({0.0f}).pixel<bool>(0, 0, true));
    // Any non-zero value is true, so -0.5 must not pass through int, where it would become 0.
    EXPECT_TRUE(row<float>({-0.5f}).pixel<bool>(0, 0, false));
    // 2^64 - 1 has no exact double and rounds to 2^64.
    EXPECT_EQ(row<unsigned long long>({~0ULL}).pixel<double>(0, 0, 0), 18446744073709551616.0);
    EXPECT_EQ(row<char>({-3}).pixel<int>(0, 0, 0), -3);

    EXPECT_EQ(messageOf<YNotImplementedException>([&] {
                  YImage w;
                  w.setImageData([] {
                      // 16 bits are whole bytes, so the store is accepted; the error comes only
                      // when a pixel has to be converted.
                      YHeapImage s(std::allocator<char>(), FLOAT, 16);
                      s.resize2D(2, 2);
                      return s;
                  }());
                  (void)w.pixel<int>(0, 0, 0);
              }),
              "Missing implementation for type FLOAT of size 16");
}

TEST(YImage, NonWholeBytesAreRefused) {
    // 12 bits per pixel are one and a half bytes. Each way of handing over a store, by copy or by
    // move, has to refuse it.
    YHeapImage twelve(std::allocator<char>(), UINT, 12);
    twelve.resize2D(2, 2);
    const std::string msg = "Images of non-integer bytes are not supported";
    EXPECT_EQ(messageOf<YRuntimeException>([&] { YImage a(twelve); }), msg);
    EXPECT_EQ(messageOf<YRuntimeException>([&] { YImage a(twelve, YImage::OptionalData()); }), msg);
    // The braces matter: with parentheses this would declare a function named a instead of
    // building an image.
    EXPECT_EQ(messageOf<YRuntimeException>([&] { YImage a{YHeapImage(twelve)}; }), msg);
    YImage b = row<int>({1, 2});
    EXPECT_EQ(messageOf<YRuntimeException>([&] { b.setImageData(twelve); }), msg);
    EXPECT_EQ(messageOf<YRuntimeException>([&] { b.setImageData(YHeapImage(twelve)); }), msg);
    // The failed setters have left the old pixels untouched.
    EXPECT_EQ(pixelsOf<int>(b), (std::vector<int>{1, 2}));
}

TEST(YImage, CopiesShareUntilWritten) {
    YImage a = imageOf<int>({1, 2, 3, 4}, 2, 2);
    a.optionalData().set_count_time(1.5f);
    YImage b(a);
    EXPECT_EQ(b.cdata(), a.cdata());  // shared, no pixel copied
    EXPECT_EQ(a.pixel<int>(1, 1, 0), 4);
    EXPECT_EQ(b.cdata(), a.cdata());  // reads never copy
    // Asking for writable data separates a from b first. The pointer is to bytes, so this changes
    // one byte of the int; on a little-endian machine that turns 4 into 9.
    a.data(1, 1)[0] = 9;
    a.optionalData().set_count_time(2.5f);
    EXPECT_EQ(pixelsOf<int>(b), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(*b.optionalData().count_time(), 1.5f);
    EXPECT_EQ(*a.optionalData().count_time(), 2.5f);
    EXPECT_EQ(a.pixel<int>(1, 1, 0), 9);

    YImage c;
    c = b;
    c.setPixel(0, 0, 100);
    EXPECT_EQ(b.pixel<int>(0, 0, 0), 1);
    EXPECT_EQ(c.pixel<int>(0, 0, 0), 100);
}

// Move assignment swaps pixels and metadata, so b afterwards holds what a had. Move construction,
// at the end, leaves its source empty instead.
TEST(YImage, MoveAssignmentExchanges) {
    YImage a = row<int>({1});
    YImage b = row<double>({2.0, 3.0});
    b.optionalData().set_frame_time(0.5f);
    a = std::move(b);
    EXPECT_EQ(a.type(), FLOAT);
    EXPECT_EQ(*a.optionalData().frame_time(), 0.5f);
    EXPECT_EQ(b.type(), INT);
    EXPECT_EQ(pixelsOf<int>(b), std::vector<int>{1});
    EXPECT_FALSE(b.optionalData().frame_time());

    YImage c(std::move(a));
    EXPECT_EQ(c.size(), 2u);
    EXPECT_TRUE(a.empty());
}

// The result of a + b starts without metadata, a += b keeps the left side's, and a type conversion
// copies it.
TEST(YImage, ArithmeticWithImagesAndMetadata) {
    YImage a = row<int>({1, 2, 3});
    YImage b = row<unsigned char>({10, 20, 30});
    a.optionalData().set_count_time(1.0f);
    b.optionalData().set_count_time(2.0f);
    const YImage sum = a + b;
    EXPECT_EQ(pixelsOf<int>(sum), (std::vector<int>{11, 22, 33}));
    EXPECT_FALSE(sum.optionalData().count_time());
    a += b;
    EXPECT_EQ(*a.optionalData().count_time(), 1.0f);
    EXPECT_EQ(pixelsOf<int>(a), (std::vector<int>{11, 22, 33}));
    const YImage neg = -b;
    // Negating unsigned bytes gives INT, which can hold -10.
    EXPECT_EQ(neg.type(), INT);
    EXPECT_EQ(pixelsOf<int>(neg), (std::vector<int>{-10, -20, -30}));
    EXPECT_THROW(a += row<int>({1, 2}), YRuntimeException);

    const YImage f = a.asType<float>();
    EXPECT_EQ(f.type(), FLOAT);
    EXPECT_EQ(f.typeBits(), 32u);
    EXPECT_EQ(*f.optionalData().count_time(), 1.0f);
    EXPECT_EQ(pixelsOf<float>(f), (std::vector<float>{11, 22, 33}));
    const YImage u16(a, UINT, 2);
    EXPECT_EQ(u16.typeBits(), 16u);
    EXPECT_EQ(*u16.optionalData().count_time(), 1.0f);
}

TEST(YImage, CompressedStoresAreMadeRaw) {
    std::vector<unsigned> px(64 * 64);
    for (unsigned i = 0; i < px.size(); ++i) px[i] = i % 7;
    YHeapImage store(px.data(), 64u, 64u);
    store.setFilter(image::YCompression::LZ4);
    // The repeating values compress well. If the store stayed uncompressed, the checks below would
    // prove nothing.
    ASSERT_NE(store.filter(), image::YCompression::NONE);
    const YImage img(store);
    EXPECT_EQ(img.imageData().filter(), image::YCompression::NONE);
    EXPECT_EQ(pixelsOf<unsigned>(img), px);
}

TEST(YImage, ClearResizeSwap) {
    YImage a = imageOf<short>({1, 2, 3, 4}, 2, 2);
    a.optionalData().setNeXusIndex(4);
    a.resize(4, 1);
    EXPECT_EQ(a.width(), 4);
    EXPECT_EQ(a.height(), 1);
    EXPECT_EQ(pixelsOf<short>(a), (std::vector<short>{1, 2, 3, 4}));  // bytes keep their places
    YImage b;
    a.swap(b);
    EXPECT_TRUE(a.empty());
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.type(), INT);
    // clear() drops the pixels and resets the metadata, but the 16-bit type stays.
    EXPECT_EQ(b.typeBits(), 16u);
    EXPECT_EQ(b.optionalData().neXusIndex(), 0);
}

TEST(YImage, MedianOfRegionAndMask) {
    const YImage img = imageOf<int>({9, 1, 5, 3, 7, 100}, 3, 2);
    // Sorted: 1, 3, 5, 7, 9, 100. An even count gives the mean of the middle two.
    EXPECT_EQ(img.median<int>(), 6);  // every pixel: (5 + 7) / 2
    const YRect left(0, 0, 2, 2);
    EXPECT_EQ(img.median<int>(&left), 5);  // 9, 1, 3, 7
    // A non-zero mask value leaves the pixel out: here the second, third and last.
    const YImage mask = imageOf<unsigned>({0, 1, 1, 0, 0, 1}, 3, 2);
    EXPECT_EQ(img.median<double>(nullptr, &mask), 7.0);  // 9, 3, 7
    EXPECT_EQ(YImage().median<int>(), 0);
    const YImage wrong = row<unsigned>({0, 0});
    EXPECT_EQ(messageOf<YRuntimeException>([&] { (void)img.median<int>(nullptr, &wrong); }),
              "Mask has the wrong shape");
}
