// The circle family: pixel reads and mask tests of every element type, the
// coverage of a pixel by a circle (worked values and a numpy supersampling
// oracle), the disc and ring statistics, the diameter profile, the dispatch
// over all 144 (image, mask) pairs and its errors, and the refused shapes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include <halvren/YDataTypes.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

#include "RoiTestImages.h"
#include "roi/RoiCircleCoverage_p.h"
#include "roi/RoiComputer.h"
#include "roi/RoiMaskRow_p.h"
#include "roi/RoiPixels_p.h"

namespace {

using halvren::datatypes::Type;
using halvren::imglib::YImage;
using ostrel::RoiComputer;
using ostrel::RoiStatistics;
using ostrel::StatisticsData;
using ostrel::test::imageOf;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 3.141592653589793;

RoiStatistics circle(const YImage& image, const YImage& mask, int cx, int cy, int r, double theta = 0) {
    return ostrel::test::computeRoi(ostrel::test::circleShape(cx, cy, r, theta), image, mask);
}

std::vector<double> numbers(const RoiStatistics& s) {
    return {s.integral,
            s.mean,
            s.sigma,
            s.length,
            s.area,
            s.backgroundMean,
            s.backgroundSigma,
            s.netIntensity,
            s.netIntensityError,
            s.centroidX,
            s.centroidY,
            s.min,
            s.max};
}

// Equal numbers, NaN equal to NaN.
void expectSameNumbers(const RoiStatistics& a, const RoiStatistics& b, const std::string& what) {
    const std::vector<double> na = numbers(a), nb = numbers(b);
    for (std::size_t i = 0; i < na.size(); ++i)
        if (!(std::isnan(na[i]) && std::isnan(nb[i]))) {
            EXPECT_EQ(na[i], nb[i]) << what << " number " << i;
        }
}

// Equal numbers and equal profiles.
void expectSame(const RoiStatistics& a, const RoiStatistics& b, const std::string& what) {
    expectSameNumbers(a, b, what);
    ASSERT_EQ(a.plot1.size(), b.plot1.size()) << what;
    for (std::size_t i = 0; i < a.plot1.size(); ++i)
        EXPECT_EQ(a.plot1[i], b.plot1[i]) << what << " point " << i;
}

// ---------------------------------------------------------------- pixel rules

TEST(RoiPixels, MaskTestAndZeroTestOfEveryElementType) {
    using ostrel::roi::maskTest;
    using ostrel::roi::maskZero;
    // Integer masks: a value masks unless it is a multiple of 32 (either sign);
    // the zero test passes only 0.
    for (long long m : {1LL, 16LL, 31LL, 33LL, -1LL, -31LL, -33LL}) {
        EXPECT_TRUE(maskTest(int(m))) << m;
        EXPECT_TRUE(maskTest(m)) << m;
        EXPECT_TRUE(maskTest(short(m))) << m;
        EXPECT_FALSE(maskZero(int(m))) << m;
    }
    for (long long m : {0LL, 32LL, 64LL, -32LL, 96LL, -96LL}) {
        EXPECT_FALSE(maskTest(int(m))) << m;
        EXPECT_FALSE(maskTest(m)) << m;
        EXPECT_FALSE(maskTest(short(m))) << m;
        EXPECT_EQ(maskZero(int(m)), m == 0) << m;
    }
    // The most negative values are multiples of 32.
    EXPECT_FALSE(maskTest(std::numeric_limits<int>::min()));
    EXPECT_FALSE(maskTest(std::numeric_limits<long long>::min()));
    EXPECT_FALSE(maskTest(std::numeric_limits<short>::min()));
    EXPECT_FALSE(maskTest(char(-128)));
    EXPECT_FALSE(maskTest((signed char)-128));
    EXPECT_FALSE(maskTest(char(96)));
    EXPECT_TRUE(maskTest(char(-1)));
    EXPECT_TRUE(maskTest((signed char)127));
    // 64-bit: only the low five bits count.
    EXPECT_TRUE(maskTest((1LL << 32) + 1));
    EXPECT_FALSE(maskTest(1LL << 32));
    EXPECT_TRUE(maskTest((1ULL << 32) + 5));
    EXPECT_FALSE(maskTest(1ULL << 40));
    EXPECT_FALSE(maskZero(1ULL << 40));
    EXPECT_FALSE(maskTest(std::numeric_limits<unsigned long long>::max() - 31));
    // Unsigned masks.
    EXPECT_FALSE(maskTest((unsigned char)0x20));
    EXPECT_FALSE(maskTest((unsigned char)0xE0));
    EXPECT_TRUE(maskTest((unsigned char)0x21));
    EXPECT_FALSE(maskTest((unsigned short)0x8000));
    EXPECT_TRUE(maskTest(0xFFFFFFFFu));
    // bool.
    EXPECT_TRUE(maskTest(true));
    EXPECT_FALSE(maskTest(false));
    EXPECT_FALSE(maskZero(true));
    EXPECT_TRUE(maskZero(false));
    // Floating masks: every value unequal to zero masks; zero of either sign
    // and NaN do not, for either test.
    for (double m : {32.0, 0.5, -1.0, std::numeric_limits<double>::infinity(), 1e-300}) {
        EXPECT_TRUE(maskTest(m)) << m;
        EXPECT_TRUE(maskTest(float(m)) || float(m) == 0.0f) << m;
        EXPECT_FALSE(maskZero(m)) << m;
    }
    for (double m : {0.0, -0.0, nan}) {
        EXPECT_FALSE(maskTest(m)) << m;
        EXPECT_FALSE(maskTest(float(m))) << m;
        EXPECT_TRUE(maskZero(m)) << m;
        EXPECT_TRUE(maskZero(float(m))) << m;
    }
}

TEST(RoiPixels, PixelValueOfEveryElementType) {
    using ostrel::roi::pixelValue;
    EXPECT_EQ(pixelValue(char(0xFF)), -1.0);
    EXPECT_EQ(pixelValue((signed char)0xFF), -1.0);
    EXPECT_EQ(pixelValue((unsigned char)0xFF), 255.0);
    EXPECT_EQ(pixelValue(0xFFFFFFFFu), 4294967295.0);
    EXPECT_EQ(pixelValue(std::numeric_limits<int>::min()), -2147483648.0);
    EXPECT_EQ(pixelValue(1ULL << 63), 9223372036854775808.0);
    EXPECT_EQ(pixelValue(std::numeric_limits<unsigned long long>::max()), 18446744073709551616.0);
    EXPECT_EQ(pixelValue((1LL << 53) + 1), 9007199254740992.0);
    EXPECT_EQ(pixelValue(true), 1.0);
    EXPECT_EQ(pixelValue(0.75f), 0.75);
    EXPECT_TRUE(std::isnan(pixelValue(std::numeric_limits<float>::quiet_NaN())));
    // Squares are formed from the double: no wrap-around.
    EXPECT_EQ(pixelValue((unsigned short)65535) * pixelValue((unsigned short)65535), 4294836225.0);
    EXPECT_EQ(pixelValue(std::numeric_limits<int>::min()) * pixelValue(std::numeric_limits<int>::min()),
              4611686018427387904.0);
}

TEST(RoiPixels, ReaderGivesTheDefaultsOutsideTheImage) {
    const YImage image = imageOf<unsigned short>(4, 3, [](int x, int y) { return 1 + x + 10 * y; });
    const ostrel::roi::PixelReader<unsigned short> read(image);
    EXPECT_EQ(read(3, 2, 7), 24);
    EXPECT_EQ(read(0, 0, 7), 1);
    for (auto [x, y] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {-1, 0}, {0, -1}, {4, 0}, {0, 3}, {1LL << 40, 0}, {0, -(1LL << 40)}})
        EXPECT_EQ(read(x, y, 7), 7) << x << "," << y;
    const YImage empty(0, 0, 1.0f);
    const ostrel::roi::PixelReader<float> none(empty);
    EXPECT_EQ(none(0, 0, 1.0f), 1.0f);
    // A bool element is true for any non-zero byte.
    YImage flags(2, 1, false);
    flags.data()[1] = 2;
    const ostrel::roi::PixelReader<bool> bits(flags);
    EXPECT_FALSE(bits(0, 0, true));
    EXPECT_TRUE(bits(1, 0, false));
}

