// The pixel algorithms as members of YImage: defaults, out-parameters, the
// metadata of results (only the pixel mask travels with extract and
// sliceExtract) and slices of an image into itself.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YImage.h>
#include "image_test_util.h"

using namespace halvren;
using namespace halvren::imglib;

namespace {

// A nonzero byte leaves the pixel out.
YImage maskOf(const std::vector<unsigned char>& v, unsigned w, unsigned h) {
    return testutil::imageOf<unsigned char>(v, w, h);
}

TEST(YImageAlgo, StatisticsWithDefaults) {
    const YImage image = testutil::imageOf<int>({1, 2, 3, 4, 5, 6}, 3, 2);
    // The sum 21 over 6 pixels gives 3.5. The squared deviations add up to 17.5, and divided by n
    // - 1 = 5 they give 3.5 again, so the two equal results are a coincidence of these pixels. The
    // rms is the root of the variance, not of the mean square.
    EXPECT_EQ(image.mean(), 3.5);
    EXPECT_EQ(image.variance(), 3.5);
    EXPECT_EQ(image.rms(), std::sqrt(3.5));
    const YRect top(0, 0, 3, 1);
    const YImage mask = maskOf({0, 1, 0, 0, 0, 0}, 3, 2);
    // The top row without its masked 2 leaves 1 and 3: mean 2, variance (1 + 1) / 1 = 2, and the
    // median of the pair is their mean.
    EXPECT_EQ(image.mean(&top, &mask), 2.0);
    EXPECT_EQ(image.variance(&top, &mask), 2.0);
    // Both limits belong to the range: 2 to 4 selects 2, 3 and 4. The range 4 to 4 selects one
    // pixel, whose rms is 0.
    EXPECT_EQ(image.mean(nullptr, nullptr, 2, 4), 3.0);
    EXPECT_EQ(image.rms(nullptr, nullptr, 4, 4), 0.0);
    EXPECT_EQ(image.median<int>(&top, &mask), 2);
    // The mask has one row and the image two, and differing sizes throw. The cast turns the
    // temporary into an lvalue so that its address can be taken; it lives until the call is over.
    EXPECT_THROW(image.mean(nullptr, &static_cast<const YImage&>(maskOf({0, 0, 0}, 3, 1))),
                 YRuntimeException);
    EXPECT_EQ(YImage().mean(), 0.0);
}

TEST(YImageAlgo, CountsOverwriteOrKeepTheOutParameters) {
    const YImage image = testutil::row<int>({-5, 0, 5, 10, 15});
    int below = 7, inside = 7, above = 7;
    // The limits count as inside, so 0, 5 and 10 are in the interval. The starting 7s must vanish
    // from the counts.
    image.numberOfPixelsInInterval(below, inside, above, 0.0, 10.0);
    EXPECT_EQ(std::tie(below, inside, above), std::make_tuple(1, 3, 1));
    // Limits in reverse order mean the same interval. The counters still hold the first result, so
    // adding to them would give 2, 6 and 2.
    image.numberOfPixelsInInterval<long long>(below, inside, above, 10, 0);
    EXPECT_EQ(std::tie(below, inside, above), std::make_tuple(1, 3, 1));
    const YImage wrong = testutil::row<int>({0, 0});
    // The mask has two pixels for an image of five. The call must throw before it writes any
    // count.
    EXPECT_THROW(image.numberOfPixelsInInterval(below, inside, above, 0, 1, nullptr, &wrong),
                 YRuntimeException);
    EXPECT_EQ(std::tie(below, inside, above), std::make_tuple(1, 3, 1));
}

TEST(YImageAlgo, FiltersGiveImagesWithoutMetadata) {
    YImage image = testutil::imageOf<unsigned short>({1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 3);
    image.optionalData().set_pixel_mask(maskOf({0, 0, 0, 0, 1, 0, 0, 0, 0}, 3, 3));
    for (const YImage& out : {image.meanFilter(3, 3), image.varianceFilter(1, 1), image.medianFilter(3, 3)}) {
        EXPECT_EQ(out.type(), image.type());
        EXPECT_EQ(out.typeBits(), 16u);
        EXPECT_EQ(out.width(), 3);
        EXPECT_EQ(out.height(), 3);
        EXPECT_FALSE(out.optionalData().pixel_mask());
    }
    // If the mask in the metadata were used, the centre would be masked and come out as 0, as it
    // does below with the mask as an argument.
    EXPECT_EQ(testutil::pixelsOf<unsigned short>(image.medianFilter(3, 3))[4], 5);
    // The metadata pixel mask plays no part; the argument does.
    const YImage mask = maskOf({0, 0, 0, 0, 1, 0, 0, 0, 0}, 3, 3);
    EXPECT_EQ(testutil::pixelsOf<unsigned short>(image.meanFilter(1, 1, &mask))[4], 0);
    EXPECT_EQ(testutil::pixelsOf<unsigned short>(image.meanFilter(1, 1))[4], 5);
    EXPECT_THROW(image.medianFilter(2, 3), YException);
}

TEST(YImageAlgo, FillUnderAMask) {
    YImage image = testutil::imageOf<float>({1, 2, 3, 4}, 2, 2);
    const YImage copy = image;
    // A pixel is protected when its mask value is nonzero and not NaN, so of these four just the
    // last keeps its value. The copy made before the fill must not change with the image.
    const YImage mask = testutil::imageOf<double>({0.0, -0.0, std::nan(""), 1.0}, 2, 2);
    image.fill(7, nullptr, &mask);
    EXPECT_EQ(testutil::pixelsOf<float>(image), (std::vector<float>{7, 7, 7, 4}));
    EXPECT_EQ(testutil::pixelsOf<float>(copy), (std::vector<float>{1, 2, 3, 4}));
    // The rectangle is cut to column 1 of the image. This fill has no mask, so the pixel protected
    // before is overwritten.
    const YRect right(1, 0, 5, 5);
    image.fill(-2.7, &right);
    EXPECT_EQ(testutil::pixelsOf<float>(image), (std::vector<float>{7, -2.7f, 7, -2.7f}));
}

TEST(YImageAlgo, ExtractAndSliceCarryThePixelMask) {
    std::vector<int> v(20);
    for (int i = 0; i < 20; ++i) v[i] = i;
    YImage image = testutil::imageOf<int>(v, 5, 4);
    image.optionalData().set_pixel_mask(
        maskOf({0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, 5, 4));
    // Columns -1 to 1 and rows 1 to 2, cut to the image, leave columns 0 and 1. The mask is cut in
    // the same way: its row 2 is fully set, hence 0, 0, 1, 1. It went in as bytes and comes out as
    // 32-bit unsigned.
    const YRect rect(-1, 1, 3, 2);
    const YImage cut = image.extract(&rect);
    EXPECT_EQ(cut.width(), 2);
    EXPECT_EQ(cut.height(), 2);
    EXPECT_EQ(testutil::pixelsOf<int>(cut), (std::vector<int>{5, 6, 10, 11}));
    ASSERT_TRUE(cut.optionalData().pixel_mask());
    const YImage cutMask = *cut.optionalData().pixel_mask();
    EXPECT_EQ(cutMask.type(), datatypes::UINT);
    EXPECT_EQ(cutMask.typeBits(), 32u);
    EXPECT_EQ(testutil::pixelsOf<unsigned>(cutMask), (std::vector<unsigned>{0, 0, 1, 1}));

    // Start, step and count for x, then for y: columns 4, 2, 0 of rows 0 and 2. The set mask
    // pixels of row 0 lie in columns 1 and 3, which the step passes over.
    const YImage slice = image.sliceExtract(4, -2, 3, 0, 2, 2);
    EXPECT_EQ(testutil::pixelsOf<int>(slice), (std::vector<int>{4, 2, 0, 14, 12, 10}));
    ASSERT_TRUE(slice.optionalData().pixel_mask());
    EXPECT_EQ(testutil::pixelsOf<unsigned>(*slice.optionalData().pixel_mask()),
              (std::vector<unsigned>{0, 0, 0, 1, 1, 1}));
    // Python's img[1::2] on a width of 5: start 1, step 2, count 2, last index 3.
    EXPECT_EQ(testutil::pixelsOf<int>(image.sliceExtract(1, 2, 2, 0, 1, 1)), (std::vector<int>{1, 3}));
    // A count of 3 would end at 1 + 2 * 2 = 5, one past the last column. A negative count throws
    // as well, while a count of 0 is allowed and gives an empty image.
    EXPECT_THROW(image.sliceExtract(1, 2, 3, 0, 1, 1), YOutOfRangeException);
    EXPECT_THROW(image.sliceExtract(1, 1, -1, 0, 1, 1), YOutOfRangeException);
    const YImage none = image.sliceExtract(1, 1, 0, 0, 1, 1);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(testutil::row<int>({1, 2}).extract(nullptr).optionalData().pixel_mask());
}

TEST(YImageAlgo, SliceFillIntoItselfReadsTheSourceFirst) {
    // img[::-1] = img gives the mirror, on both axes.
    YImage image = testutil::imageOf<int>({1, 2, 3, 4, 5, 6}, 3, 2);
    const YImage before = image;
    // Source column j goes to column 2 - j. Writing while reading would put the 1 over the 3
    // before that was read, and the first row would end as 1, 2, 1.
    image.sliceFill(image, 2, -1, 0, 1);
    EXPECT_EQ(testutil::pixelsOf<int>(image), (std::vector<int>{3, 2, 1, 6, 5, 4}));
    image.sliceFill(image, 0, 1, 1, -1);
    EXPECT_EQ(testutil::pixelsOf<int>(image), (std::vector<int>{6, 5, 4, 3, 2, 1}));
    image.sliceFill(image, 0, 1, 0, 1);
    EXPECT_EQ(testutil::pixelsOf<int>(image), (std::vector<int>{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(testutil::pixelsOf<int>(before), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // A source of another type, converted; the target keeps its pixel mask.
    image.optionalData().set_pixel_mask(maskOf({0, 0, 0, 0, 0, 1}, 3, 2));
    // The source lands on the last two pixels of the second row, and -2.7 and 9.9 lose their
    // fractions toward zero. The last pixel is written although the image's own mask marks it:
    // that mask doesn't protect from a slice fill.
    image.sliceFill(testutil::row<double>({-2.7, 9.9}), 1, 1, 1, 1);
    EXPECT_EQ(testutil::pixelsOf<int>(image), (std::vector<int>{6, 5, 4, 3, -2, 9}));
    EXPECT_TRUE(image.optionalData().pixel_mask());
    // Three source columns starting at column 1 would need a column 3. An empty target throws even
    // when the source is empty too.
    EXPECT_THROW(image.sliceFill(testutil::row<int>({1, 2, 3}), 1, 1, 0, 1), YOutOfRangeException);
    YImage empty;
    EXPECT_THROW(empty.sliceFill(YImage(), 0, 1, 0, 1), YOutOfRangeException);
}

}  // namespace
