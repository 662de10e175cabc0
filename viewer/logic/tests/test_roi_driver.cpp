// The region statistics driver: when it computes, which family it runs, the
// labels it writes and the errors that pass through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <halvren/YCompression.h>
#include <halvren/YDataTypes.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

#include "RoiTestImages.h"
#include "roi/RoiComputer.h"

using namespace ostrel;
using halvren::imglib::YImage;
using ostrel::test::imageOf;
namespace dt = halvren::datatypes;

namespace {

// Two empty strings, not an empty vector: a default record still carries a pair of labels for each
// plot, so a comparison with {} would fail.
const std::vector<std::string> kEmptyLabels(2);

// Builds a defined shape with the corners (1, 1) and (4, 3). The circle and radius fields keep the
// defaults of StatisticsData, so tests that need them set them afterwards. The cast lets a test
// pass a plain int, such as 5 or 7, as the selection.
StatisticsData shapeOf(int selection) {
    StatisticsData s;
    s.defined = true;
    s.selection = static_cast<StatisticsData::Selection>(selection);
    s.beginX = 1;
    s.beginY = 1;
    s.endX = 4;
    s.endY = 3;
    return s;
}

// The statistics of shape s over image and mask.
RoiStatistics statisticsOf(const YImage& image, const YImage& mask, const StatisticsData& s) {
    // A fresh computer for each call, so no image, mask or shape carries over from an earlier one.
    RoiComputer c;
    c.setImage(image);
    c.setMask(mask);
    c.setStatisticsData(s);
    return c.compute();
}

// Checks that r is an untouched record: each number exactly 0, with no tolerance, both plots and
// the spot lists empty, and both label pairs blank.
void expectDefault(const RoiStatistics& r) {
    const double numbers[] = {r.integral,
                              r.mean,
                              r.sigma,
                              r.length,
                              r.area,
                              r.backgroundMean,
                              r.backgroundSigma,
                              r.netIntensity,
                              r.netIntensityError,
                              r.centroidX,
                              r.centroidY,
                              r.min,
                              r.max};
    for (double v : numbers) EXPECT_EQ(v, 0);
    EXPECT_TRUE(r.plot1.empty() && r.plot2.empty());
    EXPECT_EQ(r.plot1Labels, kEmptyLabels);
    EXPECT_EQ(r.plot2Labels, kEmptyLabels);
    EXPECT_TRUE(r.lineSpots.empty() && r.lineSpotsDistance.empty() && r.lineSpotsString.empty());
}

}  // namespace

TEST(RoiDriver, DefaultRecordWhenNothingToCompute) {
    const YImage image = imageOf<int>(8, 8, [](int x, int y) { return x + y; });
    // A mask value of 0 leaves a pixel in the statistics, so this mask hides nothing and cannot be
    // the reason for a default record.
    const YImage mask = imageOf<int>(8, 8, [](int, int) { return 0; });
    {
        RoiComputer c;  // nothing set
        expectDefault(c.compute());
    }
    // Image and mask are both usable here, so only the selection can lead to the default record.
    for (int selection : {0, 5, 7}) expectDefault(statisticsOf(image, mask, shapeOf(selection)));
    StatisticsData undefined = shapeOf(StatisticsData::Box);
    // The selection stays Box, which would compute if the shape were defined; the flag alone has
    // to stop it.
    undefined.defined = false;
    RoiComputer c;
    c.setImage(image);
    c.setMask(mask);
    c.setStatisticsData(undefined);
    expectDefault(c.compute());
    // Undefined: the family is not even run, so a bad pixel type passes unnoticed.
    const YImage int24(2, 2, dt::INT, 3);
    // Only the image is replaced; the mask and the undefined shape set above stay in the computer.
    c.setImage(int24);
    expectDefault(c.compute());
    // Image or mask missing.
    RoiComputer noMask;
    noMask.setImage(image);
    noMask.setStatisticsData(shapeOf(StatisticsData::Box));
    expectDefault(noMask.compute());
    RoiComputer noImage;
    noImage.setMask(mask);
    noImage.setStatisticsData(shapeOf(StatisticsData::Box));
    expectDefault(noImage.compute());
}

