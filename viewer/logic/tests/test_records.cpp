// The value records of a view: constructors, zoom clamping and the equality
// rule (NaN equals NaN and differs from every number).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "records/ViewData.h"

using namespace ostrel;

namespace {
// IEEE comparison makes NaN unequal to itself, so tests that expect two records holding it to be
// equal pass only if the record's own operator== treats NaN specially.
const double NaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(Records, ViewportZoomClampedAndPowerOfTwo) {
    struct Case {
        int power, stored;
        double zoom;
    };
    for (const Case& c :
         {Case{9, 6, 64}, Case{-5, -2, 0.25}, Case{0, 0, 1}, Case{3, 3, 8}, Case{-1, -1, 0.5}}) {
        // The constructor limits the power to -2..6, and zoom() is two to the stored power. So 9
        // is stored as 6 and gives 64, while -5 is stored as -2 and gives 0.25; 3 lies inside the
        // range and is kept.
        const ViewportData v(1, 2, c.power, 0, 0);
        EXPECT_TRUE(v.defined);
        EXPECT_EQ(v.zoomPower, c.stored) << c.power;
        EXPECT_EQ(v.zoom(), c.zoom) << c.power;
    }
    ViewportData v;
    // The setter applies the same upper limit as the constructor but leaves the record undefined.
    v.setZoomPower(100);
    EXPECT_EQ(v.zoomPower, 6);
    EXPECT_FALSE(v.defined);
    v.zoomPower = 7;  // set directly: outside the range zoom() knows
    EXPECT_EQ(v.zoom(), 0);
}

TEST(Records, ContrastDefaultsAndLogForeground) {
    const ContrastData a, b;
    EXPECT_FALSE(a.defined);
    // Both levels start at the same tiny positive number rather than 0, and the comparison is
    // exact.
    EXPECT_EQ(a.foreground, 2.2250738585072014e-308);
    EXPECT_EQ(a.background, 2.2250738585072014e-308);
    EXPECT_EQ(a, b);
    // The foreground is scaled by 10000 here: 2.5 becomes 25000.
    EXPECT_EQ(ContrastData(2.5, 0, nullptr, false).logForeground(), 25000);
    EXPECT_TRUE(ContrastData(2.5, 0, nullptr, false).defined);
    EXPECT_NE(ContrastData(1, 0, nullptr, true), ContrastData(1, 0, nullptr, false));
    // The table by identity.
    int t1 = 0, t2 = 0;
    // The addresses of two ints stand for two tables. The pointers must never be dereferenced, so
    // equality may compare the addresses but not the tables' contents.
    const auto* table1 = reinterpret_cast<const halvren::imglib::YColorTable*>(&t1);
    const auto* table2 = reinterpret_cast<const halvren::imglib::YColorTable*>(&t2);
    EXPECT_NE(ContrastData(1, 0, table1, true), ContrastData(1, 0, table2, true));
    EXPECT_EQ(ContrastData(1, 0, table1, true), ContrastData(1, 0, table1, true));
}

TEST(Records, StatisticsEqualityAndCentredCircle) {
    const StatisticsData plain;
    EXPECT_FALSE(plain.defined);
    EXPECT_TRUE(std::isnan(plain.powderX) && std::isnan(plain.powderY));
    EXPECT_TRUE(plain.centredCircleDefined());
    StatisticsData inner;
    // A negative inner radius is enough to make the centred circle undefined, although the
    // untouched defaults count as defined.
    inner.innerRadius = -1;
    EXPECT_FALSE(inner.centredCircleDefined());

    // Every field takes part; NaN equals NaN and differs from any number.
    using Edit = std::function<void(StatisticsData&)>;
    struct Case {
        const char* what;
        Edit edit;
        bool equal;
    };
    // Each edit changes a single field of a default record, so an unequal result can come from
    // that field alone. The sign of a NaN or of a zero must not matter, which rules out a bytewise
    // comparison. A new field of the record needs a row here.
    const Case cases[] = {
        {"nothing", [](StatisticsData&) {}, true},
        {"powderX 3.5", [](StatisticsData& s) { s.powderX = 3.5; }, false},
        {"powderY 0", [](StatisticsData& s) { s.powderY = 0; }, false},
        {"powderX NaN again", [](StatisticsData& s) { s.powderX = -NaN; }, true},
        {"selection 2", [](StatisticsData& s) { s.selection = StatisticsData::Box; }, false},
        {"defined", [](StatisticsData& s) { s.defined = true; }, false},
        {"beginX", [](StatisticsData& s) { s.beginX = 1; }, false},
        {"beginY", [](StatisticsData& s) { s.beginY = 1; }, false},
        {"endX", [](StatisticsData& s) { s.endX = 1; }, false},
        {"endY", [](StatisticsData& s) { s.endY = 1; }, false},
        {"circleX", [](StatisticsData& s) { s.circleX = 1; }, false},
        {"circleY", [](StatisticsData& s) { s.circleY = 1; }, false},
        {"radius", [](StatisticsData& s) { s.radius = 1; }, false},
        {"innerRadius", [](StatisticsData& s) { s.innerRadius = 1; }, false},
        {"outerRadius", [](StatisticsData& s) { s.outerRadius = 1; }, false},
        {"circleTheta", [](StatisticsData& s) { s.circleTheta = 0.5; }, false},
        {"circleTheta -0", [](StatisticsData& s) { s.circleTheta = -0.0; }, true},
        {"regionDrawn", [](StatisticsData& s) { s.regionDrawn = true; }, false},
    };
    for (const Case& c : cases) {
        StatisticsData other;
        c.edit(other);
        // Both operators and both operand orders are checked, since a NaN rule that tests only one
        // side would be asymmetric.
        EXPECT_EQ(plain == other, c.equal) << c.what;
        EXPECT_EQ(plain != other, !c.equal) << c.what;
        EXPECT_EQ(other == plain, c.equal) << c.what;
    }
    // Both set: compared as numbers.
    StatisticsData a, b;
    a.powderX = b.powderX = 3.5;
    EXPECT_EQ(a, b);
    b.powderX = 3.25;
    EXPECT_NE(a, b);
}

TEST(Records, ViewportFloatsFollowTheNaNRule) {
    ViewportData a(0, 0, 0, NaN, 1), b(0, 0, 0, NaN, 1);
    EXPECT_EQ(a, b);
    b.elevation = 0;
    EXPECT_NE(a, b);
    // Copying restores equality, so the next difference comes from offsetY alone.
    b = a;
    b.offsetY = NaN;
    EXPECT_NE(a, b);
    EXPECT_NE(ViewportData(), ViewportData(0, 0, 0, 0, 0));  // defined differs
}

TEST(Records, PeakDataComparesSetAndCount) {
    PeakData a, b;
    EXPECT_EQ(a, b);
    a.highlighted = {1, 3};
    // The two sets have the same size but differ in one element, so comparing sizes would not be
    // enough. Insertion order does not count: {3, 1} equals {1, 3}.
    b.highlighted = {1, 4};
    EXPECT_NE(a, b);
    b.highlighted = {3, 1};
    EXPECT_EQ(a, b);
    // The sets are equal at this point, so only the count can make the records differ.
    b.peaks = 5;
    EXPECT_NE(a, b);
    PeakData copy = a;
    copy.highlighted.insert(7);
    EXPECT_EQ(a.highlighted.size(), 2u);  // the copy is independent
}