// The mask as the kernels read it, whatever its element type: flags along a
// row and down a column, elements with their value, the default outside.
TEST(RoiPixels, MaskReaderFlagsAndElements) {
    using ostrel::roi::MASK_OPEN;
    using ostrel::roi::MASK_ZERO;
    using ostrel::roi::MaskReader;
    const unsigned char open = MASK_OPEN | MASK_ZERO, masked = 0;
    // 3 x 2 masks; row 0 then row 1, and the flags the elements give.
    const YImage ints =
        imageOf<int>(3, 2, [](int x, int y) { return std::vector<int>{0, 32, -33, 1, -32, 64}[3 * y + x]; });
    const YImage floats = imageOf<float>(3, 2, [](int x, int y) {
        return std::vector<float>{0.0f, -0.0f, NAN, 0.5f, -2.0f, 0.0f}[3 * y + x];
    });
    YImage bools(3, 2, false);
    bools.data()[1] = 2;  // any non-zero byte masks
    const struct {
        const YImage& mask;
        MaskReader reader;
        std::vector<unsigned char> flags;
        std::vector<double> values;
    } cases[] = {
        // 32 and -32 leave their pixel in (low five bits clear) but are not zero.
        {ints,
         MaskReader::of<int>(ints),
         {open, MASK_OPEN, masked, masked, MASK_OPEN, MASK_OPEN},
         {0, 32, -33, 1, -32, 64}},
        {floats,
         MaskReader::of<float>(floats),
         {open, open, open, masked, masked, open},
         {0, 0, NAN, 0.5, -2, 0}},
        {bools, MaskReader::of<bool>(bools), {open, masked, open, open, open, open}, {0, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mask.type()));
        std::vector<unsigned char> row(3), column(2);
        for (int y = 0; y < 2; ++y) {
            c.reader.flags(0, y, 3, 1, row.data());
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(row[std::size_t(x)], c.flags[std::size_t(3 * y + x)]) << x << "," << y;
                const ostrel::roi::MaskElement e = c.reader.at(x, y);
                EXPECT_EQ(e.flags, c.flags[std::size_t(3 * y + x)]);
                const double v = c.values[std::size_t(3 * y + x)];
                EXPECT_TRUE(e.value == v || (std::isnan(e.value) && std::isnan(v))) << e.value;
            }
        }
        for (int x = 0; x < 3; ++x) {
            c.reader.flags(x, 0, 2, 3, column.data());
            EXPECT_EQ(column[0], c.flags[std::size_t(x)]);
            EXPECT_EQ(column[1], c.flags[std::size_t(3 + x)]);
        }
        for (auto [x, y] :
             std::vector<std::pair<std::int64_t, std::int64_t>>{{-1, 0}, {3, 0}, {0, 2}, {1LL << 40, 0}}) {
            EXPECT_FALSE(c.reader.inside(x, y));
            EXPECT_EQ(c.reader.at(x, y).value, 1.0);
            EXPECT_EQ(c.reader.at(x, y).flags, masked);
        }
    }
}

// ---------------------------------------------------------------- coverage

TEST(RoiCircleCoverage, WorkedValues) {
    using ostrel::roi::pixelCoverage;
    // R = 3 and its ring radius 4, by folded offsets: {dx, dy, coverage(3), coverage(4)}.
    const std::vector<std::tuple<int, int, double, double>> table = {{0, 0, 1, 1},
                                                                     {1, 0, 1, 1},
                                                                     {2, 0, 1, 1},
                                                                     {3, 0, 0.5, 1},
                                                                     {4, 0, 0, 0.5},
                                                                     {3, 1, 0.278058, 1},
                                                                     {4, 1, 0, 0.338363},
                                                                     {2, 2, 0.645781, 1},
                                                                     {3, 2, 0.007763, 0.893638},
                                                                     {4, 2, 0, 0.045417},
                                                                     {3, 3, 0, 0.193753},
                                                                     {4, 4, 0, 0},
                                                                     {1, 3, 0.278058, 1},
                                                                     {2, 3, 0.007763, 0.893638},
                                                                     {1, 4, 0, 0.338363},
                                                                     {0, 4, 0, 0.5}};
    for (auto [dx, dy, a, c] : table) {
        EXPECT_NEAR(pixelCoverage(dx, dy, 3), a, 5e-7) << dx << "," << dy;
        EXPECT_NEAR(pixelCoverage(dx, dy, 4), c, 5e-7) << dx << "," << dy;
    }
    EXPECT_DOUBLE_EQ(pixelCoverage(1, 1, 1), (2 - std::sqrt(3.0)) / 4);
    EXPECT_DOUBLE_EQ(pixelCoverage(1, 1, 2), 1 - 0.5 * std::pow(1.5 - std::sqrt(7.0) / 2, 2));
    EXPECT_NEAR(pixelCoverage(1, 2, 2) - pixelCoverage(1, 2, 1),
                (std::sqrt(7.0) - 1) * (std::sqrt(15.0) - 3) / 8, 1e-15);
    // The ring radius: ceil(1.2 R), exactly.
    const std::map<int, int> rings = {{1, 2}, {2, 3},   {3, 4},   {4, 5},   {5, 6},
                                      {6, 8}, {10, 12}, {11, 14}, {20, 24}, {100, 120}};
    for (auto [r, m] : rings) EXPECT_EQ(ostrel::roi::ringRadius(r), m) << r;
}

