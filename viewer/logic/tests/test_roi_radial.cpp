// The radial profile around the powder centre: pixel and circle geometry,
// worked examples on a small frame, the rules of every element type, all
// image and mask type pairs through the dispatch, and the sums and profile
// against an independent numpy computation of the same weights.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <halvren/YException.h>

#include "RoiTestImages.h"
#include "roi/RoiFamilies_p.h"
#include "roi/RoiGeometry_p.h"

namespace {

using halvren::datatypes::Type;
using halvren::imglib::YImage;
using ostrel::RoiComputer;
using ostrel::RoiPlotPoint;
using ostrel::RoiStatistics;
using ostrel::StatisticsData;
using ostrel::roi::circleSection;
using ostrel::roi::coveredArea;
using ostrel::test::imageOf;

// Compares false with everything, itself included, which is why it is used both as an undefined
// centre and as a pixel or mask value.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The bytes are spelled as escapes so that the text does not depend on the encoding of the source.
// It is five bytes long, which AngleAxis checks.
const std::string kTheta = "\xCE\xB8/\xC2\xB0";

StatisticsData shape(double cx, double cy, int inner, int outer) {
    return ostrel::test::ringShape(cx, cy, inner, outer);
}

// Every profile test passes through here except those that call computeCentredCircle or compute()
// themselves. The shape comes last here but first in computeRoi.
RoiStatistics radial(const YImage& image, const YImage& mask, const StatisticsData& d) {
    return ostrel::test::computeRoi(d, image, mask);
}

RoiStatistics radial(const YImage& image, const YImage& mask, double cx, double cy, int inner, int outer) {
    return radial(image, mask, shape(cx, cy, inner, outer));
}

// The value encodes the position: 54 can only be pixel (4, 5). The expected min and max therefore
// show how far the annulus reached into the frame.
YImage frame8() {
    return imageOf<int>(8, 8, [](int x, int y) { return 10 * y + x; });
}
// The elements are int whatever the type of the argument, so this suits whole mask values only.
// Fractional masks are built by onePixel.
YImage maskOf(int w, int h, double value) {
    return imageOf<int>(w, h, [=](int, int) { return value; });
}

// The worked examples give about ten significant digits.
void expectNear(double actual, double expected, const char* what) {
    // The tolerance is relative above 1 and absolute below it: an expected 285.23 may be off by
    // about 2.9e-7, an expected 0 by 1e-9. Without the lower bound an expected 0 would demand
    // exact equality.
    EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << what;
}

// The tests fill this with brace lists, so the order of the fields is part of its use: swapping
// two of them would silently compare the wrong numbers.
struct Expected {
    double integral, mean, sigma, area, min, max;
    // One point per integer radius from inner to outer: the axis value, the mean along that
    // circle, and a third number that is the raw mask element at radius 0 and 0 elsewhere.
    std::vector<RoiPlotPoint> points;
};

void expectResult(const RoiStatistics& r, const Expected& e, const std::string& where) {
    SCOPED_TRACE(where);
    expectNear(r.integral, e.integral, "integral");
    expectNear(r.mean, e.mean, "mean");
    expectNear(r.sigma, e.sigma, "sigma");
    expectNear(r.area, e.area, "area");
    expectNear(r.min, e.min, "min");
    expectNear(r.max, e.max, "max");
    // The radial profile has no use for these fields or for the second plot and the line spots, so
    // they must keep their empty values.
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(r.backgroundMean, 0);
    EXPECT_EQ(r.centroidX, 0);
    // The sizes must agree before the loop indexes both vectors. A failed ASSERT leaves only this
    // helper; the calling test goes on with its next example.
    ASSERT_EQ(r.plot1.size(), e.points.size());
    for (std::size_t k = 0; k < e.points.size(); ++k)
        for (int c = 0; c < 3; ++c) expectNear(r.plot1[k][c], e.points[k][c], "profile point");
    EXPECT_TRUE(r.plot2.empty());
    EXPECT_TRUE(r.lineSpots.empty());
}

// --- geometry ---------------------------------------------------------------

TEST(RadialGeometry, CoveredAreaCases) {
    // Pixel (x, y) spans x to x + 1 and y to y + 1. The area is the part of that unit square
    // inside the circle of radius r, with the arc replaced by a straight chord.
    struct Case {
        int x, y, r;
        double cx, cy, area;
    };
    // Circle of radius 2 about the origin: it meets the line x = 1 at y = sqrt 3. Pixel (1, 1)
    // thus keeps a triangle with two legs of sqrt 3 - 1, and pixel (1, 0) loses one with legs 1
    // and 2 - sqrt 3.
    const double s3 = std::sqrt(3.0);
    // The formula follows from the number of corners inside, and a corner exactly on the circle
    // counts as inside. For pixel (13, 10) with radius 3, two corners are inside at dx = 2.5, dy =
    // 0.5 and the area is sqrt(9 - 0.25) - 2.5 = 0.458. With a centre that is not a number no
    // corner compares as inside, hence 0.
    const Case cases[] = {
        {10, 10, 3, 10.5, 10.5, 1.0},
        {13, 10, 3, 10.5, 10.5, 0.45803989154980806},  // two corners on one column line
        {12, 12, 3, 10.5, 10.5, 0.6457809879442498},   // three corners
        {40, 40, 3, 10.5, 10.5, 0.0},
        {11, 11, 1, 10.5, 10.5, 0.06698729810778066},  // one corner
        {11, 11, 2, 10.5, 10.5, 0.9843134832984429},
        {10, 10, 0, 10, 10, 0.0},  // radius 0, centre on the corner
        {10, 10, 1, 10, 10, 0.5},  // chord on the diagonal
        {10, 10, 2, 10, 10, 1.0},
        {13, 14, 5, 10, 10, 0.0},  // the only inside corner on the circle
        {13, 14, 6, 10, 10, 0.8196353987919955},
        {10, 10, 1, 10.5, 10.05, 0.8160254037844379},  // one edge crossed twice
        {0, 0, 1, 0, 0, 0.5},
        {-1, -1, 1, 0, 0, 0.5},
        {1, 0, 1, 0, 0, 0.0},
        {1, 1, 2, 0, 0, (s3 - 1) * (s3 - 1) * 0.5},
        {1, 0, 2, 0, 0, 1 - (2 - s3) * 0.5},
        {0, 0, 1, 0.5, 0, std::sqrt(0.75)},  // two corners on one row line
        {0, 0, 1, 0, 0.5, std::sqrt(0.75)},
        {17, 10, 8, 10, 10, 0.9686269665968861},
        {14, 10, 5, 10, 10, 0.9494897427831781},
        {14, 10, 4, 10, 10, 0.0},
        {3, 3, 2, NaN, 3, 0.0},
    };
    // The tolerance is absolute and close to double rounding for areas between 0 and 1, so a
    // formula that is merely a good approximation fails.
    for (const Case& c : cases)
        EXPECT_NEAR(coveredArea(c.x, c.y, c.r, c.cx, c.cy), c.area, 1e-14)
            << "pixel " << c.x << "," << c.y << " r " << c.r << " centre " << c.cx << "," << c.cy;
}

// The integer circles that cut a pixel lie between the distances of its nearest and farthest
// corner. These differ by at most sqrt 2, so there are never more than two such radii, and two
// output pairs are enough.
TEST(RadialGeometry, CircleSectionCases) {
    // r0 and r1 are the radii in rising order, s0 and s1 the chord lengths inside the pixel. A
    // radius of -1 says that there is no such circle, and its section is then left unwritten.
    struct Case {
        int x, y;
        double cx, cy;
        int r0;
        double s0;
        int r1;
        double s1;
    };
    const double keep = -7.0;  // an output the function must leave alone
    // Pixel (11, 11) about (10.5, 10.5) has corners from 0.707 to 2.121 away, so circles 1 and 2
    // cross it. Pixel (10, 10) has all four corners at 0.707, no integer lies in between, and both
    // radii are -1. Radius 0 is reported when the centre is on a corner, with a section of length
    // 0.
    const Case cases[] = {
        {13, 10, 10.5, 10.5, 3, 1.0, -1, keep},
        {11, 11, 10.5, 10.5, 1, 0.5176380902050415, 2, 0.2504916501726718},
        {10, 10, 10.5, 10.5, -1, keep, -1, keep},
        {10, 10, 10, 10, 0, 0.0, 1, std::sqrt(2.0)},
        {13, 14, 10, 10, 5, 0.0, 6, 0.8635057192404733},
        {12, 10, 10, 10, 2, 0.0, 3, 1.0146118723545765},
        {40, 40, 10.5, 10.5, 42, 0.5595362232131044, 43, 0.2674431536737844},
        {10, 10, 10.5, 10.05, 1, 1.0, -1, keep},
        {10, 10, NaN, 10.5, -1, keep, -1, keep},
    };
    for (const Case& c : cases) {
        // 99 is not an expected radius in any case, so a radius the function forgets to write is
        // noticed. The sections start at the sentinel for the opposite reason: to notice a write
        // that should not happen.
        int r0 = 99, r1 = 99;
        double s0 = keep, s1 = keep;
        circleSection(c.x, c.y, c.cx, c.cy, r0, s0, r1, s1);
        SCOPED_TRACE(testing::Message()
                     << "pixel " << c.x << "," << c.y << " centre " << c.cx << "," << c.cy);
        EXPECT_EQ(r0, c.r0);
        EXPECT_EQ(r1, c.r1);
        EXPECT_NEAR(s0, c.s0, 1e-14);
        EXPECT_NEAR(s1, c.s1, 1e-14);
    }
}

// --- worked examples on the 8 x 8 frame 10 y + x ----------------------------

TEST(RadialProfile, WorkedExamples) {
    const YImage image = frame8();
    const YImage zero = maskOf(8, 8, 0);
    // The area reported is that of the full outer circle, whatever the inner radius: radii 1 to 2
    // and 0 to 2 both give 4 pi, and radii 2 to 1 give pi.
    const double pi = 3.141592653589793;

    // The pixels (1, 1) and (5, 1) enter with a weight of 0.006: bounds that
    // start the column at the truncated centre or mirror the rows about it miss them.
    expectResult(
        radial(image, zero, 3.5, 3.2, 1, 2),
        {285.2323421, 30.20008845, 11.25695115, 4 * pi, 11, 54, {{1, 30.67132247, 0}, {2, 30.53165476, 0}}},
        "centre (3.5, 3.2), radii 1 to 2");
    // By symmetry about the corner (3, 3) the means equal that of the pixels 22, 23, 32 and 33,
    // which is 27.5. The integral is 12 * 27.5: the chords cover a weight of 12, less than the 4
    // pi of the true circle. The point at radius 0 is the single pixel (3, 3), not a mean.
    expectResult(radial(image, zero, 3, 3, 0, 2),
                 {330, 27.5, 10.07989531, 4 * pi, 11, 44, {{0, 33, 0}, {1, 27.5, 0}, {2, 27.5, 0}}},
                 "centre (3, 3), radii 0 to 2");
    // Equal radii make the outer and inner coverage cancel in every pixel. Pixels of weight 0 do
    // not enter the profile either, so its one point stays 0 although the circle crosses the
    // frame.
    expectResult(radial(image, zero, 3.5, 3.5, 2, 2), {0, 0, 0, 4 * pi, 0, 0, {{2, 0, 0}}}, "radii 2 to 2");
    // The circle ends at x = -3.5, left of the first column. The profile still has its full
    // length, with zeros for the means.
    expectResult(radial(image, zero, -5.5, 3.5, 0, 2),
                 {0, 0, 0, 4 * pi, 0, 0, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}, "annulus outside the image");
    // The integral is written as the sum of the weights times the mean. Only the part of the
    // annulus inside the image adds weight, while the area remains that of the whole circle.
    expectResult(radial(image, zero, -0.5, 0.5, 0, 2),
                 {2.779983528 * 5.700354375,
                  5.700354375,
                  6.060294020,
                  4 * pi,
                  0,
                  20,
                  {{0, 0, 0}, {1, 3.410813774, 0}, {2, 10.40027889, 0}}},
                 "centre left of the image");
    // Inner radius above the outer: negative weights, no points.
    expectResult(radial(image, zero, 3.5, 3.5, 2, 1), {-121.0870564, 33, 10.04987562, pi, 22, 44, {}},
                 "radii 2 to 1");

    // A fresh shape record: radii 0, centre not a number.
    StatisticsData fresh;
    fresh.defined = true;
    fresh.selection = StatisticsData::CentredCircle;
    // Radii 0 to 0 still describe one profile point, so the result is a single zero point and not
    // an empty plot. An area of 0 follows from the outer radius.
    expectResult(radial(image, zero, fresh), {0, 0, 0, 0, 0, 0, {{0, 0, 0}}}, "fresh shape");

    // A negative radius: the empty record, labels included.
    const RoiStatistics none = radial(image, zero, 3.5, 3.5, -1, 2);
    expectResult(none, {0, 0, 0, 0, 0, 0, {}}, "negative radius");
    EXPECT_EQ(none.plot1Labels, (std::vector<std::string>{"", ""}));

    const RoiStatistics labelled = radial(image, zero, 3.5, 3.2, 1, 2);
    EXPECT_EQ(labelled.plot1Labels, (std::vector<std::string>{"Radius/Pixels", "Circle Mean"}));
    // An empty profile from crossed radii keeps its labels, unlike the empty record of a negative
    // radius.
    EXPECT_EQ(radial(image, zero, 3.5, 3.5, 2, 1).plot1Labels[1], "Circle Mean");
}

TEST(RadialProfile, MaskValuesAndSmallImages) {
    const YImage image = frame8();
    const double pi = 3.141592653589793;
    // Only the integral, mean and sigma are read from this record; min, max and the points are
    // fillers. The factor 12.11993411 is the sum of the weights, and 33 is the mean by symmetry
    // about the centre of pixel (3, 3).
    const Expected flat{12.11993411 * 33, 33, 10.41675006, 4 * pi, 0, 0, {}};
    struct Case {
        double value;
        bool masksAll;
    };
    // An integer mask element masks its pixel when one of its five lowest bits is set. 1 and -1
    // have such a bit; 32 and -32 are not 0 but have none, so their pixels count.
    for (const Case c : {Case{1, true}, Case{-1, true}, Case{32, false}, Case{-32, false}, Case{0, false}}) {
        SCOPED_TRACE(c.value);
        const RoiStatistics r = radial(image, maskOf(8, 8, c.value), 3.5, 3.5, 0, 2);
        ASSERT_EQ(r.plot1.size(), 3u);
        // The centre point shows the raw mask element, masked or not.
        EXPECT_EQ(r.plot1[0], (RoiPlotPoint{0, 33, c.value}));
        // With every pixel masked the weights sum to 0, and the statistics must come out as 0
        // instead of a division by zero.
        if (c.masksAll) {
            EXPECT_EQ(r.integral, 0);
            EXPECT_EQ(r.mean, 0);
            EXPECT_EQ(r.max, 0);
        } else {
            expectNear(r.integral, flat.integral, "integral");
            expectNear(r.mean, flat.mean, "mean");
            expectNear(r.sigma, flat.sigma, "sigma");
        }
    }

    // Only the nine pixels of a 3 x 3 image and mask count; with an 8 x 8
    // mask the pixels beyond the image count with the value 0.
    const YImage small = imageOf<int>(3, 3, [](int x, int y) { return 10 * y + x; });
    // The farthest corner is 2.12 from the centre, so all nine pixels have weight 1: the sum is 99
    // and the mean 11. No pixel reaches the circle of radius 3, which leaves the last point at 0.
    expectResult(radial(small, maskOf(3, 3, 0), 1.5, 1.5, 0, 3),
                 {99, 11, 8.205689083, 9 * pi, 0, 22, {{0, 11, 0}, {1, 11, 0}, {2, 11, 0}, {3, 0, 0}}},
                 "3 x 3 image and mask");
    // The scan covers the mask, not the image. The added zeros raise the weight from 9 to 17.69
    // and pull the mean down from 11 to 5.60.
    const RoiStatistics wide = radial(small, maskOf(8, 8, 0), 1.5, 1.5, 0, 3);
    expectNear(wide.integral, 17.68961966 * 5.596502464, "integral");
    expectNear(wide.mean, 5.596502464, "mean");
    expectNear(wide.plot1.at(2)[1], 1.638204267, "point 2");
    EXPECT_EQ(wide.min, 0);

    // Image and mask without pixels: nothing counts, the centre point holds the defaults.
    expectResult(radial(YImage(), YImage(), 1.5, 1.5, 0, 1), {0, 0, 0, pi, 0, 0, {{0, 0, 0}, {1, 0, 0}}},
                 "empty");
}

TEST(RadialProfile, AngleAxis) {
    YImage image = frame8();
    const YImage zero = maskOf(8, 8, 0);
    // Changes the metadata of the one captured image between calls. An empty optional stands for a
    // value that is not recorded.
    auto setAxis = [&](boost::optional<float> distance, boost::optional<float> px,
                       boost::optional<float> py) {
        image.optionalData().set_detector_distance(distance);
        image.optionalData().set_x_pixel_size(px);
        image.optionalData().set_y_pixel_size(py);
    };
    // The angle is atan(r * pixel size / distance) in degrees: for radius 1, atan(0.00075) =
    // 0.04297, and for radius 1000, atan(0.75) = 36.87.
    setAxis(0.1f, 7.5e-5f, 7.5e-5f);
    RoiStatistics r = radial(image, zero, 3.5, 3.5, 0, 2);
    ASSERT_EQ(r.plot1.size(), 3u);
    EXPECT_EQ(r.plot1[0][0], 0);
    expectNear(r.plot1[1][0], 0.04297182798, "angle of radius 1");
    expectNear(r.plot1[2][0], 0.08594360761, "angle of radius 2");
    EXPECT_EQ(r.plot1Labels, (std::vector<std::string>{kTheta, "Circle Mean"}));
    EXPECT_EQ(r.plot1Labels[0].size(), 5u);
    // The product r * pixel size in single precision, the angle in extended precision.
    r = radial(image, zero, 3.5, 3.5, 100, 100);
    ASSERT_EQ(r.plot1.size(), 1u);
    EXPECT_NEAR(r.plot1[0][0], 4.289153435, 5e-10);
    r = radial(image, zero, 3.5, 3.5, 100, 1000);
    EXPECT_NEAR(r.plot1.back()[0], 36.86990, 5e-6);
    // No points, the labels still follow the metadata.
    EXPECT_EQ(radial(image, zero, 3.5, 3.5, 3, 2).plot1Labels[0], kTheta);

    // Each row breaks one condition of the angle axis: unequal pixel sizes, a distance that is
    // zero, negative, not a number or absent, and an absent pixel size. The last row differs by a
    // single float step, so the two sizes have to be exactly equal.
    for (const auto& [distance, px, py] :
         {std::tuple<boost::optional<float>, boost::optional<float>, boost::optional<float>>{0.1f, 7.5e-5f,
                                                                                             7.6e-5f},
          {0.0f, 7.5e-5f, 7.5e-5f},
          {-0.1f, 7.5e-5f, 7.5e-5f},
          {std::numeric_limits<float>::quiet_NaN(), 7.5e-5f, 7.5e-5f},
          {boost::none, 7.5e-5f, 7.5e-5f},
          {0.1f, boost::none, 7.5e-5f},
          {0.1f, 7.5e-5f, std::nextafter(7.5e-5f, 1.0f)}}) {
        setAxis(distance, px, py);
        r = radial(image, zero, 3.5, 3.5, 1, 3);
        EXPECT_EQ(r.plot1Labels[0], "Radius/Pixels");
        // The third point of radii 1 to 3 is radius 3, given as the plain number and not as an
        // angle.
        EXPECT_EQ(r.plot1[2][0], 3);
    }
}

TEST(RadialProfile, AbsurdProfileRefused) {
    const YImage image = frame8();
    const YImage zero = maskOf(8, 8, 0);
    try {
        // Radii 0 to the largest int mean 2147483648 points, one more than an int can hold. The
        // refusal therefore must not depend on a point count formed in int.
        radial(image, zero, 3.5, 3.5, 0, std::numeric_limits<int>::max());
        FAIL() << "no exception";
    } catch (const halvren::YBadParameterException& e) {
        EXPECT_NE(std::string(e.what()).find("limit of 1048576"), std::string::npos) << e.what();
    }
    // Large radii with a short profile are fine: the scan keeps to the mask.
    const int big = 2000000000;
    // The frame lies wholly inside the inner circle, so both coverages are 1 and cancel. Both
    // radii fit in an int, but their squares do not.
    const RoiStatistics r = radial(image, zero, 3.5, 3.5, big, big + 1);
    ASSERT_EQ(r.plot1.size(), 2u);
    EXPECT_EQ(r.integral, 0);
    EXPECT_EQ(r.plot1[1][0], double(big) + 1);
    // The conversion to double comes before the product; as an int product it would overflow.
    EXPECT_DOUBLE_EQ(r.area, double(big + 1) * double(big + 1) * 3.141592653589793);
    // The longest profile allowed, over the whole frame.
    const RoiStatistics longest = radial(image, zero, 3.5, 3.5, 0, (1 << 20) - 1);
    // Radii 0 to 1048575 make 1048576 points, so the limit itself is still accepted.
    ASSERT_EQ(longest.plot1.size(), std::size_t(1) << 20);
    // Every pixel has weight 1, so the sum of 10 y + x over the frame is 8 * 280 + 8 * 28 = 2464
    // and the mean 2464 / 64 = 38.5. These are sums of small whole numbers, hence the exact
    // comparison.
    EXPECT_EQ(longest.integral, 2464);
    EXPECT_EQ(longest.mean, 38.5);
    EXPECT_EQ(longest.plot1.back(), (RoiPlotPoint{double((1 << 20) - 1), 0, 0}));
    EXPECT_GT(longest.plot1[3][1], 0);
    // A huge centre visits nothing.
    const RoiStatistics far = radial(image, zero, 1e12, 3.5, 0, 2);
    EXPECT_EQ(far.integral, 0);
    // The centre 1e12 is beyond the range of int and outside the image, and the centre point then
    // keeps its zeros.
    EXPECT_EQ(far.plot1[0], (RoiPlotPoint{0, 0, 0}));
    // The whole frame from far off: every pixel inside both circles' reach.
    const RoiStatistics edge = radial(image, zero, -46000.5, 3.5, 46000, 46010);
    EXPECT_GT(edge.mean, 0);
}

// --- the rules of the element types ------------------------------------------

// One whole pixel, alone in a 1 x 1 image and mask: weight 1.
template <class TImage, class TMask>
RoiStatistics onePixel(TImage value, TMask maskValue) {
    YImage image(1, 1, value);
    YImage mask(1, 1, maskValue);
    // The corners are 0.707 from the centre, inside the circle of radius 1, and the inner radius 0
    // covers nothing. The integral is thus the pixel value itself, and starting at radius 0 also
    // gives the centre point with the raw mask element.
    return radial(image, mask, 0.5, 0.5, 0, 1);
}

// The pixel value 7 makes the two outcomes distinct: an integral of 7 if the pixel counts, 0 if
// the mask removes it. TMask selects the element type of the mask under test.
template <class TMask>
void expectMasks(TMask m, bool masked) {
    const RoiStatistics r = onePixel<int>(7, m);
    // The unary plus promotes the char types to int, so a failure prints a number and not a
    // character.
    EXPECT_EQ(r.integral, masked ? 0 : 7) << "mask " << +m;
}

TEST(RadialProfile, MaskRulesByType) {
    // -31 ends in the bits 00001 and 33 in 100001, so both mask. The sign plays no part, only the
    // five lowest bits.
    for (int m : {1, 16, 31, 33, -1, -31}) expectMasks<int>(m, true);
    for (int m : {0, 32, 64, -32, std::numeric_limits<int>::min()}) expectMasks<int>(m, false);
    expectMasks<long long>((1LL << 32) + 1, true);
    // A value above the 32 bit range is not 0, yet its five lowest bits are, so it does not mask.
    // One more, as in the check before, does.
    expectMasks<long long>(1LL << 32, false);
    expectMasks<long long>(std::numeric_limits<long long>::min(), false);
    expectMasks<unsigned char>(0x20, false);
    expectMasks<unsigned char>(0xE0, false);
    expectMasks<unsigned char>(0x21, true);
    expectMasks<unsigned short>(0x8000, false);
    expectMasks<signed char>(-128, false);
    // -97 is the byte 0x9F, whose five lowest bits are all set; -128 is 0x80 and has none.
    expectMasks<char>(char(-97), true);
    expectMasks<bool>(true, true);
    expectMasks<bool>(false, false);
    // Floating point masks follow another rule: whatever is above or below zero masks. So 32.0
    // masks although the integer 32 does not, and 0.5 masks although it would truncate to 0.
    for (double m : {32.0, 0.5, -1.0, std::numeric_limits<double>::infinity()}) {
        expectMasks<double>(m, true);
        expectMasks<float>(float(m), true);
    }
    // A NaN mask leaves the pixel in. A plain test for not equal to 0 would be true for NaN and
    // would mask it.
    for (double m : {0.0, -0.0, NaN}) {
        expectMasks<double>(m, false);
        expectMasks<float>(float(m), false);
    }
    // The centre point keeps the raw mask element.
    EXPECT_EQ(onePixel<int>(7, 0.25f).plot1[0][2], 0.25);
    // The largest unsigned value must arrive as 4294967295 and not as -1, so the element is
    // converted by its own type.
    EXPECT_EQ(onePixel<int>(7, 4294967295u).plot1[0][2], 4294967295.0);
    EXPECT_EQ(onePixel<int>(7, true).plot1[0][2], 1.0);
}

TEST(RadialProfile, ValuesByType) {
    // Each case wraps its call in a lambda because the element type is a template argument; the
    // calls themselves run in the loop below.
    struct Case {
        std::function<RoiStatistics()> run;
        double value;
    };
    // Mostly the ends of the ranges, where a detour through a narrower or signed type would show.
    // The largest 64 bit value has no exact double and rounds up to 2^64 = 18446744073709551616.
    // The float 0.1f is expected as its own widened value, not as the double 0.1.
    const Case cases[] = {
        {[] { return onePixel<char>(char(-1), 0); }, -1},
        {[] { return onePixel<signed char>(-1, 0); }, -1},
        {[] { return onePixel<unsigned char>(255, 0); }, 255},
        {[] { return onePixel<short>(-32768, 0); }, -32768},
        {[] { return onePixel<unsigned short>(65535, 0); }, 65535},
        {[] { return onePixel<int>(std::numeric_limits<int>::min(), 0); }, -2147483648.0},
        {[] { return onePixel<unsigned>(4294967295u, 0); }, 4294967295.0},
        {[] { return onePixel<unsigned long long>(1ULL << 63, 0); }, 9223372036854775808.0},
        {[] { return onePixel<unsigned long long>(~0ULL, 0); }, 18446744073709551616.0},
        {[] { return onePixel<long long>(std::numeric_limits<long long>::min(), 0); },
         -9223372036854775808.0},
        {[] { return onePixel<bool>(true, 0); }, 1},
        {[] { return onePixel<float>(0.1f, 0); }, double(0.1f)},
        {[] { return onePixel<double>(-2.5, 0); }, -2.5},
    };
    for (const Case& c : cases) {
        const RoiStatistics r = c.run();
        SCOPED_TRACE(c.value);
        // A single pixel of weight 1 makes the integral, mean, min, max and centre point all equal
        // to its value, without rounding.
        EXPECT_EQ(r.integral, c.value);
        EXPECT_EQ(r.mean, c.value);
        EXPECT_EQ(r.min, c.value);
        EXPECT_EQ(r.max, c.value);
        EXPECT_EQ(r.sigma, 0);  // v^2 - v^2, never a wrapped square
        EXPECT_EQ(r.plot1[0][1], c.value);
    }

    // NaN pixels: into the sums, never into the extremes (unless first).
    const YImage nanImage =
        imageOf<double>(8, 8, [](int x, int y) { return x == 4 && y == 3 ? NaN : 10 * y + x; });
    const RoiStatistics r = radial(nanImage, maskOf(8, 8, 0), 3.5, 3.5, 0, 2);
    const RoiStatistics plain = radial(frame8(), maskOf(8, 8, 0), 3.5, 3.5, 0, 2);
    EXPECT_TRUE(std::isnan(r.integral));
    EXPECT_TRUE(std::isnan(r.mean));
    EXPECT_TRUE(std::isnan(r.sigma));
    // The lost pixel (4, 3) would hold 34, which is neither the smallest nor the largest value in
    // the circle, so the extremes must match those of the plain frame.
    EXPECT_EQ(r.min, plain.min);
    EXPECT_EQ(r.max, plain.max);
    // The circle of radius 1 crosses pixel (4, 3), whose corners are 0.707 to 1.581 from the
    // centre, so NaN reaches that point of the profile.
    EXPECT_TRUE(std::isnan(r.plot1[1][1]));
}

// --- every pair of element types through the dispatch --------------------------

TEST(RadialProfile, AllTypePairsThroughTheDispatch) {
    const double pi = 3.141592653589793;
    // The two computers only supply the shape; image and mask go straight to computeCentredCircle.
    // The first shape starts at radius 1 and has no centre point, the second starts at 0 to show
    // it.
    RoiComputer computer;
    computer.setStatisticsData(shape(3.5, 3.2, 1, 2));
    RoiComputer centred;
    centred.setStatisticsData(shape(3.5, 3.5, 0, 2));
    const Expected example{
        285.2323421, 30.20008845, 11.25695115, 4 * pi, 11, 54, {{1, 30.67132247, 0}, {2, 30.53165476, 0}}};
    int pairs = 0;
    for (const ostrel::test::ElementType& ti : ostrel::test::kElementTypes) {
        // A bool element cannot hold 10 y + x, so these images get a checkerboard of 0 and 1. For
        // the other types the largest value is 77, which fits even a signed 8 bit element.
        const bool boolImage = ti.type == Type::BOOL;
        auto value = [&](int x, int y) { return boolImage ? (x + y) % 2 : 10 * y + x; };
        const YImage image = imageOf(ti.type, ti.bits, 8, 8, value);
        // The same values held as int32, for the bool image.
        const YImage reference = imageOf<int>(8, 8, value);
        for (const ostrel::test::ElementType& tm : ostrel::test::kElementTypes) {
            SCOPED_TRACE(std::string(ti.name) + " image, " + tm.name + " mask");
            // Pixel (7, 7) lies outside the annulus: masking it changes nothing.
            const YImage mask =
                imageOf(tm.type, tm.bits, 8, 8, [](int x, int y) { return x == 7 && y == 7; });
            const RoiStatistics r = ostrel::computeCentredCircle(computer, image, mask);
            // The worked numbers do not apply to the checkerboard. The int32 image with the same
            // values takes their place, and the results must agree exactly because the same
            // weights meet the same numbers.
            if (boolImage) {
                const RoiStatistics e = ostrel::computeCentredCircle(computer, reference, mask);
                EXPECT_EQ(r.integral, e.integral);
                EXPECT_EQ(r.sigma, e.sigma);
                EXPECT_EQ(r.plot1, e.plot1);
                EXPECT_EQ(r.max, 1);
            } else {
                expectResult(r, example, "example");
            }
            // Every pixel masked: only the centre point, with the raw mask element.
            const YImage full = imageOf(tm.type, tm.bits, 8, 8, [](int, int) { return 1; });
            const RoiStatistics masked = ostrel::computeCentredCircle(centred, image, full);
            EXPECT_EQ(masked.integral, 0);
            ASSERT_EQ(masked.plot1.size(), 3u);
            // Pixel (3, 3) is 33 in the frame and (3 + 3) % 2 = 0 in the checkerboard. The pixel
            // value is shown although the pixel is masked.
            EXPECT_EQ(masked.plot1[0], (RoiPlotPoint{0, boolImage ? 0.0 : 33.0, 1}));
            EXPECT_EQ(masked.plot1[1], (RoiPlotPoint{1, 0, 0}));
            ++pairs;
        }
    }
    // 144 is 12 times 12. The count fails when the table of element types grows or shrinks, so
    // that this test is looked at again.
    EXPECT_EQ(pairs, 144);
}

TEST(RadialProfile, DispatchErrors) {
    RoiComputer computer;
    computer.setStatisticsData(shape(1.5, 1.5, 0, 1));
    const YImage int32Image = imageOf<int>(4, 4, [](int, int) { return 1; });
    // Returns the text of the exception, so that each pairing can be checked in one line. Only
    // YNotImplementedException is caught; an exception of an unrelated class escapes and fails the
    // test.
    auto message = [&](const YImage& image, const YImage& mask) {
        try {
            ostrel::computeCentredCircle(computer, image, mask);
        } catch (const halvren::YNotImplementedException& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    // The last constructor argument is the element size in bytes, while the message gives bits: 2
    // becomes 16.
    EXPECT_EQ(message(YImage(4, 4, Type::FLOAT, 2), int32Image),
              "Missing implementation for type FLOAT of size 16");
    // A bad mask is named, not the image.
    EXPECT_EQ(message(int32Image, YImage(4, 4, Type::BOOL, 2)),
              "Missing implementation for type BOOL of size 16");
    EXPECT_EQ(message(YImage(4, 4, Type::FLOAT, 8), YImage(4, 4, Type::NONE, 4)),
              "Missing implementation for type NONE of size 32");
    // With both unsupported the image is named.
    EXPECT_EQ(message(YImage(4, 4, Type::INT, 3), YImage(4, 4, Type::UINT, 3)),
              "Missing implementation for type INT of size 24");
    // A number outside the known types has a message of its own, without a size, and the same
    // exception class. It applies to the image and to the mask alike.
    EXPECT_EQ(message(YImage(4, 4, Type(9), 4), int32Image), "Unknown data type");
    EXPECT_EQ(message(int32Image, YImage(4, 4, Type(-3), 4)), "Unknown data type");

    // The same through the driver.
    RoiComputer driver;
    driver.setStatisticsData(shape(1.5, 1.5, 0, 1));
    const YImage bad(4, 4, Type::FLOAT, 2);
    driver.setImage(bad);
    driver.setMask(int32Image);
    // The exception must pass through compute() unchanged, not end as an empty result.
    EXPECT_THROW(driver.compute(), halvren::YNotImplementedException);
}

// --- against numpy -----------------------------------------------------------

// An independent transcription: every pixel of the mask image, its four
// corners sorted by distance, chord coverage and sections by the corner
// count, then the sums and np.bincount of the sections over the radii.
const char* kOracle = R"PY(
import sys
import numpy as np

def corners(X, Y, cx, cy):
    CX = np.stack([X, X + 1, X + 1, X], -1).astype(float)
    CY = np.stack([Y, Y, Y + 1, Y + 1], -1).astype(float)
    D = (CX - cx) ** 2 + (CY - cy) ** 2
    o = np.argsort(D, axis=1, kind='stable')
    t = lambda A: np.take_along_axis(A, o, 1)
    return t(D), t(CX), t(CY)

def rt(a):
    return np.sqrt(np.maximum(a, 0.0))

def parts(D, CX, CY, r2, cx, cy):
    n = (D <= r2).sum(1)
    ax, ay = np.abs(CX - cx), np.abs(CY - cy)
    col = CX[:, 0] == CX[:, 1]
    return n, ax, ay, col

def cover(D, CX, CY, r, cx, cy):
    r2 = float(r) * float(r)
    n, ax, ay, col = parts(D, CX, CY, r2, cx, cy)
    with np.errstate(invalid='ignore'):
        a1 = (rt(r2 - ay[:, 0] ** 2) - ax[:, 0]) * (rt(r2 - ax[:, 0] ** 2) - ay[:, 0]) * 0.5
        a2c = (rt(r2 - ay[:, 0] ** 2) + rt(r2 - ay[:, 1] ** 2) - ax[:, 0] - ax[:, 0]) * 0.5
        a2r = (rt(r2 - ax[:, 0] ** 2) + rt(r2 - ax[:, 1] ** 2) - ay[:, 0] - ay[:, 1]) * 0.5
        a3 = 1 - (ay[:, 3] - rt(r2 - ax[:, 3] ** 2)) * (ax[:, 3] - rt(r2 - ay[:, 3] ** 2)) * 0.5
    return np.select([n == 0, n == 4, n == 1, (n == 2) & col, n == 2, n == 3], [0.0, 1.0, a1, a2c, a2r, a3])

def section(D, CX, CY, R, cx, cy):
    r2 = R.astype(float) ** 2
    n = (D <= r2[:, None]).sum(1)
    ax, ay = np.abs(CX - cx), np.abs(CY - cy)
    col = CX[:, 0] == CX[:, 1]
    r2 = r2
    s1 = np.hypot(rt(r2 - ax[:, 0] ** 2) - ay[:, 0], rt(r2 - ay[:, 0] ** 2) - ax[:, 0])
    s2c = np.sqrt(((rt(r2 - ay[:, 0] ** 2) - ax[:, 0]) - (rt(r2 - ay[:, 1] ** 2) - ax[:, 0])) ** 2 + 1)
    s2r = np.sqrt(((rt(r2 - ax[:, 0] ** 2) - ay[:, 0]) - (rt(r2 - ax[:, 1] ** 2) - ay[:, 1])) ** 2 + 1)
    s3 = np.hypot(ax[:, 3] - rt(r2 - ay[:, 3] ** 2), ay[:, 3] - rt(r2 - ax[:, 3] ** 2))
    return np.select([n == 0, n == 4, n == 1, (n == 2) & col, n == 2, n == 3], [0.0, 0.0, s1, s2c, s2r, s3])

def weights(mw, mh, cx, cy, r0, r1):
    """Per pixel of the mask image: annulus weight, kept flag, radii and sections."""
    Y, X = np.mgrid[0:mh, 0:mw]
    X, Y = X.ravel(), Y.ravel()
    D, CX, CY = corners(X, Y, cx, cy)
    inner = cover(D, CX, CY, r0, cx, cy)
    w = cover(D, CX, CY, r1, cx, cy) - inner
    keep = (inner != 1.0) & (w != 0)
    w = np.where(w >= 1, 1.0, w)
    t = np.ceil(np.sqrt(D[:, 0]))
    ok = t * t <= D[:, 3]
    ra = np.where(ok, t, -1).astype(np.int64)
    rb = np.where(ok & ((t + 1) ** 2 <= D[:, 3]), t + 1, -1).astype(np.int64)
    sa = np.where(ra > 0, section(D, CX, CY, np.maximum(ra, 1), cx, cy), 0.0)
    sb = np.where(rb > 0, section(D, CX, CY, np.maximum(rb, 1), cx, cy), 0.0)
    return w, keep, ra, sa, rb, sb

def profile(v, w, keep, ra, sa, rb, sb, r0, r1):
    """The statistics and the profile from the weights: sums and np.bincount."""
    n = r1 - r0 + 1
    vs = np.zeros(n)
    ss = np.zeros(n)
    for r, s in ((ra, sa), (rb, sb)):
        k = r - r0
        sel = keep & (k >= 0) & (k < n)
        vs += np.bincount(k[sel], weights=v[sel] * s[sel], minlength=n)
        ss += np.bincount(k[sel], weights=s[sel], minlength=n)
    wk, vk = w[keep], v[keep]
    W = wk.sum()
    I = (wk * vk).sum()
    S = (wk * vk * vk).sum()
    mean = I / W if W != 0 else 0.0
    sigma = np.sqrt(max(S / W - mean * mean, 0.0)) if W != 0 else 0.0
    lo = vk.min() if vk.size else 0.0
    hi = vk.max() if vk.size else 0.0
    prof = np.where(ss != 0, vs / np.where(ss != 0, ss, 1), 0.0)
    return [I, mean, sigma, lo, hi] + list(prof)

if __name__ == '__main__':
    path, iw, ih, mw, mh = sys.argv[1], *map(int, sys.argv[2:6])
    img = np.fromfile(path + '.image', dtype='<f8').reshape(ih, iw)
    msk = np.fromfile(path + '.mask', dtype='<u4').reshape(mh, mw)
    # The image as the mask image sees it: 0 beyond the image.
    v = np.zeros((mh, mw))
    v[:min(ih, mh), :min(iw, mw)] = img[:min(ih, mh), :min(iw, mw)]
    masked = (msk & 31) != 0
    for line in sys.stdin:
        cx, cy, r0, r1 = line.split()
        cx, cy, r0, r1 = float(cx), float(cy), int(r0), int(r1)
        w, keep, ra, sa, rb, sb = weights(mw, mh, cx, cy, r0, r1)
        keep &= ~masked.ravel()
        out = profile(v.ravel(), w, keep, ra, sa, rb, sb, r0, r1)
        if r0 == 0:
            xc, yc = int(cx), int(cy)
            inside = 0 <= xc < iw and 0 <= yc < ih
            out[5] = img[yc, xc] if inside else 0.0
        print(' '.join(repr(float(x)) for x in out))
)PY";

// Reserves a unique stem in /tmp and deletes everything built on it at the end of the scope. The
// object has to outlive the Python process, which reads these files.
struct TempFiles {
    std::string base;
    TempFiles() {
        char name[] = "/tmp/roi_radial_XXXXXX";
        const int fd = mkstemp(name);
        // Only the unique name is needed. The file made by mkstemp stays as an empty placeholder
        // while the data goes to names with a suffix.
        if (fd >= 0) close(fd);
        base = name;
    }
    ~TempFiles() {
        // The empty suffix stands for the placeholder itself. Not every test writes all the files,
        // and removing one that does not exist merely returns an error, which is ignored here.
        for (const char* s : {"", ".image", ".mask", ".py", ".in"}) std::remove((base + s).c_str());
    }
};

// Returns what the command writes to its standard output. A pipe that cannot be opened gives an
// empty string and the exit status is dropped, so callers notice a failed command by the values
// they cannot read.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST(RadialProfile, AgreesWithNumpy) {
    const int iw = 57, ih = 43, mw = 61, mh = 40;  // the mask wider, the image taller
    // A fixed seed repeats the same image and mask on every run with the same C library.
    std::srand(7);
    std::vector<double> values(std::size_t(iw) * ih);
    std::vector<std::uint32_t> maskValues(std::size_t(mw) * mh);
    // The values run from -3000 to about 11285.6 in steps of 1/7, so the sums contain both signs
    // and fractions that are not exact in binary.
    for (double& v : values) v = std::rand() % 100000 / 7.0 - 3000.0;
    for (std::uint32_t& m : maskValues) {
        const int k = std::rand() % 20;
        // About one element in ten masks: 1 and 0x40000002 have a low bit set. 32 is not 0 but
        // leaves its pixel in, as in the script, which tests the element against 31.
        m = k == 0 ? 1u : (k == 1 ? 32u : (k == 2 ? 0x40000002u : 0u));
    }
    // The fill value sets the element type: 0.0 makes a double image, and 0u below an unsigned
    // mask.
    YImage image(iw, ih, 0.0);
    for (int y = 0; y < ih; ++y)
        for (int x = 0; x < iw; ++x) image.setPixel<double>(x, y, values[std::size_t(y) * iw + x]);
    YImage mask(mw, mh, 0u);
    for (int y = 0; y < mh; ++y)
        for (int x = 0; x < mw; ++x) mask.setPixel<unsigned>(x, y, maskValues[std::size_t(y) * mw + x]);

    TempFiles files;
    // Raw doubles row by row, x running fastest, as the script reshapes them. The stream is a
    // temporary and closes at the end of the statement, so the data is on disk before Python
    // starts.
    std::ofstream(files.base + ".image", std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(double)));
    std::ofstream(files.base + ".mask", std::ios::binary)
        .write(reinterpret_cast<const char*>(maskValues.data()),
               std::streamsize(maskValues.size() * sizeof(std::uint32_t)));
    std::ofstream(files.base + ".py") << kOracle;

