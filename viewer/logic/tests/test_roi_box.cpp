// The box family: worked examples and edge cases, all 144 type pairs against
// a literal per-pixel reference, a numpy oracle on larger frames, and the
// dispatch errors.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <halvren/YDataTypes.h>
#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

#include "PythonOracle.h"
#include "RoiTestImages.h"
#include "roi/RoiComputer.h"
#include "roi/RoiFamilies_p.h"

using namespace ostrel;
using halvren::imglib::YImage;
using ostrel::test::boxShape;
using ostrel::test::imageOf;
namespace dt = halvren::datatypes;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Calls the box family directly. The computer is new for each call, so no result can depend on an
// earlier shape, and the shape must be set first because computeBox receives it only through the
// computer.
RoiStatistics box(const StatisticsData& shape, const YImage& image, const YImage& mask) {
    RoiComputer computer;
    computer.setStatisticsData(shape);
    return computeBox(computer, image, mask);
}

// The rule as written: columns outer, rows inner, every pixel read through
// YImage::pixel with its default, the mask's low five bits in two's complement.
RoiStatistics referenceBox(const StatisticsData& s, const YImage& image, const YImage& mask) {
    // The two visits turn the run-time types into the template parameters TI and TM, so one body
    // covers every pair of image and mask types.
    return dt::visitElementType(image.type(), image.typeBits(), [&]<class TI>() {
        return dt::visitElementType(mask.type(), mask.typeBits(), [&]<class TM>() {
            RoiStatistics r;
            // The corners are sorted, so they may come in any order, and the upper ones are
            // exclusive. 64 bits are needed because a side such as INT_MAX - INT_MIN does not fit
            // in an int.
            const long long x0 = std::min(s.beginX, s.endX), x1 = std::max(s.beginX, s.endX);
            const long long y0 = std::min(s.beginY, s.endY), y1 = std::max(s.beginY, s.endY);
            const long long w = x1 - x0, h = y1 - y0;
            // The area is that of the whole box, whether its pixels are masked or not.
            r.area = double(w * h);
            // A plot point is the coordinate, the value and a masked flag. The flag starts at 1
            // and the first open pixel clears it, so it stays set only for a column or row that is
            // masked throughout or has no pixels.
            for (long long k = 0; k < w; ++k) r.plot1.push_back({double(x0 + k), 0, 1});
            for (long long k = 0; k < h; ++k) r.plot2.push_back({double(y0 + k), 0, 1});
            double n = 0, sq = 0;
            for (long long x = x0; x < x1; ++x)
                for (long long y = y0; y < y1; ++y) {
                    // The two defaults differ on purpose: a pixel outside the mask reads 1 and is
                    // masked, while a pixel inside the mask but outside the image reads 0 and
                    // counts as an open zero.
                    const TM m = mask.pixel<TM>(int(x), int(y), TM(1));
                    bool masked;
                    // Floating masks have no bits to test: any nonzero number masks and NaN does
                    // not. For integers only the low five bits count, so -1 masks while 32 and -32
                    // do not. Sign extension to 64 bits leaves those bits unchanged.
                    if constexpr (std::is_same_v<TM, bool>)
                        masked = m;
                    else if constexpr (std::is_floating_point_v<TM>)
                        masked = m != 0 && !std::isnan(m);
                    else
                        masked = (static_cast<unsigned long long>(m) & 0x1F) != 0;
                    // A masked pixel keeps u at 0. It adds nothing to the sums or to n, but it
                    // still takes part in min and max as a zero.
                    double u = 0;
                    if (!masked) {
                        u = double(image.pixel<TI>(int(x), int(y), TI(0)));
                        r.plot1[x - x0][2] = 0;
                        r.plot2[y - y0][2] = 0;
                        n += 1;
                        r.integral += u;
                        sq += u * u;
                    }
                    // The first pixel sets both extremes, even when it is masked. If it is NaN,
                    // both stay NaN, because every later comparison with NaN is false; a NaN met
                    // later is passed over for the same reason.
                    if (x == x0 && y == y0) {
                        r.min = r.max = u;
                    } else {
                        if (u < r.min) r.min = u;
                        if (u > r.max) r.max = u;
                    }
                    r.plot1[x - x0][1] += u;
                    r.plot2[y - y0][1] += u;
                }
            // Mean and sigma are taken over the open pixels only. With none open they keep their
            // initial values and nothing is divided by zero.
            if (n > 0) {
                r.mean = r.integral / n;
                // Rounding can push the variance of equal values slightly below zero, hence the
                // clamp. It would also hide a NaN, since std::max(0.0, NaN) returns 0.0, so the
                // next line puts the NaN back.
                r.sigma = std::sqrt(std::max(0.0, sq / n - r.mean * r.mean));
                if (std::isnan(sq)) r.sigma = NaN;
            }
            // Projections are divided by the full side, masked pixels included: one open 100 in a
            // column of height 2 gives 50. Multiplying by the reciprocal can round differently
            // from a division, which matters where the comparison allows no tolerance. The lower
            // bound of 1 covers an empty side.
            for (auto& p : r.plot1) p[1] *= 1.0 / double(std::max(h, 1LL));
            for (auto& p : r.plot2) p[1] *= 1.0 / double(std::max(w, 1LL));
            return r;
        });
    });
}