TEST(RoiDriver, BoxFillsBothPlotsAndLabels) {
    const YImage image = imageOf<int>(8, 8, [](int x, int y) { return x + 10 * y; });
    const YImage mask = imageOf<int>(4, 4, [](int, int) { return 0; });  // smaller: the rest is masked
    RoiComputer c;
    c.setImage(image);
    c.setMask(mask);
    StatisticsData s = shapeOf(StatisticsData::Box);
    // Widens the box to columns 1 to 5, past the last mask column, 3. The end corner is exclusive:
    // 5 columns by 2 rows (1 and 2) give the 5 and 2 plot points and the area of 10 below.
    s.endX = 6;
    c.setStatisticsData(s);
    const RoiStatistics r = c.compute();
    EXPECT_EQ(r.plot1Labels, (std::vector<std::string>{"X Pixel", "X Projection"}));
    EXPECT_EQ(r.plot2Labels, (std::vector<std::string>{"Y Pixel", "Y Projection"}));
    ASSERT_EQ(r.plot1.size(), 5u);
    ASSERT_EQ(r.plot2.size(), 2u);
    // Area counts masked pixels too: 10 in the box, though just 6 of them lie under the 4x4 mask.
    EXPECT_EQ(r.area, 10);
    // Columns 1 to 3 of rows 1 and 2, with pixel value x + 10y; columns 4 and 5 add nothing.
    EXPECT_EQ(r.integral, 11 + 12 + 13 + 21 + 22 + 23);
    EXPECT_EQ(r.plot1[4], (RoiPlotPoint{5, 0, 1}));  // beyond the mask
    // The smallest unmasked pixel is 11, so the 0 shows that masked pixels take part in the
    // minimum as 0.
    EXPECT_EQ(r.min, 0);
    // Computing leaves the stored shape as it was set.
    EXPECT_EQ(c.statisticsData(), s);
}