// Sums of the weights over the walk of a circle well inside the image.
std::pair<double, double> weightSums(int r) {
    const int m = int(ostrel::roi::ringRadius(r));
    double disc = 0, ring = 0;
    for (int dx = -m; dx <= m; ++dx)
        for (int dy = -m; dy <= m; ++dy) {
            const double a = ostrel::roi::pixelCoverage(std::abs(dx), std::abs(dy), r);
            disc += a;
            ring += ostrel::roi::pixelCoverage(std::abs(dx), std::abs(dy), m) - a;
        }
    return {disc, ring};
}

TEST(RoiCircleCoverage, WeightSums) {
    const std::vector<std::tuple<int, double, double>> sums = {
        {1, 3.2679492, 9.1060182}, {2, 12.373967, 15.495728}, {5, 78.1070664, 34.5864813}};
    for (auto [r, disc, ring] : sums) {
        const auto [d, g] = weightSums(r);
        EXPECT_NEAR(d, disc, 5e-7) << r;
        EXPECT_NEAR(g, ring, 5e-7) << r;
    }
    EXPECT_NEAR(weightSums(10).first, 313.68457, 5e-6);
}

// The numpy oracle: the part of each pixel inside a circle by supersampling.
// Arguments: SAMPLES R [R ...]; the circle of radius R is centred on the
// middle of pixel (0, 0), pixel (dx, dy) is the unit square centred at
// (dx, dy); for every R and 0 <= dx, dy <= R + 2 it prints "R dx dy fraction",
// the fraction of SAMPLES x SAMPLES sample points (cell middles) of the pixel
// inside or on the circle.
const char* const supersampleScript = R"py(
import sys
import numpy as np

samples = int(sys.argv[1])
offsets = (np.arange(samples) + 0.5) / samples - 0.5
for r in map(int, sys.argv[2:]):
    n = r + 3
    x = np.arange(n, dtype=np.float64)[:, None] + offsets[None, :]
    x2 = x * x
    inside = (x2[:, None, :, None] + x2[None, :, None, :]) <= float(r * r)
    fraction = inside.mean(axis=(2, 3))
    for dx in range(n):
        for dy in range(n):
            print(r, dx, dy, repr(float(fraction[dx, dy])))
)py";