// NaN matches only NaN. The tolerance is relative for magnitudes above 1 and absolute below, so
// values near zero are not held to an impossible precision. A tolerance of 0 asks for equality.
bool near(double a, double b, double tolerance) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::abs(a - b) <= tolerance * std::max(1.0, std::max(std::abs(a), std::abs(b)));
}

void expectSame(const RoiStatistics& got, const RoiStatistics& want, double tolerance = 0,
                const std::string& what = "") {
    SCOPED_TRACE(what);
    // Both arrays must list the fields in the same order, since a failure names a field only by
    // its index here. A field added to one must be added to the other and to the loop's count.
    const double g[] = {got.integral,
                        got.mean,
                        got.sigma,
                        got.length,
                        got.area,
                        got.backgroundMean,
                        got.backgroundSigma,
                        got.netIntensity,
                        got.netIntensityError,
                        got.centroidX,
                        got.centroidY,
                        got.min,
                        got.max};
    const double e[] = {want.integral,
                        want.mean,
                        want.sigma,
                        want.length,
                        want.area,
                        want.backgroundMean,
                        want.backgroundSigma,
                        want.netIntensity,
                        want.netIntensityError,
                        want.centroidX,
                        want.centroidY,
                        want.min,
                        want.max};
    for (int k = 0; k < 13; ++k)
        EXPECT_TRUE(near(g[k], e[k], tolerance)) << "number " << k << ": " << g[k] << " vs " << e[k];
    // The sizes are fatal checks because the loops below index both plots by the size of the
    // first.
    ASSERT_EQ(got.plot1.size(), want.plot1.size());
    ASSERT_EQ(got.plot2.size(), want.plot2.size());
    for (std::size_t k = 0; k < got.plot1.size(); ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(near(got.plot1[k][c], want.plot1[k][c], tolerance)) << "plot1 " << k << "," << c;
    for (std::size_t k = 0; k < got.plot2.size(); ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(near(got.plot2[k][c], want.plot2[k][c], tolerance)) << "plot2 " << k << "," << c;
    // These look at the result under test alone: a box leaves two empty labels per plot and no
    // line spots.
    EXPECT_EQ(got.plot1Labels, std::vector<std::string>(2));
    EXPECT_EQ(got.plot2Labels, std::vector<std::string>(2));
    EXPECT_TRUE(got.lineSpots.empty() && got.lineSpotsDistance.empty() && got.lineSpotsString.empty());
}

}  // namespace

// The 2 x 2 box: 100 and 300 open in the first row, the second row masked.
TEST(RoiBox, WorkedExampleAndCornerOrder) {
    const YImage image = imageOf<int>(
        6, 6, [](int x, int y) { return y == 2 && x == 3 ? 100 : (y == 2 && x == 4 ? 300 : 7); });
    const YImage mask = imageOf<unsigned>(6, 6, [](int, int y) { return y == 3 ? 1 : 0; });
    // The same box, x 3..4 and y 2..3, is given from each of its four corners. Two pixels are
    // open, so the mean is 400 / 2 = 200 and sigma is sqrt((100^2 + 300^2) / 2 - 200^2) = 100. The
    // minimum is 0 and not 7, because masked pixels count as zeros. Column 3 projects to 100 / 2 =
    // 50 and row 2 to 400 / 2 = 200; row 3 is fully masked and flagged.
    for (const auto& shape :
         {boxShape(3, 2, 5, 4), boxShape(5, 4, 3, 2), boxShape(5, 2, 3, 4), boxShape(3, 4, 5, 2)}) {
        const RoiStatistics r = box(shape, image, mask);
        EXPECT_EQ(r.integral, 400);
        EXPECT_EQ(r.mean, 200);
        EXPECT_EQ(r.sigma, 100);
        EXPECT_EQ(r.min, 0);
        EXPECT_EQ(r.max, 300);
        EXPECT_EQ(r.area, 4);
        EXPECT_EQ(r.length, 0);
        EXPECT_EQ(r.plot1, (std::vector<RoiPlotPoint>{{3, 50, 0}, {4, 150, 0}}));
        EXPECT_EQ(r.plot2, (std::vector<RoiPlotPoint>{{2, 200, 0}, {3, 0, 1}}));
    }
}

TEST(RoiBox, EdgeCases) {
    const YImage ramp = imageOf<int>(8, 8, [](int x, int y) { return 10 * y + x; });
    const YImage open = imageOf<unsigned char>(8, 8, [](int, int) { return 0; });
    struct Case {
        const char* what;
        StatisticsData shape;
        YImage image, mask;
    };
    const YImage negative = imageOf<short>(8, 8, [](int x, int y) { return -1 - x - y; });
    // Only pixel (1, 1) is masked. It lies inside the box that starts at 0, 0 and is the very
    // first pixel of the one that starts at 1, 1, which sets the extremes.
    const YImage cornerMasked = imageOf<unsigned char>(8, 8, [](int x, int y) { return x == 1 && y == 1; });
    const YImage nanImage =
        imageOf<double>(8, 8, [](int x, int y) { return x == 2 && y == 2 ? NaN : x + y; });
    // Smaller than the 8 x 8 image, so columns and rows from 3 on are masked although the image
    // has values there.
    const YImage smallMask = imageOf<int>(3, 3, [](int, int) { return 0; });
    const YImage bigMask = imageOf<int>(10, 10, [](int, int) { return 0; });
    const Case cases[] = {
        {"empty in x", boxShape(3, 1, 3, 4), ramp, open},
        {"empty in y", boxShape(1, 3, 6, 3), ramp, open},
        {"all masked", boxShape(0, 0, 4, 4), ramp, imageOf<int>(8, 8, [](int, int) { return 3; })},
        {"one pixel", boxShape(4, 4, 5, 5), ramp, open},
        {"corners 5,5 to 2,2", boxShape(5, 5, 2, 2), ramp, open},
        {"all negative, one masked", boxShape(0, 0, 3, 3), negative, cornerMasked},
        {"first pixel masked", boxShape(1, 1, 4, 4), ramp, cornerMasked},
        {"NaN inside", boxShape(1, 1, 4, 4), nanImage, open},
        {"NaN first", boxShape(2, 2, 5, 5), nanImage, open},
        {"outside the mask and image", boxShape(-2, -1, 5, 4), ramp, smallMask},
        {"mask larger than image", boxShape(6, 6, 10, 10), ramp, bigMask},
        {"outside everything", boxShape(-20, -20, -10, -12), ramp, open},
    };
    // The reference decides what is right for every case, and the figures stated further down
    // guard against a mistake that both might share.
    for (const Case& c : cases)
        expectSame(box(c.shape, c.image, c.mask), referenceBox(c.shape, c.image, c.mask), 1e-14, c.what);

    // A few of them by their stated figures.
    RoiStatistics r = box(boxShape(3, 1, 3, 4), ramp, open);
    EXPECT_EQ(r.area, 0);
    EXPECT_TRUE(r.plot1.empty());
    // With no width there are still three rows. None has an open pixel, so each is flagged.
    EXPECT_EQ(r.plot2, (std::vector<RoiPlotPoint>{{1, 0, 1}, {2, 0, 1}, {3, 0, 1}}));
    r = box(boxShape(4, 4, 5, 5), imageOf<int>(8, 8, [](int, int) { return 7; }), open);
    EXPECT_EQ(r.integral, 7);
    EXPECT_EQ(r.mean, 7);
    EXPECT_EQ(r.sigma, 0);
    EXPECT_EQ(r.min, 7);
    EXPECT_EQ(r.max, 7);
    EXPECT_EQ(box(boxShape(5, 5, 2, 2), ramp, open).area, 9);
    r = box(boxShape(0, 0, 3, 3), negative, cornerMasked);
    // Every image value is negative, so a maximum of 0 can only come from the masked pixel. The
    // minimum is at (2, 2): -1 - 2 - 2 = -5.
    EXPECT_EQ(r.max, 0);
    EXPECT_EQ(r.min, -5);
    r = box(boxShape(1, 1, 4, 4), nanImage, open);
    // The NaN at (2, 2) spreads through the sums and into its own column and row, index 1 in both
    // plots. The extremes pass over it: 2 comes from (1, 1) and 6 from (3, 3).
    EXPECT_TRUE(std::isnan(r.integral) && std::isnan(r.mean) && std::isnan(r.sigma));
    EXPECT_EQ(r.min, 2);
    EXPECT_EQ(r.max, 6);
    EXPECT_TRUE(std::isnan(r.plot1[1][1]) && std::isnan(r.plot2[1][1]));
    // A NaN in the image is an open pixel, so its column is not flagged as masked.
    EXPECT_EQ(r.plot1[1][2], 0);
    r = box(boxShape(2, 2, 5, 5), nanImage, open);
    // Here the NaN is the first pixel, so it sets both extremes and no later value replaces it.
    EXPECT_TRUE(std::isnan(r.min) && std::isnan(r.max));
    r = box(boxShape(-2, -1, 5, 4), ramp, smallMask);
    // Coordinates outside the image are kept as they are, negative ones included, and are masked
    // because the mask does not reach them.
    EXPECT_EQ(r.plot1[0], (RoiPlotPoint{-2, 0, 1}));
    EXPECT_EQ(r.plot2[0], (RoiPlotPoint{-1, 0, 1}));
    EXPECT_EQ(r.min, 0);
    r = box(boxShape(6, 6, 10, 10), ramp, bigMask);
    // The box covers 6..9 both ways, and only 2 x 2 of its pixels lie in the 8 x 8 image.
    EXPECT_EQ(r.integral, 66 + 67 + 76 + 77);
    EXPECT_EQ(r.mean, r.integral / 16);  // the 12 pixels beyond the image count as open zeros
    // Column 9 is beyond the image but inside the mask, so it counts as open.
    EXPECT_EQ(r.plot1[3][2], 0);
}

TEST(RoiBox, EqualValuesGiveNoNaNSigma) {
    // Equal values: sumsq / n - mean^2 is 0 up to rounding, and for some of
    // these it comes out negative; the root of the clamped variance is a
    // small number, never NaN. Equal integers give exactly 0.
    const YImage open = imageOf<unsigned char>(16, 16, [](int, int) { return 0; });
    int negatives = 0;
    for (double v : {0.1, 0.7, 1e-3, 3.3, 1e15 + 0.5, 123456789.123}) {
        const YImage image = imageOf<double>(16, 16, [&](int, int) { return v; });
        for (int n = 1; n <= 16; ++n) {
            const RoiStatistics r = box(boxShape(0, 0, n, n), image, open);
            double sq = 0;
            for (int k = 0; k < n * n; ++k) sq += v * v;
            // Repeats the variance without the clamp and counts how often it falls below zero.
            negatives += sq / (n * n) - r.mean * r.mean < 0;
            EXPECT_FALSE(std::isnan(r.sigma)) << v << " " << n;
            // The square root enlarges rounding errors: a relative error of 1e-14 in the variance
            // becomes 1e-7 in sigma, so the bound cannot be much tighter.
            EXPECT_LE(r.sigma, 1e-7 * v) << v << " " << n;
        }
    }
    // Without at least one negative case the loop would pass even if the clamp were removed.
    EXPECT_GT(negatives, 0);  // the clamp was needed
    const YImage ints = imageOf<int>(5, 5, [](int, int) { return 42; });
    EXPECT_EQ(box(boxShape(0, 0, 5, 5), ints, open).sigma, 0);
    // The value does not fit in a signed 32-bit integer, and its square and the sums over 21
    // pixels are still exact in a double, so exactly 0 can be asked for.
    const YImage big = imageOf<unsigned>(7, 3, [](int, int) { return 4000000000.0; });
    EXPECT_EQ(box(boxShape(0, 0, 7, 3), big, open).sigma, 0);
}

TEST(RoiBox, MaskValuesAndImageValues) {
    const YImage image = imageOf<int>(1, 1, [](int, int) { return 9; });
    // One pixel of value 9 shows the mask's decision directly: 9 means open and 0 means masked.
    auto integral = [&](const YImage& mask) { return box(boxShape(0, 0, 1, 1), image, mask).integral; };
    // Each of these has at least one of the low five bits set: 33 is 32 + 1, and -16 ends in 10000
    // in two's complement. The 8-bit type must give the same answers as the 64-bit one.
    for (long long m : {1LL, 2LL, 4LL, 8LL, 16LL, 31LL, 33LL, -1LL, -16LL}) {
        EXPECT_EQ(integral(imageOf<long long>(1, 1, [&](int, int) { return double(m); })), 0) << m;
        EXPECT_EQ(integral(imageOf<signed char>(1, 1, [&](int, int) { return double(m); })), 0) << m;
    }
    // Multiples of 32 have the low five bits clear, negative ones included, so the pixel stays
    // open.
    for (long long m : {0LL, 32LL, 64LL, -32LL}) {
        EXPECT_EQ(integral(imageOf<long long>(1, 1, [&](int, int) { return double(m); })), 9) << m;
        EXPECT_EQ(integral(imageOf<short>(1, 1, [&](int, int) { return double(m); })), 9) << m;
    }
    // The high bits of a byte do not mask: 0xE0 is 11100000 and leaves the pixel open, while 0xE1
    // adds the lowest bit.
    EXPECT_EQ(integral(imageOf<unsigned char>(1, 1, [](int, int) { return 0xE0; })), 9);
    EXPECT_EQ(integral(imageOf<unsigned char>(1, 1, [](int, int) { return 0xE1; })), 0);
    EXPECT_EQ(integral(imageOf<int>(1, 1, [](int, int) { return INT_MIN; })), 9);  // a multiple of 32
    // No bit test applies to floating masks. 0.5 must not be cut down to 0 first, and 32.0 masks
    // although the integer 32 does not.
    for (double m : {0.5, -2.0, 32.0}) {
        EXPECT_EQ(integral(imageOf<float>(1, 1, [&](int, int) { return m; })), 0) << m;
        EXPECT_EQ(integral(imageOf<double>(1, 1, [&](int, int) { return m; })), 0) << m;
    }
    for (double m : {0.0, -0.0, NaN}) {
        EXPECT_EQ(integral(imageOf<float>(1, 1, [&](int, int) { return m; })), 9) << m;
        EXPECT_EQ(integral(imageOf<double>(1, 1, [&](int, int) { return m; })), 9) << m;
    }
    // bool mask: a stored byte other than 0 or 1 still masks.
    YImage boolMask = imageOf<bool>(1, 1, [](int, int) { return 0; });
    // The byte is written directly to get a stored value other than 0 or 1. 32 has its low five
    // bits clear, so testing it like an integer mask would wrongly leave the pixel open.
    boolMask.data()[0] = 32;
    EXPECT_EQ(integral(boolMask), 0);

    const YImage open = imageOf<unsigned char>(2, 1, [](int, int) { return 0; });
    YImage chars = imageOf<char>(2, 1, [](int, int) { return 1; });
    // A plain char image is read as signed, so 0xFF counts as -1, while the same byte in an
    // unsigned char image is 255.
    chars.data()[0] = char(0xFF);
    EXPECT_EQ(box(boxShape(0, 0, 1, 1), chars, open).integral, -1);
    YImage u8 = imageOf<unsigned char>(1, 1, [](int, int) { return 255; });
    EXPECT_EQ(box(boxShape(0, 0, 1, 1), u8, open).integral, 255);
    // 64-bit values: unsigned ones stay positive, squares do not overflow.
    YImage big = imageOf<unsigned long long>(2, 1, [](int, int) { return 0; });
    // Doubles at this size are 2048 apart, so both values are exact. Their sum lies halfway
    // between 2^64 and the next double, 2^64 + 4096, and rounds to the even one, 2^64.
    reinterpret_cast<unsigned long long*>(big.data())[0] = 1ULL << 63;
    reinterpret_cast<unsigned long long*>(big.data())[1] = (1ULL << 63) + 2048;
    RoiStatistics r = box(boxShape(0, 0, 2, 1), big, open);
    EXPECT_EQ(r.integral, 0x1p64);  // 2^64 + 2048 rounded
    EXPECT_EQ(r.min, 0x1p63);
    EXPECT_EQ(r.max, 0x1p63 + 2048);
    EXPECT_FALSE(std::isnan(r.sigma));
    YImage bigSigned = imageOf<long long>(2, 1, [](int, int) { return 0; });
    reinterpret_cast<long long*>(bigSigned.data())[0] = LLONG_MIN;
    // Written directly, since LLONG_MAX has no exact double and would not survive a trip through
    // one.
    reinterpret_cast<long long*>(bigSigned.data())[1] = LLONG_MAX;
    r = box(boxShape(0, 0, 2, 1), bigSigned, imageOf<bool>(2, 1, [](int, int) { return 0; }));
    EXPECT_EQ(r.min, -0x1p63);
    // LLONG_MAX becomes 2^63 as a double. The two values then cancel to a mean of 0, and sigma is
    // the root of 2^126, which is 2^63.
    EXPECT_EQ(r.max, 0x1p63);
    EXPECT_EQ(r.sigma, 0x1p63);
}

TEST(RoiBox, LargeCornersIn64BitsAndAbsurdBoxesRefused) {
    const YImage image = imageOf<int>(4, 4, [](int x, int y) { return x + y; });
    const YImage open = imageOf<int>(4, 4, [](int, int) { return 0; });
    // The box is only 3 x 2, but its corners are at opposite ends of the int range, so coordinates
    // must not wrap. It lies outside the image and sums to 0.
    RoiStatistics r = box(boxShape(INT_MAX - 3, INT_MIN, INT_MAX, INT_MIN + 2), image, open);
    EXPECT_EQ(r.area, 6);
    EXPECT_EQ(r.plot1[0][0], double(INT_MAX - 3));
    EXPECT_EQ(r.integral, 0);
    // This width is 2^32 - 1, which would wrap in 32 bits. The next box shows that the limit
    // applies to each side: it is one pixel wide and only its height is one too large.
    EXPECT_THROW(box(boxShape(INT_MIN, 0, INT_MAX, 1), image, open), halvren::YBadParameterException);
    EXPECT_THROW(box(boxShape(0, 0, 1, (1 << 22) + 1), image, open), halvren::YBadParameterException);
    r = box(boxShape(-(1 << 21), 0, 1 << 21, 1), image, open);  // the largest side still taken
    EXPECT_EQ(r.plot1.size(), std::size_t(1) << 22);
    // Only row 0 of the image lies in the box: 0 + 1 + 2 + 3.
    EXPECT_EQ(r.integral, 6);
}

// Every pair of element types through the dispatch, against the literal
// reference, on a box that also reaches beyond the image and the smaller mask.
TEST(RoiBox, AllTypePairs) {
    // Columns run from -1 to 5 and rows from -1 to 4. With a 5 x 4 image and a 4 x 4 mask, column
    // 4 has image values but is masked, and the outermost columns and rows lie outside both.
    const StatisticsData shape = boxShape(-1, -1, 6, 5);
    int pairs = 0;
    for (const auto& [it, ib, imageName] : ostrel::test::kElementTypes)
        for (const auto& [mt, mb, maskName] : ostrel::test::kElementTypes) {
            // The values are 0 to 10, so each numeric type holds them exactly and the same figures
            // can be expected from all.
            const YImage image = imageOf(it, ib, 5, 4, [](int x, int y) { return (x * 7 + y * 3) % 11; });
            const YImage mask = imageOf(mt, mb, 4, 4, [](int x, int y) { return (x + y) % 3 == 0 ? 1 : 0; });
            const RoiStatistics r = box(shape, image, mask);
            // No tolerance is given: the results must equal the reference to the last bit, so the
            // order of operations that affect rounding matters.
            expectSame(r, referenceBox(shape, image, mask), 0, std::string(imageName) + "/" + maskName);
            // Pixel (1, 1) is open and holds 10, the largest value. A bool image cannot store it.
            if (it != dt::BOOL) {
                EXPECT_EQ(r.max, 10);
            }
            ++pairs;
        }
    // Twelve types each way. This fails if the shared list gains or loses one, so that the
    // coverage does not change unnoticed.
    EXPECT_EQ(pairs, 144);
}

TEST(RoiBox, DispatchErrors) {
    const YImage good = imageOf<int>(2, 2, [](int, int) { return 1; });
    // The last argument is the element size in bytes, whereas the error message gives it in bits:
    // 3 becomes 24 and 2 becomes 16.
    const YImage int24(2, 2, dt::INT, 3);
    const YImage float16(2, 2, dt::FLOAT, 2);
    const YImage unknown(2, 2, dt::Type(9), 1);
    // Returns the text of the expected exception. Any other exception escapes and fails the test,
    // and a call that does not throw gives a text that matches no expectation.
    auto message = [](const YImage& image, const YImage& mask) -> std::string {
        try {
            box(boxShape(0, 0, 2, 2), image, mask);
        } catch (const halvren::YNotImplementedException& e) {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_EQ(message(int24, good), "Missing implementation for type INT of size 24");
    EXPECT_EQ(message(good, float16), "Missing implementation for type FLOAT of size 16");
    // Both types are unsupported here, and the image's is reported because it is looked up first.
    EXPECT_EQ(message(int24, float16), "Missing implementation for type INT of size 24");
    EXPECT_EQ(message(good, unknown), "Unknown data type");
}

// numpy on larger frames: masked sums, extremes and projections.
TEST(RoiBox, MatchesNumpy) {
    // Indices are clipped before the lookup because numpy reads negative ones from the far end;
    // inmask and inimg then replace what was read outside. Masked pixels are zeros in u, so they
    // enter the extremes and projections but not n. It prints integral, mean, sigma, min and max,
    // then the column means and flags, then the row means and flags.
    static const char* script = R"(
import sys
import numpy as np
a = sys.argv
img = np.fromfile(a[1], dtype=a[2]).reshape(int(a[4]), int(a[3]))
mask = np.fromfile(a[5], dtype=a[6]).reshape(int(a[8]), int(a[7]))
x0, y0, x1, y1 = (int(v) for v in a[9:13])
ys, xs = np.mgrid[y0:y1, x0:x1]
ih, iw = img.shape
mh, mw = mask.shape
inmask = (xs >= 0) & (ys >= 0) & (xs < mw) & (ys < mh)
m = mask[np.clip(ys, 0, mh - 1), np.clip(xs, 0, mw - 1)]
if m.dtype.kind == 'f':
    mk = (m != 0) & ~np.isnan(m)
elif m.dtype.kind == 'b':
    mk = m
else:
    mk = (m & 31) != 0
masked = ~inmask | mk
inimg = (xs >= 0) & (ys >= 0) & (xs < iw) & (ys < ih)
v = np.where(inimg, img[np.clip(ys, 0, ih - 1), np.clip(xs, 0, iw - 1)].astype(np.float64), 0.0)
u = np.where(masked, 0.0, v)
n = int((~masked).sum())
s = u.sum()
mean = s / n if n else 0.0
sigma = np.sqrt(max((u * u).sum() / n - mean * mean, 0.0)) if n else 0.0
h, w = u.shape
out = [s, mean, sigma, u.min(), u.max()]
out += list(u.sum(axis=0) / h) + list(masked.all(axis=0).astype(float))
out += list(u.sum(axis=1) / w) + list(masked.all(axis=1).astype(float))
print(' '.join(repr(float(x)) for x in out))
)";
    struct Case {
        const char* what;
        YImage image, mask;
        StatisticsData shape;
    };
    // Each box reaches beyond its image or mask, and two have their corners reversed. The mask
    // values test the bit rule as well: 64 and -32 leave a pixel open, while -33 masks. The float
    // mask mixes NaN with zeros, both of which are open.
    const Case cases[] = {
        {"double image, uint32 mask",
         imageOf<double>(
             300, 200, [](int x, int y) { return std::sin(0.37 * x) * 1e3 + std::cos(0.11 * y * x) * 17.5; }),
         imageOf<unsigned>(
             300, 200,
             [](int x, int y) { return ((x * 31 + y * 17) % 13 == 0) ? 1 : ((x + y) % 5 == 0 ? 64 : 0); }),
         boxShape(-7, 190, 280, 3)},
        {"int32 image, smaller int16 mask",
         imageOf<int>(257, 131, [](int x, int y) { return (x * 7919 + y * 104729) % 65521 - 30000; }),
         imageOf<short>(200, 120, [](int x, int y) { return (x * y) % 7 == 1 ? -33 : -32; }),
         boxShape(3, -4, 270, 140)},
        {"float image, float mask larger than the image",
         imageOf<float>(120, 90, [](int x, int y) { return 0.25f * float((x * x + 3 * y) % 1000); }),
         imageOf<float>(140, 100,
                        [](int x, int y) { return (x % 9 == 0) ? 0.5 : ((y % 7 == 0) ? NaN : 0.0); }),
         boxShape(130, 95, 10, 5)},
    };
    test::PythonOracle oracle;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ip = oracle.write("image.raw", c.image), mp = oracle.write("mask.raw", c.mask);
        // The order must follow the script's argument list, with width before height for both
        // files. The corners are sorted here because the script's grid would be empty for a
        // descending range.
        const std::vector<std::string> words =
            oracle.run(script, {ip, test::dtypeOf(c.image), std::to_string(c.image.width()),
                                std::to_string(c.image.height()), mp, test::dtypeOf(c.mask),
                                std::to_string(c.mask.width()), std::to_string(c.mask.height()),
                                std::to_string(std::min(c.shape.beginX, c.shape.endX)),
                                std::to_string(std::min(c.shape.beginY, c.shape.endY)),
                                std::to_string(std::max(c.shape.beginX, c.shape.endX)),
                                std::to_string(std::max(c.shape.beginY, c.shape.endY))});
        const RoiStatistics r = box(c.shape, c.image, c.mask);
        // Five figures, then a value and a flag for each column and each row. The check is fatal
        // because the offsets below rely on this layout.
        ASSERT_EQ(words.size(), 5 + 2 * r.plot1.size() + 2 * r.plot2.size());
        std::vector<double> v;
        for (const auto& w : words) v.push_back(std::stod(w));
        const double tol = 1e-11;
        EXPECT_TRUE(near(r.integral, v[0], tol)) << r.integral << " " << v[0];
        EXPECT_TRUE(near(r.mean, v[1], tol));
        // Sigma gets a wider tolerance, because subtracting the squared mean magnifies the small
        // differences that come from numpy adding in another order.
        EXPECT_TRUE(near(r.sigma, v[2], 1e-9)) << r.sigma << " " << v[2];
        // The extremes are single pixel values with no rounding from summation, so they must agree
        // exactly.
        EXPECT_EQ(r.min, v[3]);
        EXPECT_EQ(r.max, v[4]);
        const std::size_t w = r.plot1.size(), h = r.plot2.size();
        for (std::size_t k = 0; k < w; ++k) {
            // The column values start at 5 and the flags follow w places later. The row values
            // start at 5 + 2w, with their flags h places after them.
            EXPECT_TRUE(near(r.plot1[k][1], v[5 + k], tol)) << "column " << k;
            EXPECT_EQ(r.plot1[k][2], v[5 + w + k]) << "column " << k;
        }
        for (std::size_t k = 0; k < h; ++k) {
            EXPECT_TRUE(near(r.plot2[k][1], v[5 + 2 * w + k], tol)) << "row " << k;
            EXPECT_EQ(r.plot2[k][2], v[5 + 2 * w + h + k]) << "row " << k;
        }
    }
}