    struct Shape {
        double cx, cy;
        int inner, outer;
    };
    // Besides ordinary centres there is one left of the image, one below the mask but still inside
    // the image, circles that reach beyond the frame, and a centre on a pixel corner. Those
    // starting at radius 0 also compare the centre point.
    const Shape shapes[] = {
        {28.3, 19.7, 0, 25}, {28.3, 19.7, 6, 30}, {30.5, 20.5, 3, 14}, {17.0, 12.0, 0, 9},
        {-3.4, 8.8, 2, 40},  {59.2, 41.6, 5, 22}, {45.77, 3.14, 1, 3}, {20.25, 35.5, 0, 60},
        {10.05, 10.5, 0, 1}, {0.0, 0.0, 0, 70},
    };
    {
        // The enclosing block closes the file before the command reads it.
        std::ofstream in(files.base + ".in");
        // The classic locale keeps the decimal point whatever the global locale is, and 17 digits
        // bring each double back exactly.
        in.imbue(std::locale::classic());
        in.precision(17);
        for (const Shape& s : shapes) in << s.cx << ' ' << s.cy << ' ' << s.inner << ' ' << s.outer << '\n';
    }
    // Arguments are the file stem, then width and height of the image and of the mask; the shapes
    // arrive on standard input. The script answers with one line per shape in the same order.
    const std::string out = run("/usr/bin/python3 " + files.base + ".py " + files.base + " " +
                                std::to_string(iw) + " " + std::to_string(ih) + " " + std::to_string(mw) +
                                " " + std::to_string(mh) + " < " + files.base + ".in");
    std::istringstream lines(out);
    lines.imbue(std::locale::classic());
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message()
                     << "centre " << s.cx << "," << s.cy << " radii " << s.inner << " to " << s.outer);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << "numpy gave: " << out;
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        std::vector<double> e;
        for (double v; fields >> v;) e.push_back(v);
        const std::size_t points = std::size_t(s.outer - s.inner + 1);
        // Each line starts with integral, mean, sigma, min and max, and the profile follows from
        // index 5.
        ASSERT_EQ(e.size(), 5 + points);
        const RoiStatistics r = radial(image, mask, s.cx, s.cy, s.inner, s.outer);
        // 1e-6 as an absolute tolerance, meant for values of the order of 1e4. The integral sums
        // many pixels and gets a relative part on top.
        const double scale = 1e-11 * 100000;
        EXPECT_NEAR(r.integral, e[0], 1e-10 * std::max(1.0, std::fabs(e[0])) + scale);
        EXPECT_NEAR(r.mean, e[1], scale);
        EXPECT_NEAR(r.sigma, e[2], scale);
        // The extremes are single pixel values that were never weighted, and Python prints doubles
        // so that they read back exactly; no tolerance is needed.
        EXPECT_EQ(r.min, e[3]);
        EXPECT_EQ(r.max, e[4]);
        ASSERT_EQ(r.plot1.size(), points);
        for (std::size_t k = 0; k < points; ++k) {
            EXPECT_EQ(r.plot1[k][0], double(s.inner) + double(k));
            EXPECT_NEAR(r.plot1[k][1], e[5 + k], scale) << "radius " << s.inner + int(k);
        }
    }
}

