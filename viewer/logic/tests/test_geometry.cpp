// View geometry against hand formulas: beam centre, powder radius,
// distance, resolution, resolution rings and the intensity text.

#include <QSignalSpy>

#include <cmath>
#include <limits>

#include "OstrelServiceTestKit.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The header's single-precision values, as the view reads them.
const double pixelSize = double(172e-6f);
const double detectorDistance = double(0.1f);

double handResolution(double dxPixels, double dyPixels) {
    const double r = std::hypot(dxPixels * pixelSize, dyPixels * pixelSize);
    // Bragg: d = lambda / (2 sin(theta)), 2 theta the angle between the
    // direct beam and the ray to the pixel.
    const double twoTheta = std::acos(detectorDistance / std::hypot(detectorDistance, r));
    return 1.0 / (2 * std::sin(twoTheta / 2));
}

}  // namespace

TEST(ViewGeometry, AnswersFollowTheHeader) {
    ViewFixture f;
    YImage image = rampImage(200, 100);
    setGeometry(image, 80, 40);
    QSignalSpy resolutionDefined(f.view, &OstrelService::resolutionDefinedSignal);
    QSignalSpy powderDefined(f.view, &OstrelService::powderPlotDefinedSignal);
    ASSERT_TRUE(takeAndWait(f.view, image));
    ASSERT_EQ(resolutionDefined.count(), 1);
    EXPECT_TRUE(resolutionDefined.first().first().toBool());
    EXPECT_TRUE(powderDefined.first().first().toBool());

    double bx = 0, by = 0;
    f.view->beamCentre(bx, by);
    EXPECT_EQ(bx, 80);
    EXPECT_EQ(by, 40);
    EXPECT_TRUE(f.view->distanceDefined());
    EXPECT_EQ(f.view->computePowderRadius(83, 44), 5);
    EXPECT_EQ(f.view->computePowderRadius(80, 47), 7);
    EXPECT_NEAR(f.view->distance(180, 40), 100 * pixelSize, 1e-12);
    EXPECT_NEAR(f.view->distance(83, 44), 5 * pixelSize, 1e-12);
    EXPECT_NEAR(f.view->resolution(180, 40), handResolution(100, 0), 1e-9);
    EXPECT_NEAR(f.view->resolution(3, 97), handResolution(-77, 57), 1e-9);
    EXPECT_TRUE(std::isinf(f.view->resolution(80, 40)));
    // The farthest corner gives the smallest resolution of the image.
    const double corner = f.view->resolution(199, 99);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{199, 0}, std::pair{0, 99}, std::pair{100, 50}})
        EXPECT_GT(f.view->resolution(x, y), corner);

    // Rings at a quarter, a half and three quarters of the farthest corner,
    // moved to resolutions of few digits (17.36, 8.71, 5.84 -> 17, 8.7, 5.8),
    // each drawn at the radius of its short resolution.
    double cx = 0, cy = 0;
    std::vector<double> radii;
    std::vector<QString> labels;
    f.view->recommendResolutionRadius(3, cx, cy, radii, labels);
    EXPECT_EQ(cx, 80);
    EXPECT_EQ(cy, 40);
    const QString angstrom(QChar(0x212B));
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0], "17" + angstrom);
    EXPECT_EQ(labels[1], "8.7" + angstrom);
    EXPECT_EQ(labels[2], "5.8" + angstrom);
    ASSERT_EQ(radii.size(), 3u);
    const double shortValues[] = {17, 8.7, 5.8};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(handResolution(radii[std::size_t(i)], 0), shortValues[i], 1e-9) << i;
    EXPECT_NEAR(radii[1], 67.16025, 1e-3);

    f.view->recommendResolutionRadius(1, cx, cy, radii, labels);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0], "9" + angstrom);
    cx = cy = -5;
    f.view->recommendResolutionRadius(0, cx, cy, radii, labels);
    EXPECT_TRUE(radii.empty());
    EXPECT_TRUE(labels.empty());
    EXPECT_EQ(cx, 80);

    // A centred circle on the header's beam centre leaves the header alone.
    QSignalSpy headerChanged(f.view, &OstrelService::headerChangedSignal);
    StatisticsData ring;
    ring.defined = ring.regionDrawn = true;
    ring.selection = StatisticsData::CentredCircle;
    ring.innerRadius = 0;
    ring.outerRadius = 10;
    ring.powderX = 80;
    ring.powderY = 40;
    f.view->setStatisticsData(ring);
    EXPECT_EQ(headerChanged.count(), 0);
    // Another centre becomes the beam centre of the series.
    ring.powderX = 90.5;
    f.view->setStatisticsData(ring);
    EXPECT_EQ(headerChanged.count(), 1);
    f.view->beamCentre(bx, by);
    EXPECT_EQ(bx, 90.5);
    EXPECT_EQ(f.view->globalHeader().beam_center_x().value_or(0), 90.5f);
}