TEST(RoiDriver, PixelTypeErrorsPassThrough) {
    const YImage good = imageOf<int>(4, 4, [](int, int) { return 1; });
    // The last argument is the pixel size in bytes, while the messages give bits: 3 bytes read as
    // size 24, and 2 bytes as size 16.
    const YImage int24(4, 4, dt::INT, 3);
    const YImage float16(4, 4, dt::FLOAT, 2);
    const YImage unknown(4, 4, dt::Type(9), 1);
    // Returns the text of the error that compute() raises. Only YNotImplementedException is
    // caught, so an exception of an unrelated type escapes and fails the test.
    auto message = [](const YImage& image, const YImage& mask, int selection) -> std::string {
        RoiComputer c;
        c.setImage(image);
        c.setMask(mask);
        c.setStatisticsData(shapeOf(selection));
        try {
            c.compute();
        } catch (const halvren::YNotImplementedException& e) {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_EQ(message(int24, good, StatisticsData::Box), "Missing implementation for type INT of size 24");
    EXPECT_EQ(message(good, float16, StatisticsData::Box),
              "Missing implementation for type FLOAT of size 16");
    // With both types unsupported, the image is the one reported.
    EXPECT_EQ(message(int24, float16, StatisticsData::Box), "Missing implementation for type INT of size 24");
    EXPECT_EQ(message(unknown, good, StatisticsData::Box), "Unknown data type");
    // The circle fields are left at their defaults: the type error has to appear whatever the
    // geometry.
    for (int selection : {StatisticsData::Line, StatisticsData::Circle, StatisticsData::CentredCircle}) {
        EXPECT_EQ(message(int24, good, selection), "Missing implementation for type INT of size 24")
            << selection;
        EXPECT_EQ(message(good, float16, selection), "Missing implementation for type FLOAT of size 16");
    }
}

TEST(RoiDriver, LineWithThreeSpots) {
    // Three single bright pixels in row 2, at x = 5, 15 and 25, on a zero background. The line
    // below runs along that row.
    const YImage image =
        imageOf<int>(40, 5, [](int x, int y) { return y == 2 && (x == 5 || x == 15 || x == 25) ? 1000 : 0; });
    StatisticsData s = shapeOf(StatisticsData::Line);
    s.beginX = 0;
    s.beginY = 2;
    s.endX = 39;
    s.endY = 2;
    const RoiStatistics r = statisticsOf(image, imageOf<int>(40, 5, [](int, int) { return 0; }), s);
    EXPECT_EQ(r.plot1Labels, (std::vector<std::string>{"Length/Pixels", "Intensity"}));
    EXPECT_TRUE(r.plot2.empty());
    EXPECT_EQ(r.plot2Labels, kEmptyLabels);
    EXPECT_FALSE(r.plot1.empty());
    ASSERT_EQ(r.lineSpots.size(), 3u);
    ASSERT_EQ(r.lineSpotsDistance.size(), 3u);
    // One string for each gap between neighbouring spots, so three spots give two.
    ASSERT_EQ(r.lineSpotsString.size(), 2u);
    EXPECT_EQ(r.lineSpots[0], (RoiSpot{5, 2}));
    EXPECT_EQ(r.lineSpots[2], (RoiSpot{25, 2}));
    // Distance is measured from the start of the line; that is x = 0, so the second spot lies at
    // 15.
    EXPECT_EQ(r.lineSpotsDistance[1], 15);
    // The gap between the first two spots: 15 - 5 = 10.
    EXPECT_EQ(r.lineSpotsString[0], "10 px");
}

TEST(RoiDriver, CircleLabels) {
    const YImage image = imageOf<float>(16, 16, [](int x, int y) { return x == 8 && y == 8 ? 100 : 1; });
    StatisticsData s = shapeOf(StatisticsData::Circle);
    s.circleX = 8;
    s.circleY = 8;
    s.radius = 3;
    // Image and mask differ in pixel type, float against unsigned char, so this also runs a mixed
    // pair.
    const RoiStatistics r =
        statisticsOf(image, imageOf<unsigned char>(16, 16, [](int, int) { return 0; }), s);
    EXPECT_EQ(r.plot1Labels, (std::vector<std::string>{"Length/Pixels", "Intensity"}));
    EXPECT_TRUE(r.plot2.empty());
    EXPECT_EQ(r.plot2Labels, kEmptyLabels);
    EXPECT_FALSE(r.plot1.empty());
    // 9 pi is about 28.27. The bounds leave room for an approximated circle but reject a count of
    // whole pixels such as 28 or 29.
    EXPECT_GT(r.area, 28);  // pi 3^2
    EXPECT_LT(r.area, 29);
}

TEST(RoiDriver, CentredCircleKeepsTheFamilysLabels) {
    const YImage image = imageOf<int>(8, 8, [](int x, int y) { return 10 * y + x; });
    StatisticsData s = shapeOf(StatisticsData::CentredCircle);
    s.innerRadius = 1;
    s.outerRadius = 2;
    // The centre lies off the pixel grid and differs in x and y, while the image weighs y ten
    // times as much as x, so exchanging the axes would change the integral.
    s.powderX = 3.5;
    s.powderY = 3.2;
    const RoiStatistics r = statisticsOf(image, imageOf<int>(8, 8, [](int, int) { return 0; }), s);
    // No geometry in the image: the radius axis, as the family labels it.
    EXPECT_EQ(r.plot1Labels, (std::vector<std::string>{"Radius/Pixels", "Circle Mean"}));
    EXPECT_EQ(r.plot2Labels, kEmptyLabels);
    EXPECT_EQ(r.plot1.size(), 2u);
    EXPECT_NEAR(r.integral, 285.2323421, 1e-6);
}

// An image or mask whose pixels cannot be read in place (here compressed) is
// read through YImage::pixel by the families that read pixel by pixel, so
// its failure is the one YImage::pixel reports; a family whose shape misses
// the store never reads it.
TEST(RoiDriver, CompressedStoresReportAsPixelReads) {
    const YImage raw = imageOf<int>(8, 8, [](int x, int y) { return 10 * y + x; });
    YImage compressed = raw;
    {
        // The filter is changed on the store taken from the image, which is then put back. The
        // assertion below confirms that the image really reports a filter; without it the loop
        // could run on plain pixels.
        YImage::ImageData store = compressed.imageData();
        store.setFilter(halvren::image::YCompression::LZ4);
        compressed.setImageData(store);
    }
    ASSERT_NE(compressed.imageData().filter(), halvren::image::YCompression::NONE);
    // The expected text comes from a direct pixel read instead of being written out, so the test
    // follows the library's wording. It stays empty if that read does not throw, and the assertion
    // after it then stops the test.
    std::string expected;
    try {
        compressed.pixel<int>(0, 0, 0);
    } catch (const halvren::YException& e) {
        expected = e.what();
    }
    ASSERT_FALSE(expected.empty());
    const YImage open = imageOf<int>(8, 8, [](int, int) { return 0; });

    StatisticsData line = shapeOf(StatisticsData::Line);
    StatisticsData circle = shapeOf(StatisticsData::Circle);
    circle.circleX = 3;
    circle.circleY = 3;
    circle.radius = 2;
    StatisticsData radial = shapeOf(StatisticsData::CentredCircle);
    radial.outerRadius = 2;
    radial.powderX = 3.5;
    radial.powderY = 3.5;
    for (const StatisticsData& shape : {line, circle, radial}) {
        // One store is compressed at a time, so a failure can be traced to the image or to the
        // mask.
        for (const bool compressedMask : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "shape " << shape.selection << ", compressed "
                                              << (compressedMask ? "mask" : "image"));
            RoiComputer c;
            c.setImage(compressedMask ? raw : compressed);
            c.setMask(compressedMask ? compressed : open);
            c.setStatisticsData(shape);
            try {
                c.compute();
                // Without this, a compute() that returned normally would pass unnoticed.
                ADD_FAILURE() << "no exception";
            } catch (const halvren::YException& e) {
                EXPECT_EQ(std::string(e.what()), expected);
            }
            // Far outside both images: nothing is read, nothing fails.
            StatisticsData away = shape;
            // Moves the position fields of all three shapes at once, so the same lines serve
            // whichever shape is selected. With images 8 pixels wide and radii of 2, x near 1000
            // cannot touch a pixel.
            away.beginX = away.endX = away.circleX = 1000;
            away.powderX = 1000.5;
            // The computer that has just thrown is used again with the same image and mask, so
            // this also checks that a failed compute() does not block the next one.
            c.setStatisticsData(away);
            EXPECT_NO_THROW(c.compute());
        }
    }
}