// Coverage against supersampling of the true circle along each column line
// of the pixel (fine midpoint rule over x, exact extent in y): the chord
// never covers more than the circle, and at most the circular segment of a
// chord of length sqrt 2 less.
TEST(RadialGeometry, CoverageAgainstSupersampling) {
    // Only whole radii occur, as in the profile.
    struct Pixel {
        int x, y, r;
    };
    std::vector<Pixel> pixels;
    // The script below repeats this centre as literals, so the two have to be changed together.
    const double cx = 10.37, cy = 9.81;
    // Six radii times 21 by 21 pixels give 2646 comparisons: pixels wholly inside, wholly outside
    // and cut by the circle.
    for (int r : {1, 2, 3, 5, 8, 13})
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 21; ++x) pixels.push_back({x, y, r});
    TempFiles files;
    {
        std::ofstream in(files.base + ".in");
        in.imbue(std::locale::classic());
        for (const Pixel& p : pixels) in << p.x << ' ' << p.y << ' ' << p.r << '\n';
    }
    // The program sits inside double quotes on a shell command line, so it uses single quotes
    // throughout; a double quote, dollar sign or backquote would be taken by the shell. For 1000
    // positions across each pixel it clips the vertical extent of the circle to the pixel, and the
    // mean of these heights is the area.
    const std::string script =
        "/usr/bin/python3 -c \"import sys, numpy as np\n"
        "p = np.loadtxt(sys.argv[1], ndmin=2)\n"
        "cx, cy, n = 10.37, 9.81, 1000\n"
        "t = (np.arange(n) + 0.5) / n\n"
        "X = p[:, 0:1] + t[None, :]\n"
        "Y0, R = p[:, 1:2], p[:, 2:3]\n"
        "h = np.sqrt(np.maximum(R * R - (X - cx) ** 2, 0))\n"
        "top = np.clip(cy + h, Y0, Y0 + 1)\n"
        "bot = np.clip(cy - h, Y0, Y0 + 1)\n"
        "inside = (R * R - (X - cx) ** 2) > 0\n"
        "a = np.where(inside, top - bot, 0).mean(1)\n"
        "print(' '.join(repr(float(v)) for v in a))\" " +
        files.base + ".in";
    std::istringstream values(run(script));
    values.imbue(std::locale::classic());
    std::size_t compared = 0;
    for (const Pixel& p : pixels) {
        double exact = -1;
        // Values come back in the order the pixels were written. Too few of them, as when Python
        // did not run, stop the test here.
        ASSERT_TRUE(values >> exact);
        const double chord = coveredArea(p.x, p.y, p.r, cx, cy);
        // The segment between arc and chord for the longest chord in a pixel.
        const double theta = 2 * std::asin(std::min(1.0, std::sqrt(2.0) / (2 * p.r)));
        // Sector minus triangle. For radius 1 the angle is pi / 2 and the segment 0.285; for
        // radius 13 it is only 0.018, so the lower bound tightens as the radius grows.
        const double segment = p.r * p.r * 0.5 * (theta - std::sin(theta));
        EXPECT_GE(chord, -1e-12);
        EXPECT_LE(chord, 1 + 1e-12);
        // The 2e-4 on either side allows for the error of the midpoint rule, which is largest
        // where the circle runs almost vertically through a pixel.
        EXPECT_LE(chord, exact + 2e-4) << p.x << "," << p.y << " r " << p.r;
        EXPECT_GE(chord, exact - segment - 2e-4) << p.x << "," << p.y << " r " << p.r;
        ++compared;
    }
    EXPECT_EQ(compared, pixels.size());
}

}  // namespace
