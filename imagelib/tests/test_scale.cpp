/*
 * Checks the rounding to int, three functions that choose axis limits and a step for a range of
 * data, and the version text. Known ranges are compared with exact results through runScale, which
 * picks the function by number. A sweep then checks properties instead of values: the limits cover
 * the data and the second function yields exactly n steps. Degenerate input must still return.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include <yimage/YScale.h>
#include <yimage/YVersion.h>

using namespace halvren::imglib;

TEST(Scale, Round) {
    // Halves round away from zero, values beyond int are clamped to its limits, and NaN gives 0.
    EXPECT_EQ(halvren::imglib::round(2.5), 3);
    EXPECT_EQ(halvren::imglib::round(-2.5), -3);
    EXPECT_EQ(halvren::imglib::round(-0.4), 0);
    EXPECT_EQ(halvren::imglib::round(1.49), 1);
    EXPECT_EQ(halvren::imglib::round(1e300), INT_MAX);
    EXPECT_EQ(halvren::imglib::round(-1e300), INT_MIN);
    EXPECT_EQ(halvren::imglib::round(std::nan("")), 0);
}

namespace {
struct ScaleCase {
    int fn;
    double xmin, xmax;
    int n;
    double lo, hi, dist;
};
void runScale(int fn, double xmin, double xmax, int n, double& lo, double& hi, double& dist) {
    if (fn == 1) scale_463_1(xmin, xmax, n, lo, hi, dist);
    if (fn == 2) scale_463_2(xmin, xmax, n, lo, hi, dist);
    if (fn == 3) scale_463_3(xmin, xmax, n, lo, hi, dist);
}
}  // namespace

TEST(Scale, KnownScales) {
    const ScaleCase cases[] = {
        {1, 0, 10, 10, 0, 10, 1},
        {1, -3.2, 17.9, 5, -5, 20, 5},
        {1, 0, 100, 5, 0, 100, 20},
        {2, 0, 10, 10, 0, 10, 1},
        {2, 0, 7, 5, 0, 10, 2},
        {2, 1, 1000, 3, 0, 1500, 500},
        {2, 12, 87, 4, -50, 150, 50},
        {3, 1, 1000, 3, 1, 1000, 10},
        {3, 2, 7000, 7, 0.1, 1000000, 10},
        // ends on the grid up to 1e-12 of a step: not widened by a step
        {1, 0, 10 - 1e-13, 10, 0, 10, 1},
        {1, 1e-13 - 1, 10, 11, -1, 10, 1},
    };
    for (const ScaleCase& c : cases) {
        double lo, hi, dist;
        runScale(c.fn, c.xmin, c.xmax, c.n, lo, hi, dist);
        // The tolerance scales with the upper limit, which is nonzero in each case.
        EXPECT_NEAR(lo, c.lo, 1e-9 * std::fabs(c.hi)) << c.fn << " " << c.xmin << " " << c.xmax;
        EXPECT_NEAR(hi, c.hi, 1e-9 * std::fabs(c.hi)) << c.fn << " " << c.xmin << " " << c.xmax;
        EXPECT_NEAR(dist, c.dist, 1e-9 * c.dist) << c.fn << " " << c.xmin << " " << c.xmax;
    }
}

TEST(Scale, ExactCountAndCoverOverManyRanges) {
    for (int n = 2; n <= 14; ++n) {
        for (double xmin : {-1234.5, -1.0, 0.0, 0.001, 3.0, 77.7}) {
            for (double width : {1e-3, 0.7, 9.0, 123.0, 5e6}) {
                double lo, hi, dist;
                scale_463_2(xmin, xmin + width, n, lo, hi, dist);
                EXPECT_LE(lo, xmin);
                EXPECT_GE(hi, xmin + width);
                // Function 2 must hit the count exactly: 12 to 87 with n = 4 becomes -50 to 150 in
                // steps of 50.
                EXPECT_NEAR((hi - lo) / dist, n, 1e-6) << n << " " << xmin << " " << width;
                // The logarithmic scale needs a positive lower end. Its limits get a tiny relative
                // slack for rounding.
                if (xmin > 0) {
                    scale_463_3(xmin, xmin + width, n, lo, hi, dist);
                    EXPECT_LE(lo, xmin * (1 + 1e-12));
                    EXPECT_GE(hi, (xmin + width) * (1 - 1e-12));
                    EXPECT_GT(dist, 1);
                }
            }
        }
    }
}

TEST(Scale, InputsOutsideTheContractStayDefined) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double args[][2] = {{5, 5}, {10, 1}, {0, 0}, {nan, 1}, {0, inf}, {-5, -1}, {1e-300, 1e300}};
    for (int fn = 1; fn <= 3; ++fn) {
        for (const auto& a : args) {
            for (int n : {-3, 0, 1, 2, INT_MAX}) {
                double lo = 0, hi = 0, dist = 0;
                runScale(fn, a[0], a[1], n, lo, hi, dist);  // returns, never fails
                // A positive step is promised only for finite ends, and for function 3 only with a
                // positive lower end. Reversed or equal ends and any n are included.
                if (std::isfinite(a[0]) && std::isfinite(a[1]) && !(fn == 3 && a[0] <= 0)) {
                    EXPECT_TRUE(dist > 0) << fn << " " << a[0] << " " << a[1] << " " << n;
                }
            }
        }
    }
}

TEST(Version, Text) {
    EXPECT_EQ(version(), std::to_string(versionMajor()) + "." + std::to_string(versionMinor()) + "." +
                             std::to_string(versionPatch()));
}
