/*
 * Checks pasting one image into another at a position, with the source converted to the target's
 * pixel type. The helpers build small int images with known values and read them back, so that a
 * test can compare the whole target before and after. Covered are the pasted rows, the refusals,
 * which must leave the target as it was, and images with no pixels, no dimensions or a pixel size
 * that has no element type.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include <halvren/YBasicImage.h>
#include <halvren/YException.h>
#include "image_test_support.h"

using namespace halvren;
using namespace halvren::datatypes;
using halvren::image::YHeapImage;
using imagetest::heap;

namespace {

YHeapImage iota32(unsigned w, unsigned h) {
    std::vector<int> px(w * h);
    // Pixel (x, y) holds 100 + y * w + x, so a changed or misplaced pixel is easy to find.
    std::iota(px.begin(), px.end(), 100);
    return YHeapImage(px.data(), w, h);
}
std::vector<int> pixels32(const YHeapImage& img) {
    std::vector<int> v(img.size());
    std::memcpy(v.data(), img.cdata(), v.size() * 4);
    return v;
}
}  // namespace

TEST(Fill, ConvertsAndPastesRows) {
    YHeapImage target = iota32(4, 3);
    YHeapImage keep(target);
    const unsigned char src[] = {1, 2, 3, 250};
    target.fill({1, 1}, YHeapImage(src, 2u, 2u));
    // In rows of 4 the block at {1, 1} covers indexes 5, 6, 9 and 10. 250 staying positive shows
    // that the source was read as unsigned.
    const std::vector<int> expected = {100, 101, 102, 103, 104, 1, 2, 107, 108, 3, 250, 111};
    EXPECT_EQ(pixels32(target), expected);
    EXPECT_EQ(pixels32(keep)[5], 105);  // the copy kept its pixels
}

TEST(Fill, Failures) {
    YHeapImage target = iota32(4, 3);
    const std::vector<int> before = pixels32(target);
    const int two[] = {7, 8, 9, 10};
    struct Row {
        std::vector<unsigned> pos;
        YHeapImage src;
        const char* message;
    };
    // The first two rows have a position or a source of rank 1 for a target of rank 2. For the
    // rest, with the target 4 wide and 3 high, x = 4 is already outside, 3 + 2 exceeds the width
    // and 2 + 2 the height.
    const Row rows[] = {
        {{1}, YHeapImage(two, 2u, 2u), "Image shape mismatch"},
        {{1, 1}, YHeapImage(two, 4u), "Image shape mismatch"},
        {{4, 0}, YHeapImage(two, 2u, 2u), "Data position outside image borders"},
        // The whole block must fit, not only its first pixel.
        {{3, 0}, YHeapImage(two, 2u, 2u), "Data position outside image borders"},
        {{0, 2}, YHeapImage(two, 2u, 2u), "Data position outside image borders"},
    };
    for (const Row& r : rows) {
        try {
            target.fill(r.pos, r.src);
            ADD_FAILURE() << "no exception for " << r.message;
        } catch (const YOutOfRangeException& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
        EXPECT_EQ(pixels32(target), before);
    }
}

TEST(Fill, ByteLengthEmptyAndUnconvertedTypes) {
    // The byte-length check comes before the emptiness check.
    YHeapImage twelve({4}, heap, UINT, 12);
    YHeapImage noPixels12({4}, heap, UINT, 12);
    // A default YImageData leaves the shape but no buffer, which makes the image empty.
    noPixels12.setRawData(image::YImageData(), {4}, UINT, 12, image::YCompression::NONE);
    for (const YHeapImage* src : {&twelve, &noPixels12}) {
        try {
            twelve.fill({0}, *src);
            ADD_FAILURE();
        } catch (const YNotImplementedException& e) {
            EXPECT_STREQ(e.what(), "YBasicImage::fill() works only on types with integer byte length");
        }
    }

    // An empty source or target of the right rank: nothing happens.
    YHeapImage target = iota32(2, 2);
    const std::vector<int> before = pixels32(target);
    YHeapImage noPixels({2, 2}, heap, FLOAT, 32);
    noPixels.setRawData(image::YImageData(), {2, 2}, FLOAT, 32, image::YCompression::NONE);
    target.fill({0, 0}, noPixels);
    EXPECT_EQ(pixels32(target), before);
    noPixels.fill({0, 0}, target);
    EXPECT_TRUE(noPixels.empty());

    // Scalars copy their one pixel.
    const double a = 1.25, b = -3.0;
    YHeapImage sa(&a, std::vector<unsigned>{}), sb(&b, std::vector<unsigned>{});
    sa.fill({}, sb);
    EXPECT_EQ(*reinterpret_cast<const double*>(sa.cdata()), -3.0);

    // Equal pixel types without element type need no conversion.
    YHeapImage t24({4}, heap, UINT, 24), s24({2}, heap, UINT, 24);
    std::memset(t24.data(), 0, 12);
    std::memcpy(s24.data(), "abcdef", 6);
    // With 3 bytes per pixel, position 1 starts at byte 3.
    t24.fill({1}, s24);
    EXPECT_EQ(std::memcmp(t24.cdata() + 3, "abcdef", 6), 0);
}