TEST(ViewGeometry, MissingValuesGiveNoAnswer) {
    ViewFixture f;
    double bx = 0, by = 0;
    f.view->beamCentre(bx, by);
    EXPECT_TRUE(std::isnan(bx));
    EXPECT_EQ(f.view->intensityString(0, 0), "");

    // Only beam_center_y: no centre at all.
    YImage partial = rampImage(50, 40);
    partial.optionalData().set_beam_center_y(10.0f);
    ASSERT_TRUE(takeAndWait(f.view, partial));
    f.view->beamCentre(bx, by);
    EXPECT_TRUE(std::isnan(bx) && std::isnan(by));
    EXPECT_FALSE(f.view->powderPlotDefined());
    EXPECT_EQ(f.view->computePowderRadius(3, 4), -1);
    EXPECT_EQ(f.view->distance(3, 4), -1);
    EXPECT_EQ(f.view->resolution(3, 4), -1);

    // Beam centre without pixel size: a powder radius, no distance.
    YImage centreOnly = rampImage(50, 40);
    centreOnly.optionalData().set_beam_center_x(0.0f);
    centreOnly.optionalData().set_beam_center_y(0.0f);
    ASSERT_TRUE(takeAndWait(f.view, centreOnly));
    EXPECT_TRUE(f.view->powderPlotDefined());
    EXPECT_FALSE(f.view->distanceDefined());
    EXPECT_EQ(f.view->computePowderRadius(30, 40), 50);
    EXPECT_EQ(f.view->distance(30, 40), -1);
    std::vector<double> radii{1};
    std::vector<QString> labels{"x"};
    f.view->recommendResolutionRadius(3, bx, by, radii, labels);
    EXPECT_TRUE(radii.empty() && labels.empty());
}

TEST(ViewGeometry, IntensityTexts) {
    ViewFixture f;
    YImage integers = rampImage(30, 20, 1234000);
    ASSERT_TRUE(takeAndWait(f.view, integers));
    EXPECT_EQ(f.view->intensityString(5, 2), "1236005");
    EXPECT_EQ(f.view->intensityString(30, 0), "0");
    EXPECT_EQ(f.view->intensityString(-1, 3), "0");

    YImage floats(30, 20, 1.0e6f);
    reinterpret_cast<float*>(floats.data())[1] = 0.1234567f;
    ASSERT_TRUE(takeAndWait(f.view, floats));
    EXPECT_EQ(f.view->intensityString(0, 0), "1e+06");
    EXPECT_EQ(f.view->intensityString(1, 0), "0.123457");
    EXPECT_EQ(f.view->intensityString(100, 100), "0");

    YImage large(4, 4, halvren::datatypes::UINT, 8);
    for (int i = 0; i < 16; ++i) reinterpret_cast<std::uint64_t*>(large.data())[i] = 18446744073709551615ull;
    ASSERT_TRUE(takeAndWait(f.view, large));
    EXPECT_EQ(f.view->intensityString(1, 1), "18446744073709551615");
    YImage negative(4, 4, std::int16_t(-1234));
    ASSERT_TRUE(takeAndWait(f.view, negative));
    EXPECT_EQ(f.view->intensityString(1, 1), "-1234");
}

int main(int argc, char** argv) { return runTests(argc, argv); }