std::string runCommand(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Against numpy: the chord replaces the arc, so a cut pixel may differ from the
// true area by the circular segment between chord and arc (at most
// sqrt(2)^3 / (12 r)); the sampling of 200 x 200 points adds about 1 %.
TEST(RoiCircleCoverage, AgreesWithSupersamplingWithinTheChordApproximation) {
    const std::filesystem::path script = std::filesystem::temp_directory_path() /
                                         ("roi_circle_supersample_" + std::to_string(::getpid()) + ".py");
    std::ofstream(script) << supersampleScript;
    const std::vector<int> radii = {1, 2, 3, 4, 5, 6, 7, 12, 20};
    std::string command = "/usr/bin/python3 " + script.string() + " 200";
    for (int r : radii) command += " " + std::to_string(r);
    std::istringstream in(runCommand(command));
    std::filesystem::remove(script);
    std::map<std::tuple<int, int, int>, double> truth;
    int r, dx, dy;
    double f;
    while (in >> r >> dx >> dy >> f) truth[{r, dx, dy}] = f;
    ASSERT_FALSE(truth.empty()) << "no answer from " << command;
    int compared = 0;
    for (int radius : radii) {
        const double tolerance = std::pow(std::sqrt(2.0), 3) / (12.0 * radius) + 0.012;
        double total = 0, totalTruth = 0;
        for (dx = 0; dx <= radius + 2; ++dx)
            for (dy = 0; dy <= radius + 2; ++dy) {
                ASSERT_TRUE(truth.count({radius, dx, dy}));
                const double ours = ostrel::roi::pixelCoverage(dx, dy, radius);
                const double theirs = truth[{radius, dx, dy}];
                EXPECT_NEAR(ours, theirs, tolerance) << "r " << radius << " pixel " << dx << "," << dy;
                // Wholly inside and wholly outside are exact.
                if (theirs == 0 || theirs == 1) {
                    EXPECT_EQ(ours, theirs) << "r " << radius << " " << dx << "," << dy;
                }
                const double weight = (dx == 0 ? 1 : 2) * (dy == 0 ? 1 : 2);
                total += weight * ours;
                totalTruth += weight * theirs;
                ++compared;
            }
        // The disc as a whole: the segments between chords and arc add up to
        // about pi c^2 / 6 for chords of length c, whatever the radius (less
        // the half pixels on the axes, which count 1/2 for a little less).
        EXPECT_NEAR(total, totalTruth, pi / 3) << radius;
        EXPECT_NEAR(totalTruth, pi * radius * radius, 0.01 * radius * radius) << radius;
    }
    EXPECT_GT(compared, 500);
    // The annulus between R and the ring radius: its weights against the
    // difference of the two supersampled discs.
    for (int radius : {1, 2, 5, 10}) {
        const int m = int(ostrel::roi::ringRadius(radius));
        if (!truth.count({m, 0, 0}) || !truth.count({radius, 0, 0})) continue;
        for (dx = 0; dx <= m + 2; ++dx)
            for (dy = 0; dy <= m + 2; ++dy) {
                const double b =
                    ostrel::roi::pixelCoverage(dx, dy, m) - ostrel::roi::pixelCoverage(dx, dy, radius);
                const double inner = dx <= radius + 2 && dy <= radius + 2 ? truth[{radius, dx, dy}] : 0.0;
                const double expected = truth[{m, dx, dy}] - inner;
                const double tolerance = std::pow(std::sqrt(2.0), 3) / (12.0 * radius) +
                                         std::pow(std::sqrt(2.0), 3) / (12.0 * m) + 0.024;
                EXPECT_NEAR(b, expected, tolerance)
                    << "ring " << radius << "-" << m << " " << dx << "," << dy;
                EXPECT_GE(b, 0.0);
            }
    }
}

// ---------------------------------------------------------------- statistics

YImage zeros64() {
    return imageOf<int>(64, 64, [](int, int) { return 0; });
}

TEST(RoiCircle, FlatImageAndAMaskedCentre) {
    const YImage ones = imageOf<int>(64, 64, [](int, int) { return 1; });
    const YImage trueImage = imageOf<bool>(64, 64, [](int, int) { return 1; });
    for (const YImage* image : {&ones, &trueImage}) {
        const RoiStatistics s = circle(*image, zeros64(), 10, 10, 3);
        EXPECT_NEAR(s.integral, 27.8696951, 5e-7);
        EXPECT_DOUBLE_EQ(s.mean, 1);
        EXPECT_EQ(s.sigma, 0);
        EXPECT_NEAR(s.area, 28.2743339, 5e-7);
        EXPECT_DOUBLE_EQ(s.backgroundMean, 1);
        EXPECT_EQ(s.backgroundSigma, 0);
        EXPECT_NEAR(s.netIntensity, 0, 1e-12);
        EXPECT_NEAR(s.netIntensityError, 5.27917561, 5e-8);
        EXPECT_DOUBLE_EQ(s.centroidX, 10.5);
        EXPECT_DOUBLE_EQ(s.centroidY, 10.5);
        EXPECT_EQ(s.min, 1);
        EXPECT_EQ(s.max, 1);
    }
    YImage mask = zeros64();
    mask.setPixel<int>(10, 10, 1);
    const RoiStatistics masked = circle(ones, mask, 10, 10, 3);
    EXPECT_NEAR(masked.integral, 26.8696951, 5e-7);
    EXPECT_NEAR(masked.netIntensityError, 5.18359866, 5e-8);
    EXPECT_DOUBLE_EQ(masked.mean, 1);
    mask.setPixel<int>(10, 10, 32);  // the five low bits are clear: not masked
    const RoiStatistics kept = circle(ones, mask, 10, 10, 3);
    expectSameNumbers(kept, circle(ones, zeros64(), 10, 10, 3), "mask 32");
    // The profile carries the mask value as read.
    EXPECT_EQ(kept.plot1[6], (ostrel::RoiPlotPoint{2.5, 1, 32}));
}

TEST(RoiCircle, OneBrightPixel) {
    struct Case {
        int x;
        std::vector<double>
            expected;  // integral, mean, sigma, bg mean, bg sigma, net, error, cx, cy, min, max
    };
    const std::vector<Case> cases = {
        {11, {1, 0.0358812681, 0.185994093, 0, 0, 1, 1, 11.5, 10.5, 0, 1}},
        {13, {0.5, nan, nan, 0.0225992232, 0.148621998, -0.129833459, 1.05621954, 13.5, 10.5, 0, 1}},
        {14, {0, 0, 0, nan, nan, -0.629833459, 0.784601626, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const YImage image = imageOf<bool>(64, 64, [&](int x, int y) { return x == c.x && y == 10; });
        const RoiStatistics s = circle(image, zeros64(), 10, 10, 3);
        const std::vector<double> got = {s.integral,
                                         s.mean,
                                         s.sigma,
                                         s.backgroundMean,
                                         s.backgroundSigma,
                                         s.netIntensity,
                                         s.netIntensityError,
                                         s.centroidX,
                                         s.centroidY,
                                         s.min,
                                         s.max};
        for (std::size_t i = 0; i < got.size(); ++i)
            if (!std::isnan(c.expected[i])) {
                EXPECT_NEAR(got[i], c.expected[i], 5e-9) << "pixel " << c.x << " #" << i;
            }
    }
    // A bright pixel on the centre row at dx = 1, on an image of 1.
    const YImage image = imageOf<int>(64, 64, [](int x, int y) { return x == 11 && y == 10 ? 101 : 1; });
    const RoiStatistics s = circle(image, zeros64(), 10, 10, 3);
    EXPECT_NEAR(s.integral, 127.869695, 5e-7);
    EXPECT_NEAR(s.mean, 4.58812681, 5e-8);
    EXPECT_NEAR(s.sigma, 18.5994093, 5e-7);
    EXPECT_NEAR(s.netIntensity, 100, 1e-9);
    EXPECT_NEAR(s.netIntensityError, 11.3079483, 5e-7);
    EXPECT_NEAR(s.centroidX, 11.2820461, 5e-8);
    EXPECT_DOUBLE_EQ(s.centroidY, 10.5);
    EXPECT_EQ(s.min, 1);
    EXPECT_EQ(s.max, 101);
    // R = 1, 100 in the centre of zeros.
    const YImage spike = imageOf<int>(32, 32, [](int x, int y) { return x == 10 && y == 10 ? 100 : 0; });
    const RoiStatistics t = circle(spike, imageOf<int>(32, 32, [](int, int) { return 0; }), 10, 10, 1);
    EXPECT_DOUBLE_EQ(t.integral, 100);
    EXPECT_NEAR(t.mean, 30.600231, 5e-7);
    EXPECT_NEAR(t.sigma, 46.083066, 5e-7);
    EXPECT_NEAR(t.area, pi, 1e-15);
    EXPECT_EQ(t.backgroundMean, 0);
    EXPECT_EQ(t.backgroundSigma, 0);
    EXPECT_DOUBLE_EQ(t.netIntensity, 100);
    EXPECT_DOUBLE_EQ(t.netIntensityError, 10);
    EXPECT_DOUBLE_EQ(t.centroidX, 10.5);
    EXPECT_EQ(t.min, 0);
    EXPECT_EQ(t.max, 100);
    // A bright pixel of the ring only moves the background, not the maximum.
    const YImage ring = imageOf<int>(32, 32, [](int x, int y) { return x == 12 && y == 10 ? 1000 : 5; });
    const RoiStatistics u = circle(ring, imageOf<int>(32, 32, [](int, int) { return 0; }), 10, 10, 1);
    EXPECT_NEAR(u.backgroundMean, 59.634198, 5e-7);
    EXPECT_NEAR(u.backgroundSigma, 226.663034, 5e-7);
    EXPECT_NEAR(u.netIntensity, -178.541782, 5e-7);
    EXPECT_NEAR(u.netIntensityError, 409.769357, 5e-7);
    EXPECT_EQ(u.max, 5);
}

TEST(RoiCircle, MixedValuesWithAMaskedPixel) {
    const YImage image = imageOf<int>(12, 12, [](int x, int y) { return (x + 2 * y) % 7; });
    const YImage mask = imageOf<int>(12, 12, [](int x, int y) { return x == 7 && y == 5; });
    const RoiStatistics s = circle(image, mask, 5, 5, 2);
    EXPECT_NEAR(s.integral, 35.5355347, 5e-7);
    EXPECT_NEAR(s.mean, 2.99272631, 5e-8);
    EXPECT_NEAR(s.integral / s.mean, 11.8739674, 5e-7);
    EXPECT_NEAR(s.sigma, 2.04408871, 5e-8);
    EXPECT_NEAR(s.area, 12.5663706, 5e-7);
    EXPECT_NEAR(s.backgroundMean, 3.35440764, 5e-8);
    EXPECT_NEAR(s.backgroundSigma, 1.95883242, 5e-8);
    EXPECT_NEAR(s.netIntensity, -4.29459229, 5e-8);
    EXPECT_NEAR(s.netIntensityError, 9.00534497, 5e-8);
    EXPECT_NEAR(s.centroidX, 5.33466112, 5e-8);
    EXPECT_NEAR(s.centroidY, 5.49668668, 5e-8);
    EXPECT_EQ(s.min, 0);
    EXPECT_EQ(s.max, 6);
}

TEST(RoiCircle, FlatCasesEdgesAndDegenerateRadii) {
    const YImage zeros32 = imageOf<int>(32, 32, [](int, int) { return 0; });
    // R = 1 on a flat image: W = 5 - sqrt(3).
    const RoiStatistics one = circle(imageOf<int>(32, 32, [](int, int) { return 1; }), zeros32, 10, 10, 1);
    EXPECT_NEAR(one.integral, 5 - std::sqrt(3.0), 1e-14);
    EXPECT_NEAR(one.netIntensityError, 1.8077470, 5e-8);
    const RoiStatistics four = circle(imageOf<int>(32, 32, [](int, int) { return 4; }), zeros32, 10, 10, 1);
    EXPECT_NEAR(four.integral, 13.071797, 5e-7);
    EXPECT_DOUBLE_EQ(four.mean, 4);
    EXPECT_EQ(four.sigma, 0);
    EXPECT_NEAR(four.netIntensityError, 3.615494, 5e-7);
    EXPECT_EQ(four.min, 4);
    // R = 5: W and, through the background of an image of 1 in the ring only, Wb.
    const RoiStatistics five = circle(imageOf<int>(64, 64, [](int, int) { return 1; }), zeros64(), 20, 20, 5);
    EXPECT_NEAR(five.integral, 78.1070664, 5e-7);
    // Flat image of 5: the variance residues are clamped at 0, never NaN.
    const RoiStatistics flat = circle(imageOf<int>(64, 64, [](int, int) { return 5; }), zeros64(), 10, 10, 3);
    EXPECT_NEAR(flat.integral, 139.348475, 5e-6);
    EXPECT_NEAR(flat.mean, 5, 1e-12);
    EXPECT_GE(flat.sigma, 0);
    EXPECT_LT(flat.sigma, 1e-6);
    EXPECT_GE(flat.backgroundSigma, 0);
    EXPECT_LT(flat.backgroundSigma, 1e-6);
    for (int k : {3, 7, 11, 13, 1000003})
        for (int r : {1, 2, 3, 7, 19}) {
            const RoiStatistics s =
                circle(imageOf<int>(64, 64, [&](int, int) { return k; }), zeros64(), 30, 30, r);
            EXPECT_FALSE(std::isnan(s.sigma)) << k << " " << r;
            EXPECT_FALSE(std::isnan(s.backgroundSigma)) << k << " " << r;
        }
    // Near the corner: only in-image pixels count.
    const RoiStatistics corner = circle(imageOf<int>(64, 64, [](int, int) { return 1; }), zeros64(), 1, 1, 3);
    EXPECT_NEAR(corner.integral, 17.7735399, 5e-7);
    EXPECT_NEAR(corner.centroidX, 2.09069420, 5e-8);
    EXPECT_NEAR(corner.centroidY, 2.09069420, 5e-8);
    EXPECT_NEAR(corner.area, 28.2743339, 5e-7);
    const RoiStatistics origin = circle(imageOf<int>(32, 32, [](int, int) { return 8; }), zeros32, 0, 0, 1);
    EXPECT_NEAR(origin.integral, 16.535898, 5e-7);
    EXPECT_DOUBLE_EQ(origin.mean, 8);
    EXPECT_NEAR(origin.centroidX, 0.774306, 5e-7);
    // Off the image, or all masked: only the area and the profile.
    for (const RoiStatistics& s :
         {circle(imageOf<int>(64, 64, [](int, int) { return 1; }), zeros64(), -10, -10, 3),
          circle(imageOf<int>(64, 64, [](int, int) { return 1; }),
                 imageOf<int>(64, 64, [](int, int) { return 1; }), 10, 10, 3)}) {
        std::vector<double> n = numbers(s);
        EXPECT_NEAR(n[4], 28.2743339, 5e-7);
        n[3] = n[4] = 0;
        EXPECT_EQ(n, std::vector<double>(13, 0.0));
        EXPECT_EQ(s.length, 6);
        EXPECT_EQ(s.plot1.size(), 14u);
    }
    // R = 0: the empty record; R < 0: the area and the profile.
    const YImage ones = imageOf<int>(64, 64, [](int, int) { return 1; });
    const RoiStatistics zero = circle(ones, zeros64(), 10, 10, 0);
    EXPECT_EQ(numbers(zero), std::vector<double>(13, 0.0));
    EXPECT_TRUE(zero.plot1.empty());
    const RoiStatistics negative = circle(ones, zeros64(), 10, 10, -2);
    EXPECT_NEAR(negative.area, 12.5663706, 5e-7);
    EXPECT_EQ(negative.integral, 0);
    EXPECT_EQ(negative.backgroundMean, 0);
    EXPECT_EQ(negative.length, 4);
    EXPECT_EQ(negative.plot1.size(), 10u);
    // The driver's labels; the kernel leaves the second series alone.
    EXPECT_EQ(negative.plot1Labels, (std::vector<std::string>{"Length/Pixels", "Intensity"}));
    EXPECT_TRUE(negative.plot2.empty());
}

TEST(RoiCircle, NotANumberAndNegativeIntegrals) {
    // A NaN mask value never masks; any other non-zero floating value does.
    const YImage ones = imageOf<int>(64, 64, [](int, int) { return 1; });
    YImage mask = imageOf<double>(64, 64, [](int, int) { return 0; });
    mask.setPixel<double>(10, 10, nan);
    mask.setPixel<double>(11, 10, -0.0);
    expectSameNumbers(circle(ones, mask, 10, 10, 3), circle(ones, zeros64(), 10, 10, 3), "NaN mask");
    mask.setPixel<double>(10, 10, 0.5);
    EXPECT_NEAR(circle(ones, mask, 10, 10, 3).integral, 26.8696951, 5e-7);
    // A NaN pixel of the ring only (ring weight 1/2) makes the background NaN,
    // not the disc; a NaN first disc pixel sets both extremes for good.
    YImage image = imageOf<double>(64, 64, [](int, int) { return 2; });
    image.setPixel<double>(14, 10, nan);
    const RoiStatistics ring = circle(image, zeros64(), 10, 10, 3);
    EXPECT_TRUE(std::isnan(ring.backgroundMean));
    EXPECT_TRUE(std::isnan(ring.backgroundSigma));
    EXPECT_DOUBLE_EQ(ring.mean, 2);
    EXPECT_EQ(ring.max, 2);
    image.setPixel<double>(7, 12, nan);  // the first disc pixel of the walk (column 7, top row 12)
    const RoiStatistics disc = circle(image, zeros64(), 10, 10, 3);
    EXPECT_TRUE(std::isnan(disc.integral));
    EXPECT_TRUE(std::isnan(disc.sigma));
    EXPECT_TRUE(std::isnan(disc.min));
    EXPECT_TRUE(std::isnan(disc.max));
    // Above the image (centre row -2, R = 1) the rows of the outer columns end
    // where cy + 1/2 + h, truncated toward zero, puts them: row 0, outside the
    // ring. That pixel passes through the background sums with weight 0, so
    // only a NaN there shows it.
    YImage top = imageOf<double>(8, 8, [](int, int) { return 1; });
    const YImage topMask = imageOf<int>(8, 8, [](int, int) { return 0; });
    EXPECT_FALSE(std::isnan(circle(top, topMask, 3, -2, 1).backgroundMean));
    top.setPixel<double>(5, 0, nan);
    const RoiStatistics poisoned = circle(top, topMask, 3, -2, 1);
    EXPECT_TRUE(std::isnan(poisoned.backgroundMean));
    EXPECT_EQ(poisoned.integral, 0);  // the whole disc lies above the image
    // A negative integral has no error: NaN, while its sigma is a number.
    const RoiStatistics below =
        circle(imageOf<int>(64, 64, [](int, int) { return -4; }), zeros64(), 10, 10, 3);
    EXPECT_LT(below.integral, 0);
    EXPECT_TRUE(std::isnan(below.netIntensityError));
    EXPECT_EQ(below.sigma, 0);
    EXPECT_EQ(below.backgroundSigma, 0);
    // Values that cancel: the centroid keeps its undivided sums.
    const RoiStatistics cancel = circle(
        imageOf<int>(64, 64, [](int x, int y) { return y != 10 ? 0 : (x == 9 ? 1 : (x == 11 ? -1 : 0)); }),
        zeros64(), 10, 10, 3);
    EXPECT_EQ(cancel.integral, 0);
    EXPECT_EQ(cancel.mean, 0);
    EXPECT_EQ(cancel.centroidX, 9.5 - 11.5);
    EXPECT_EQ(cancel.centroidY, 0);
}

TEST(RoiCircle, MaskSmallerOrLargerThanTheImage) {
    const YImage ones = imageOf<int>(64, 64, [](int, int) { return 1; });
    // A 12 x 12 mask: everything beyond it is masked.
    const YImage small = imageOf<unsigned char>(12, 12, [](int, int) { return 0; });
    const RoiStatistics s = circle(ones, small, 10, 10, 3);
    const RoiStatistics cut =
        circle(imageOf<int>(12, 12, [](int, int) { return 1; }),
               imageOf<int>(64, 64, [](int x, int y) { return x >= 12 || y >= 12; }), 10, 10, 3);
    std::vector<double> a = numbers(s), b = numbers(cut);
    EXPECT_EQ(a, b);
    // The profile beyond the mask carries the mask value 1.
    ASSERT_EQ(s.plot1.size(), 14u);
    EXPECT_EQ(s.plot1.back()[2], 1.0);
    EXPECT_EQ(s.plot1.front()[2], 0.0);
    // A larger mask: unmasked positions beyond the image count with value 0.
    const YImage image = imageOf<int>(12, 12, [](int, int) { return 3; });
    const RoiStatistics big = circle(image, zeros64(), 10, 10, 3);
    const RoiStatistics padded = circle(
        imageOf<int>(64, 64, [](int x, int y) { return x < 12 && y < 12 ? 3 : 0; }), zeros64(), 10, 10, 3);
    expectSame(big, padded, "large mask");
    EXPECT_EQ(big.min, 0);
    EXPECT_EQ(big.plot1.back()[1], 0.0);
    EXPECT_EQ(big.plot1.back()[2], 0.0);
}

// ---------------------------------------------------------------- profile

struct Step {
    double from, to;
    int x, y;
};

// The profile as runs: pairs of points with the same pixel value.
void expectProfile(const RoiStatistics& s, const YImage& image, const std::vector<Step>& steps,
                   double tolerance, const std::string& what) {
    ASSERT_EQ(s.plot1.size(), 2 * steps.size()) << what;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& a = s.plot1[2 * i];
        const auto& b = s.plot1[2 * i + 1];
        const Step& st = steps[i];
        const double v = double(image.pixel<int>(st.x, st.y, 0));
        const bool inside = st.x >= 0 && st.y >= 0 && st.x < image.width() && st.y < image.height();
        EXPECT_NEAR(a[0], st.from, tolerance) << what << " run " << i;
        EXPECT_NEAR(b[0], st.to, tolerance) << what << " run " << i;
        EXPECT_EQ(a[1], v) << what << " run " << i << " pixel " << st.x << "," << st.y;
        EXPECT_EQ(b[1], v) << what << " run " << i;
        EXPECT_EQ(a[2], inside ? 0.0 : 1.0) << what << " run " << i;
        EXPECT_EQ(b[2], a[2]) << what << " run " << i;
    }
}

std::vector<Step> axisSteps(std::vector<std::pair<int, int>> pixels, double length) {
    std::vector<Step> steps;
    for (std::size_t k = 0; k < pixels.size(); ++k)
        steps.push_back({k == 0 ? 0.0 : k - 0.5, k + 1 == pixels.size() ? length : k + 0.5, pixels[k].first,
                         pixels[k].second});
    return steps;
}

TEST(RoiCircleProfile, AxisParallelDiameters) {
    const YImage image = imageOf<int>(30, 30, [](int x, int y) { return x + 100 * y; });
    const YImage mask = imageOf<int>(30, 30, [](int, int) { return 0; });
    const RoiStatistics right = circle(image, mask, 10, 10, 3, 0);
    EXPECT_EQ(right.length, 6);
    expectProfile(right, image,
                  axisSteps({{7, 10}, {8, 10}, {9, 10}, {10, 10}, {11, 10}, {12, 10}, {13, 10}}, 6), 0,
                  "theta 0");
    EXPECT_EQ(right.plot1[0], (ostrel::RoiPlotPoint{0, 1007, 0}));
    EXPECT_EQ(right.plot1[13], (ostrel::RoiPlotPoint{6, 1013, 0}));
    expectProfile(circle(image, mask, 10, 10, 3, pi), image,
                  axisSteps({{13, 10}, {12, 10}, {11, 10}, {10, 10}, {9, 10}, {8, 10}, {7, 10}}, 6), 1e-12,
                  "theta pi");
    expectProfile(circle(image, mask, 10, 10, -3, 0), image,
                  axisSteps({{13, 10}, {12, 10}, {11, 10}, {10, 10}, {9, 10}, {8, 10}, {7, 10}}, 6), 0,
                  "R -3");
    expectProfile(circle(image, mask, 10, 10, 3, pi / 2), image,
                  axisSteps({{10, 7}, {10, 8}, {10, 9}, {10, 10}, {10, 11}, {10, 12}, {10, 13}}, 6), 0,
                  "theta pi/2");
    // Off the left edge: the start -2.5 lies in column -3 (floor), read as
    // value 0 and mask 1, like the next two columns.
    const RoiStatistics left = circle(image, mask, 0, 5, 3, 0);
    expectProfile(left, image, axisSteps({{-3, 5}, {-2, 5}, {-1, 5}, {0, 5}, {1, 5}, {2, 5}, {3, 5}}, 6), 0,
                  "off the left edge");
    EXPECT_EQ(left.plot1[0], (ostrel::RoiPlotPoint{0, 0, 1}));
    EXPECT_EQ(left.plot1[6], (ostrel::RoiPlotPoint{2.5, 500, 0}));
    // Off the top edge.
    expectProfile(circle(image, mask, 0, 0, 2, pi / 2), image,
                  axisSteps({{0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}}, 4), 0, "off the top edge");
    // A nearly horizontal diameter that fails the 1e-6 test walks the grid: the same layout.
    const YImage wide = imageOf<int>(30, 30, [](int x, int y) { return x + 100 * y; });
    std::vector<std::pair<int, int>> row;
    for (int x = 0; x <= 20; ++x) row.push_back({x, 20});
    expectProfile(circle(wide, mask, 10, 20, 10, 1e-6), wide, axisSteps(row, 20), 1e-9, "nearly horizontal");
}

TEST(RoiCircleProfile, ObliqueDiameters) {
    const YImage image = imageOf<int>(30, 30, [](int x, int y) { return x + 100 * y; });
    const YImage mask = imageOf<int>(30, 30, [](int, int) { return 0; });
    const RoiStatistics s = circle(image, mask, 10, 10, 3, 0.3);
    EXPECT_NEAR(s.length, 6, 1e-12);
    expectProfile(s, image,
                  {{0, 0.383121, 7, 9},
                   {0.383121, 1.308068, 8, 9},
                   {1.308068, 1.429873, 8, 10},
                   {1.429873, 2.476624, 9, 10},
                   {2.476624, 3.523376, 10, 10},
                   {3.523376, 4.570127, 11, 10},
                   {4.570127, 4.691932, 12, 10},
                   {4.691932, 5.616879, 12, 11},
                   {5.616879, 6, 13, 11}},
                  5e-7, "theta 0.3");
    // Through grid corners: each corner once.
    expectProfile(circle(image, mask, 10, 10, 3, pi / 4), image,
                  {{0, 0.878680, 8, 8},
                   {0.878680, 2.292893, 9, 9},
                   {2.292893, 3.707107, 10, 10},
                   {3.707107, 5.121320, 11, 11},
                   {5.121320, 6, 12, 12}},
                  5e-7, "theta pi/4");
    expectProfile(circle(image, mask, 10, 20, 3, std::atan(0.5)), image,
                  {{0, 0.204915, 7, 19},
                   {0.204915, 1.322949, 8, 19},
                   {1.322949, 1.881966, 9, 19},
                   {1.881966, 2.440983, 9, 20},
                   {2.440983, 3.559017, 10, 20},
                   {3.559017, 4.118034, 11, 20},
                   {4.118034, 4.677051, 11, 21},
                   {4.677051, 5.795085, 12, 21},
                   {5.795085, 6, 13, 21}},
                  5e-7, "theta atan 1/2");
    // The start left of and above the image: the grid lines x = -1 and y = 1
    // are crossed like any other.
    expectProfile(circle(image, mask, 1, 1, 3, 0.3), image,
                  {{0, 0.383121, -2, 0},
                   {0.383121, 1.308068, -1, 0},
                   {1.308068, 1.429873, -1, 1},
                   {1.429873, 2.476624, 0, 1},
                   {2.476624, 3.523376, 1, 1},
                   {3.523376, 4.570127, 2, 1},
                   {4.570127, 4.691932, 3, 1},
                   {4.691932, 5.616879, 3, 2},
                   {5.616879, 6, 4, 2}},
                  5e-7, "off the corner");
    // Floors, not truncation: from (-0.2071, -0.2071) the walk crosses the
    // corner (0, 0) and starts in pixel (-1, -1).
    expectProfile(circle(image, mask, 0, 0, 1, pi / 4), image,
                  {{0, 0.292893, -1, -1}, {0.292893, 1.707107, 0, 0}, {1.707107, 2, 1, 1}}, 5e-7,
                  "corner at origin");
    // A masked pixel keeps its value; its mask value is carried as read.
    YImage marked = mask;
    marked.setPixel<int>(10, 10, 5);
    const RoiStatistics m = circle(image, marked, 10, 10, 3, 0.3);
    ASSERT_EQ(m.plot1.size(), 18u);
    EXPECT_EQ(m.plot1[8], (ostrel::RoiPlotPoint{m.plot1[8][0], 1010, 5}));
    EXPECT_EQ(m.plot1[9][2], 5);
    // An angle that is not a number: no grid line, one run outside every image.
    const RoiStatistics undefined = circle(image, mask, 10, 10, 3, nan);
    EXPECT_TRUE(std::isnan(undefined.length));
    ASSERT_EQ(undefined.plot1.size(), 2u);
    EXPECT_EQ(undefined.plot1[0], (ostrel::RoiPlotPoint{0, 0, 1}));
    EXPECT_TRUE(std::isnan(undefined.plot1[1][0]));
    EXPECT_EQ(undefined.plot1[1][1], 0);
    EXPECT_EQ(undefined.plot1[1][2], 1);
    EXPECT_NEAR(undefined.integral, circle(image, mask, 10, 10, 3, 0).integral, 0);
    const RoiStatistics infinite = circle(image, mask, 10, 10, 3, std::numeric_limits<double>::infinity());
    EXPECT_EQ(infinite.plot1.size(), 2u);
}

TEST(RoiCircleProfile, EndsAtTheLengthAndStaysOrdered) {
    const YImage image = imageOf<float>(200, 200, [](int x, int y) { return x * 0.25 + y; });
    const YImage mask = imageOf<float>(200, 200, [](int, int) { return 0; });
    for (double theta = -3.2; theta < 3.3; theta += 0.0777) {
        const RoiStatistics s = circle(image, mask, 100, 90, 57, theta);
        ASSERT_GE(s.plot1.size(), 2u);
        EXPECT_NEAR(s.plot1.back()[0], s.length, 1e-9) << theta;
        EXPECT_NEAR(s.length, 114, 1e-9) << theta;
        for (std::size_t i = 1; i < s.plot1.size(); ++i) EXPECT_GE(s.plot1[i][0], s.plot1[i - 1][0]) << theta;
    }
}

// ---------------------------------------------------------------- dispatch

TEST(RoiCircleDispatch, AllPairsGiveTheSameResultForTheSameValues) {
    const auto values = [](int x, int y) { return (x + 2 * y) % 7; };
    const auto masked = [](int x, int y) { return x == 7 && y == 5 ? 1 : 0; };
    // The references: int32 with int32; a bool image holds (value != 0).
    const YImage intMask = imageOf<int>(12, 12, masked);
    const RoiStatistics reference = circle(imageOf<int>(12, 12, values), intMask, 5, 5, 2, 0);
    const RoiStatistics boolReference =
        circle(imageOf<int>(12, 12, [&](int x, int y) { return values(x, y) != 0; }), intMask, 5, 5, 2, 0);
    EXPECT_NEAR(reference.integral, 35.5355347, 5e-7);
    // The mask's value 1 at (7, 5), the end of the diameter, is carried by the profile.
    ASSERT_EQ(reference.plot1.size(), 10u);
    EXPECT_EQ(reference.plot1[9][2], 1.0);
    int pairs = 0;
    for (const ostrel::test::ElementType& left : ostrel::test::kElementTypes)
        for (const ostrel::test::ElementType& right : ostrel::test::kElementTypes) {
            const YImage image = imageOf(left.type, left.bits, 12, 12, values);
            const YImage mask = imageOf(right.type, right.bits, 12, 12, masked);
            ASSERT_EQ(image.type(), left.type);
            ASSERT_EQ(mask.typeBits(), right.bits);
            const RoiStatistics s = circle(image, mask, 5, 5, 2, 0);
            expectSame(s, left.type == Type::BOOL ? boolReference : reference,
                       std::string(left.name) + " image, " + right.name + " mask");
            ++pairs;
        }
    EXPECT_EQ(pairs, 144);
}

TEST(RoiCircleDispatch, ElementTypesAreTheStoredOnes) {
    // The same byte 0xFF is -1 as char and int8, 255 as uint8: the dispatch
    // keeps the three apart, as image and as mask.
    const auto byte = [](Type type) {
        YImage image(3, 3, type, 1);
        for (int i = 0; i < 9; ++i) image.data()[i] = char(0xFF);
        return image;
    };
    const YImage zeros = imageOf<int>(3, 3, [](int, int) { return 0; });
    EXPECT_EQ(circle(byte(Type::CHAR), zeros, 1, 1, 1).max, -1);
    EXPECT_EQ(circle(byte(Type::INT), zeros, 1, 1, 1).max, -1);
    EXPECT_EQ(circle(byte(Type::UINT), zeros, 1, 1, 1).max, 255);
    const YImage ones = imageOf<int>(3, 3, [](int, int) { return 1; });
    EXPECT_EQ(circle(ones, byte(Type::UINT), 1, 1, 1, 0).plot1[0][2], 255);
    EXPECT_EQ(circle(ones, byte(Type::CHAR), 1, 1, 1, 0).plot1[0][2], -1);
    EXPECT_EQ(circle(ones, byte(Type::INT), 1, 1, 1, 0).plot1[0][2], -1);
    // 64-bit extremes are the nearest doubles.
    const YImage big = imageOf<unsigned long long>(3, 3, [](int, int) { return 0; });
    YImage huge = big;
    huge.setPixel<unsigned long long>(1, 1, std::numeric_limits<unsigned long long>::max());
    EXPECT_EQ(circle(huge, zeros, 1, 1, 1).max, 18446744073709551616.0);
    // A uint16 value of 65535 squared does not wrap: sigma of a lone 65535 at the centre.
    YImage u16 = imageOf<unsigned short>(32, 32, [](int, int) { return 0; });
    u16.setPixel<unsigned short>(10, 10, 65535);
    const RoiStatistics s = circle(u16, imageOf<int>(32, 32, [](int, int) { return 0; }), 10, 10, 1);
    EXPECT_NEAR(s.sigma, 65535 * 46.083066 / 100, 1e-3);
}

YImage rawImage(Type type, std::uint32_t bits) {
    return YImage(halvren::image::YHeapImage({3u, 3u}, std::allocator<char>(), type, bits));
}

TEST(RoiCircleDispatch, UnsupportedElementTypes) {
    const YImage good = imageOf<unsigned char>(3, 3, [](int, int) { return 0; });
    const auto message = [](const YImage& image, const YImage& mask) -> std::string {
        try {
            circle(image, mask, 1, 1, 1);
        } catch (const halvren::YNotImplementedException& e) {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_EQ(message(rawImage(Type::INT, 24), rawImage(Type::FLOAT, 16)),
              "Missing implementation for type INT of size 24");
    EXPECT_EQ(message(good, rawImage(Type::FLOAT, 16)), "Missing implementation for type FLOAT of size 16");
    EXPECT_EQ(message(good, rawImage(Type::UINT, 24)), "Missing implementation for type UINT of size 24");
    EXPECT_EQ(message(good, rawImage(Type::NONE, 0)), "Missing implementation for type NONE of size 0");
    EXPECT_EQ(message(rawImage(Type::BOOL, 16), good), "Missing implementation for type BOOL of size 16");
    EXPECT_EQ(message(rawImage(static_cast<Type>(6), 8), good), "Unknown data type");
    EXPECT_EQ(message(good, rawImage(static_cast<Type>(6), 8)), "Unknown data type");
    EXPECT_EQ(message(good, rawImage(Type::FLOAT, 64)), "no exception");
}

TEST(RoiCircle, AbsurdShapesAreRefused) {
    const YImage image = imageOf<int>(16, 16, [](int, int) { return 1; });
    const YImage mask = imageOf<int>(16, 16, [](int, int) { return 0; });
    const auto refused = [&](int r, double theta) {
        try {
            circle(image, mask, 8, 8, r, theta);
        } catch (const halvren::YBadParameterException& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // 4 R + 2 points along an axis: beyond 2^26 from R = 2^24 on.
    EXPECT_EQ(refused(1 << 24, 0),
              "The circle's diameter profile would need 67108866 points, more than the limit "
              "of 67108864");
    EXPECT_NE(refused(std::numeric_limits<int>::max(), 0.7), "");
    EXPECT_NE(refused(std::numeric_limits<int>::min(), 0.0), "");
    // Without a profile (an angle that is not a number) the radius itself is bounded.
    EXPECT_EQ(refused(std::numeric_limits<int>::max(), nan),
              "The circle's radius 2147483647 is beyond the limit of 268435456");
    // A large radius within the limits covers the whole image in a bounded time.
    const RoiStatistics s = circle(image, mask, 8, 8, 1 << 22, nan);
    EXPECT_EQ(s.integral, 256);
    EXPECT_EQ(s.backgroundMean, 0);
    const RoiStatistics t = circle(image, mask, 8, 8, 200000, 0.0);
    EXPECT_EQ(t.integral, 256);
    EXPECT_EQ(t.plot1.size(), 4u * 200000 + 2);
}

}  // namespace
