// Thumbnails and thumbnail masks: sizes, blocks, the negative-pixel rule and
// the first marked mask value, for every element type.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <halvren/YDataTypes.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

#include "RoiTestImages.h"
#include "statistics/Thumbnail.h"

namespace {

using halvren::imglib::YImage;
using ostrel::test::imageOf;
using ostrel::test::row;
namespace dt = halvren::datatypes;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
T at(const YImage& image, int x, int y) {
    return image.pixel<T>(x, y, T{});
}

// The longer side shrinks to 200 and the other follows in proportion, cut to a whole number but at
// least 1: 514 * 200 / 1030 = 99.8 gives 99, and 1 * 200 / 500 = 0.4 gives 1. An image that
// already fits keeps its size.
TEST(Thumbnail, SizesOfTheWorkedShapes) {
    struct Case {
        int w, h, tw, th;
    };
    const Case cases[] = {{1030, 514, 200, 99}, {1030, 1065, 193, 200}, {199, 300, 132, 200},
                          {3, 500, 1, 200},     {100, 50, 100, 50},     {200, 200, 200, 200},
                          {500, 1, 200, 1},     {1, 500, 1, 200},       {1, 1, 1, 1},
                          {100000, 3, 200, 1}};
    for (const Case& c : cases) {
        // The constructor takes the element size in bytes, while typeBits below reports bits,
        // hence 2 here and 16 there.
        const YImage t = ostrel::emptyThumbnail(YImage(c.w, c.h, dt::UINT, 2));
        EXPECT_EQ(t.width(), c.tw) << c.w << " x " << c.h;
        EXPECT_EQ(t.height(), c.th) << c.w << " x " << c.h;
        EXPECT_EQ(t.type(), dt::UINT);
        EXPECT_EQ(t.typeBits(), 16u);
    }
}

// The expected values follow from one block size, image width divided by thumbnail width, used in
// both directions, with block edges rounded to the nearest pixel. For 1030 / 200 = 5.15 the edges
// are 0, 5, 10, 15 and 21 (from 20.6), so the fourth block is six columns wide. For 199 x 300 the
// size is 199 / 132 = 1.5076, and 199 * 1.5076 = 300.008 puts the start of the last row just below
// the image.
TEST(Thumbnail, BlocksOfTheWorkedShapes) {
    YImage t;
    // 1030 x 514: blocks of 5.15 pixels; columns 0-4, 5-9, 10-14, 15-20; the
    // last row covers rows 505-509, rows 510 to 513 belong to no block.
    ostrel::createThumbnail(imageOf<unsigned short>(1030, 514, [](int x, int) { return x; }), t, true);
    EXPECT_EQ(at<unsigned short>(t, 0, 0), 2);
    EXPECT_EQ(at<unsigned short>(t, 1, 0), 7);
    EXPECT_EQ(at<unsigned short>(t, 2, 0), 12);
    EXPECT_EQ(at<unsigned short>(t, 3, 0), 17);  // 17.5 toward zero
    ostrel::createThumbnail(
        imageOf<unsigned short>(1030, 514, [](int, int y) { return y < 510 ? y : 60000; }), t, true);
    // The mean of 505 to 509. The value 60000 in the rows below would lift it far above 507 if one
    // of them were counted.
    EXPECT_EQ(at<unsigned short>(t, 0, 98), 507);
    // 1030 x 1065: the last row covers rows 1062 to 1064, cut at the bottom.
    ostrel::createThumbnail(imageOf<int>(1030, 1065, [](int, int y) { return y; }), t, false);
    ASSERT_EQ(t.height(), 200);
    // The mean of 1062, 1063 and 1064, divided by the three rows that exist and not by the full
    // block height.
    EXPECT_EQ(at<int>(t, 0, 199), 1063);
    // 199 x 300: the last row's block starts at row 300 and is empty.
    YImage m;
    ostrel::createThumbnail(imageOf<float>(199, 300, [](int, int) { return 5; }), t, false);
    ostrel::createThumbnailMask(imageOf<unsigned int>(199, 300, [](int, int) { return 4; }), m);
    // The images are constant, so a block that covers at least one pixel shows 5 or 4, and a zero
    // can come only from an empty block.
    EXPECT_EQ(at<float>(t, 10, 198), 5.0f);
    EXPECT_EQ(at<float>(t, 10, 199), 0.0f);
    EXPECT_EQ(at<unsigned int>(m, 10, 198), 4u);
    EXPECT_EQ(at<unsigned int>(m, 10, 199), 0u);
    // 3 x 500: one column of blocks of 3; rows 167 to 199 lie below the image.
    ostrel::createThumbnail(imageOf<short>(3, 500, [](int, int y) { return y + 1; }), t, true);
    EXPECT_EQ(at<short>(t, 0, 0), 2);
    EXPECT_EQ(at<short>(t, 0, 166), 499);  // rows 498 and 499: (499 + 500) / 2 toward zero
    EXPECT_EQ(at<short>(t, 0, 167), 0);
    // 500 x 1: one row of blocks of 2.5 columns, not an empty thumbnail.
    ostrel::createThumbnail(imageOf<unsigned int>(500, 1, [](int x, int) { return x; }), t, true);
    // Column 4 lies in the second block, columns 3 and 4, so the mark must appear at x = 1 and not
    // at x = 0.
    ostrel::createThumbnailMask(imageOf<unsigned char>(500, 1, [](int x, int) { return x == 4 ? 9 : 0; }), m);
    ASSERT_EQ(t.width(), 200);
    ASSERT_EQ(t.height(), 1);
    EXPECT_EQ(at<unsigned int>(t, 0, 0), 1u);  // columns 0-2
    EXPECT_EQ(at<unsigned int>(t, 1, 0), 3u);  // columns 3-4
    // The last block starts at 199 * 2.5 = 497.5, rounded to 498, and holds 498 and 499; their
    // mean 498.5 is cut to 498.
    EXPECT_EQ(at<unsigned int>(t, 199, 0), 498u);
    EXPECT_EQ(at<unsigned char>(m, 0, 0), 0);
    EXPECT_EQ(at<unsigned char>(m, 1, 0), 9);
    // 100 x 50: blocks of one pixel.
    const YImage small = imageOf<double>(100, 50, [](int x, int y) { return x * 0.25 - y; });
    ostrel::createThumbnail(small, t, false);
    // With one pixel per block the mean must return the pixel bit for bit, negative values
    // included.
    EXPECT_EQ(std::memcmp(t.data(), small.data(), 100 * 50 * sizeof(double)), 0);
}

TEST(Thumbnail, NegativePixelsStandForTheirBlock) {
    // Blocks of 3 columns (600 x 1 gives 200 x 1).
    auto block = [](double a, double b, double c) {
        std::vector<double> v(600, 0);
        v[0] = a, v[1] = b, v[2] = c;
        return v;
    };
    YImage t;
    // With the last argument false, a negative pixel replaces the mean of its block; with true it
    // is averaged like the others, (5 - 1 + 7) / 3 = 3.67, cut to 3.
    ostrel::createThumbnail(row<int>(block(5, -1, 7)), t, false);
    EXPECT_EQ(at<int>(t, 0, 0), -1);
    ostrel::createThumbnail(row<int>(block(5, -1, 7)), t, true);
    EXPECT_EQ(at<int>(t, 0, 0), 3);
    // Two negatives in one block: the first one met is kept, not the lowest.
    ostrel::createThumbnail(row<char>(block(5, -4, -7)), t, false);
    EXPECT_EQ(at<char>(t, 0, 0), -4);
    ostrel::createThumbnail(row<int>(block(-5, -1, -2)), t, true);
    EXPECT_EQ(at<int>(t, 0, 0), -2);  // -2.67 toward zero
    ostrel::createThumbnail(row<unsigned int>(block(5, 0, 7)), t, false);
    EXPECT_EQ(at<unsigned int>(t, 0, 0), 4u);
    for (const bool averageNegatives : {false, true}) {
        // A NaN reaches the thumbnail under both rules, since a sum that contains it is NaN as
        // well.
        ostrel::createThumbnail(row<float>(block(1, NaN, 3)), t, averageNegatives);
        EXPECT_TRUE(std::isnan(at<float>(t, 0, 0)));
        ostrel::createThumbnail(row<double>(block(1, -0.5, 3)), t, averageNegatives);
        EXPECT_EQ(at<double>(t, 0, 0), averageNegatives ? 3.5 / 3 : -0.5);
    }
    // The mean is 1/3, which would be lost if it were cut to an integer first; as a bool any
    // nonzero value is true, so one set pixel marks its block.
    ostrel::createThumbnail(row<bool>(block(0, 0, 1)), t, false);
    EXPECT_TRUE(at<bool>(t, 0, 0));
    EXPECT_FALSE(at<bool>(t, 1, 0));
    // 64-bit extremes: a mean rounded up to 2^64 or 2^63 keeps the highest value.
    YImage u(600, 1, dt::UINT, 8);
    // 2^64 - 1 has no exact double, and the nearest one is 2^64, outside the type's range.
    // Converting that back is undefined in C++, so the result has to be limited to the highest
    // value; the signed case below meets the same at 2^63.
    for (int x = 0; x < 600; ++x) u.setPixel<unsigned long long>(x, 0, ~0ull);
    ostrel::createThumbnail(u, t, true);
    EXPECT_EQ(at<unsigned long long>(t, 0, 0), ~0ull);
    YImage s(600, 1, dt::INT, 8);
    for (int x = 0; x < 600; ++x) s.setPixel<long long>(x, 0, std::numeric_limits<long long>::max());
    ostrel::createThumbnail(s, t, true);
    EXPECT_EQ(at<long long>(t, 0, 0), std::numeric_limits<long long>::max());
}

TEST(Thumbnail, MaskKeepsTheFirstMarkedValue) {
    // Blocks of 4 columns (800 x 1 gives 200 x 1).
    auto block = [](std::vector<double> first) {
        first.resize(800, 0);
        return first;
    };
    YImage m;
    // The scan stops at the first nonzero value, so the 2 after the 8 plays no part.
    ostrel::createThumbnailMask(row<unsigned int>(block({0, 0, 8, 2})), m);
    EXPECT_EQ(at<unsigned int>(m, 0, 0), 8u);
    EXPECT_EQ(at<unsigned int>(m, 1, 0), 0u);
    // A negative value counts as a mark too.
    ostrel::createThumbnailMask(row<int>(block({0, -3, 1, 0})), m);
    EXPECT_EQ(at<int>(m, 0, 0), -3);
    // Neither negative zero nor NaN counts as a mark, so the scan goes on to 0.5.
    ostrel::createThumbnailMask(row<float>(block({-0.0, NaN, 0, 0.5})), m);
    EXPECT_EQ(at<float>(m, 0, 0), 0.5f);
    ostrel::createThumbnailMask(row<float>(block({-0.0, NaN, 0, 0})), m);
    EXPECT_EQ(at<float>(m, 0, 0), 0.0f);
    // Negative zero compares equal to 0.0f, so the sign bit is the one way to see which zero was
    // kept.
    EXPECT_TRUE(std::signbit(at<float>(m, 0, 0)));  // the value starting the block's last row
    ostrel::createThumbnailMask(row<bool>(block({0, 0, 0, 1})), m);
    EXPECT_TRUE(at<bool>(m, 0, 0));
    EXPECT_FALSE(at<bool>(m, 1, 0));
    // Two rows: 800 x 8 gives 200 x 2 with blocks of 4 x 4; the first row of a
    // block is scanned first.
    const YImage two = imageOf<unsigned short>(800, 8, [](int x, int y) {
        // Both marks lie in the first block. Going along the rows meets the 5 at (3, 0) first;
        // going down the columns would meet the 7 at (0, 1).
        return (x == 0 && y == 1) ? 7 : (x == 3 && y == 0) ? 5 : 0;
    });
    ostrel::createThumbnailMask(two, m);
    EXPECT_EQ(at<unsigned short>(m, 0, 0), 5);
}

TEST(Thumbnail, EveryElementTypeAndTheErrors) {
    const dt::Type types[] = {dt::BOOL, dt::CHAR, dt::INT,  dt::INT,  dt::INT,   dt::INT,
                              dt::UINT, dt::UINT, dt::UINT, dt::UINT, dt::FLOAT, dt::FLOAT};
    // Paired with types by index, and the loop bound 12 has to follow when an entry is added to
    // both arrays.
    const std::uint32_t bits[] = {8, 8, 8, 16, 32, 64, 8, 16, 32, 64, 32, 64};
    for (int i = 0; i < 12; ++i) {
        // 400 x 2 gives 200 x 1 with blocks of 2 x 2 holding 1, 2, 4, 6.
        const YImage image = ostrel::test::imageOf(types[i], bits[i], 400, 2, [](int x, int y) {
            const int v[] = {1, 2, 4, 6};
            // The index is the column within the block plus two per row, so each block holds 1 and
            // 2 above 4 and 6, and any thumbnail pixel can stand for the rest.
            return v[x % 2 + 2 * y];
        });
        YImage t, m;
        ostrel::createThumbnail(image, t, true);
        ostrel::createThumbnailMask(image, m);
        // These are assertions because the reads below choose their element type from types[i] and
        // bits[i], which has to be the type the thumbnail really holds.
        ASSERT_EQ(t.type(), types[i]);
        ASSERT_EQ(t.typeBits(), bits[i]);
        ASSERT_EQ(m.type(), types[i]);
        // visitElementType calls the lambda with the C++ type that belongs to the type and size;
        // turning the pixel into a double lets one comparison serve all twelve entries.
        const double mean =
            dt::visitElementType(types[i], bits[i], [&]<class T>() { return double(at<T>(t, 5, 0)); });
        const double first =
            dt::visitElementType(types[i], bits[i], [&]<class T>() { return double(at<T>(m, 5, 0)); });
        // The mean is 13 / 4 = 3.25: floating types keep it, integers cut it to 3, and a bool
        // becomes 1.
        const double expected = types[i] == dt::BOOL ? 1 : types[i] == dt::FLOAT ? 3.25 : 3;
        EXPECT_EQ(mean, expected) << i;
        EXPECT_EQ(first, 1) << i;
    }
    // Returns the text of the exception, so the comparisons can check the wording; a call that
    // does not throw yields "no exception" and fails them.
    auto message = [](const YImage& image) -> std::string {
        try {
            YImage t;
            ostrel::createThumbnail(image, t, true);
        } catch (const halvren::YException& e) {
            return e.what();
        }
        return "no exception";
    };
    // A known type with a size it does not come in: the image is made with 2 bytes, and the
    // message gives the size in bits, 16. The next line uses a value that is no known type at all
    // and expects a different message.
    EXPECT_EQ(message(YImage(4, 4, dt::FLOAT, 2)), "Missing implementation for type FLOAT of size 16");
    EXPECT_EQ(message(YImage(4, 4, dt::Type(9), 1)), "Unknown data type");
    YImage t;
    // A default-constructed image is refused with an exception by both functions, rather than
    // answered with an empty thumbnail.
    EXPECT_THROW(ostrel::createThumbnail(YImage(), t, true), halvren::YBadParameterException);
    EXPECT_THROW(ostrel::createThumbnailMask(YImage(), t), halvren::YBadParameterException);
}

}  // namespace
