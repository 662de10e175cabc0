// The pixel algorithms against the reference table of algo_reference.py
// (numpy, scipy and exact Python arithmetic), over random images of every
// pixel type with masks of every type.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include <halvren/YDispatch.h>
#include <yimage/YIntervalCount.h>
#include <yimage/YRegionData.h>
#include <yimage/YRegionStatistics.h>
#include <yimage/YWindowFilters.h>
#include "algo_support.h"
#include "algo_table.h"

using namespace algotest;
using namespace halvren::imglib;

namespace {

// Calls f(T()) for the element type that t names.
template <class F>
void withType(const TypeInfo& t, F&& f) {
    // The value passed to f only carries a type. Callers name it with decltype(tag), since the
    // element type is known at run time while the algorithms are templates.
    halvren::datatypes::visitElementType(t.type, t.bits, [&]<class T>() { f(T()); });
}

// A value of the table as T.
template <class T>
T asElement(const TypeInfo& t, const std::string& token) {
    // The integer part of a Value is 128 bits wide. Going through long long keeps unsigned 64-bit
    // values, because both steps work modulo 2^64: 2^64 - 1 becomes -1 and then 2^64 - 1 again.
    const Value v = parseValue(t, token);
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(v.f);
    else if constexpr (std::is_same_v<T, bool>)
        return v.i != 0;
    else
        return static_cast<T>(static_cast<long long>(v.i));
}

// The way back from asElement: wraps the result of a typed call so that sameValue and show can
// treat it like a parsed token.
template <class T>
Value valueOf(T v) {
    Value r;
    if constexpr (std::is_floating_point_v<T>) {
        r.isFloat = true;
        r.f = v;
    } else if constexpr (std::is_same_v<T, char>) {
        // Whether plain char is signed depends on the platform. Going through signed char makes
        // the byte 0xFF read as -1 everywhere.
        r.i = static_cast<signed char>(v);
    } else {
        r.i = v;
    }
    return r;
}

// NaN compares unequal to itself, so two NaNs are matched explicitly. Otherwise the comparison is
// exact, without a tolerance.
bool sameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Every pixel of image equals the expected tokens that follow on the line.
void expectPixels(const YHeapImage& image, Line& line) {
    // Both sides are read with the image's own type, so a wrong pixel type can go unnoticed here.
    // Tests whose algorithm creates the image check its type separately.
    const TypeInfo& t = typeInfo(image);
    const std::size_t n = image.empty() ? 0 : image.size();
    for (std::size_t k = 0; k < n; ++k) {
        const Value e = parseValue(t, line.next());
        const Value a = loadValue(t, image.data(), k);
        // A failed ASSERT leaves only this helper. The calling test goes on with its next table
        // line.
        ASSERT_TRUE(sameValue(a, e)) << "pixel " << k << ": " << show(a) << " expected " << show(e);
    }
    // Tokens left over mean that the image has fewer pixels than the reference. An empty image
    // must therefore come with no tokens at all.
    EXPECT_TRUE(line.done());
}

}  // namespace

TEST(AlgoTable, RegionMeanAndVarianceMatchSequentialSums) {
    const auto cases = casesOf("stats");
    // Without this check a missing or renamed table section would pass, because the loop below
    // would run zero times.
    ASSERT_FALSE(cases.empty());
    // Each line is copied because reading consumes its tokens and cases is const.
    for (Line line : cases) {
        SCOPED_TRACE("table line " + std::to_string(line.number()));
        const YHeapImage image = *line.image();
        const auto mask = line.image();
        const auto rect = line.rect();
        // The tokens have to be read in table order. Declarators are evaluated from left to right,
        // whereas the order of function arguments would be unspecified.
        const double lo = line.nextDouble(), hi = line.nextDouble();
        const double mean = line.nextDouble(), variance = line.nextDouble();
        const YRect* r = rect ? &*rect : nullptr;
        const YHeapImage& m = mask ? *mask : noMask;
        // Rounding depends on the order of the additions, so this exact comparison also fixes the
        // order in which the pixels are summed.
        EXPECT_PRED2(sameDouble, regionMean(image, r, m, lo, hi), mean);
        EXPECT_PRED2(sameDouble, regionVariance(image, r, m, lo, hi), variance);
    }
}

TEST(AlgoTable, RegionMedianMatchesNumpyOrder) {
    const auto cases = casesOf("median");
    ASSERT_FALSE(cases.empty());
    for (Line line : cases) {
        SCOPED_TRACE("table line " + std::to_string(line.number()));
        const YHeapImage image = *line.image();
        const auto mask = line.image();
        const auto rect = line.rect();
        const TypeInfo& t = typeInfo(image);
        const Value expected = parseValue(t, line.next());
        // The median is returned in the pixel type itself, so T comes from the image and the
        // expected token is parsed with the same type.
        withType(t, [&](auto tag) {
            using T = decltype(tag);
            const T median = regionMedian<T>(image, rect ? &*rect : nullptr, mask ? *mask : noMask);
            EXPECT_TRUE(sameValue(valueOf(median), expected))
                << show(valueOf(median)) << " expected " << show(expected);
        });
    }
}

TEST(AlgoTable, WindowFiltersMatchScipyOnClippedWindows) {
    const auto cases = casesOf("filter");
    ASSERT_FALSE(cases.empty());
    for (Line line : cases) {
        SCOPED_TRACE("table line " + std::to_string(line.number()));
        const std::string kind = line.next();
        const int m = int(line.nextInt()), n = int(line.nextInt());
        const YHeapImage image = *line.image();
        const auto mask = line.image();
        const YHeapImage* mp = mask ? &*mask : nullptr;
        // Any kind other than mean or variance runs the median, so a misspelt kind in the table
        // would show up as wrong pixels and not as an unknown name.
        const YHeapImage out = kind == "mean"       ? filterMean(image, m, n, mp)
                               : kind == "variance" ? filterVariance(image, m, n, mp)
                                                    : filterMedian(image, m, n, mp);
        const TypeInfo& t = typeInfo(image);
        // The loop below reads out with the type of the input image and up to the size of out, so
        // type, width in bits and size must agree before any pixel is loaded.
        ASSERT_EQ(out.type(), image.type());
        ASSERT_EQ(out.typeBits(), image.typeBits());
        ASSERT_EQ(out.size(), image.size());
        for (std::size_t k = 0; k < out.size(); ++k) {
            const std::string token = line.next();
            const Value got = loadValue(t, out.data(), k);
            const double e = std::strtod(token.c_str(), nullptr);
            if (t.isFloat) {
                if (kind == "median") {
                    EXPECT_PRED2(sameDouble, got.f, e) << "pixel " << k;
                } else {
                    // The tolerance is relative above 1 and absolute below it. For 32-bit pixels
                    // an expected 500 allows 1e-3, while an expected 0.01 still allows 2e-6.
                    const double tol = (t.bits == 32 ? 2e-6 : 1e-11) * std::max(1.0, std::fabs(e));
                    EXPECT_NEAR(got.f, e, tol) << "pixel " << k;
                }
            } else if (std::string(t.name) == "bool") {
                EXPECT_EQ(got.i, __int128(std::atoi(token.c_str()))) << "pixel " << k;
            } else {
                // The table holds the untruncated result even for integer images. The filters cut
                // towards zero, so 2.7 is expected as 2 and -2.7 as -2.
                const __int128 want = static_cast<__int128>(std::trunc(e));
                if (kind == "variance") {
                    // numpy sums in another order: the last bits of a double
                    // variance, and so a truncation right at a whole number,
                    // may differ.
                    const double slack = std::max(1.0, 1e-12 * e);
                    EXPECT_LE(double(got.i > want ? got.i - want : want - got.i), slack) << "pixel " << k;
                } else {
                    EXPECT_EQ(show(got), show(Value{false, want, 0.0})) << "pixel " << k;
                }
            }
        }
    }
}

TEST(AlgoTable, IntervalCountsMatchExactComparisons) {
    const auto cases = casesOf("count");
    ASSERT_FALSE(cases.empty());
    for (Line line : cases) {
        SCOPED_TRACE("table line " + std::to_string(line.number()));
        // The limits have a type of their own, which need not be that of the image. T below is the
        // limit type, and the image brings its pixel type along at run time.
        const TypeInfo& lt = typeInfo(line.next());
        const std::string lo = line.next(), hi = line.next();
        const YHeapImage image = *line.image();
        const auto mask = line.image();
        const auto rect = line.rect();
        const int below = int(line.nextInt()), inside = int(line.nextInt()), above = int(line.nextInt());
        withType(lt, [&](auto tag) {
            using T = decltype(tag);
            const auto counts = countInInterval<T>(image, asElement<T>(lt, lo), asElement<T>(lt, hi),
                                                   rect ? &*rect : nullptr, mask ? &*mask : nullptr);
            EXPECT_EQ(counts, std::make_tuple(below, inside, above));
            // The limits in the other order give the same counts.
            EXPECT_EQ(countInInterval<T>(image, asElement<T>(lt, hi), asElement<T>(lt, lo),
                                         rect ? &*rect : nullptr, mask ? &*mask : nullptr),
                      counts);
        });
    }
}

TEST(AlgoTable, FillMatchesConversionRules) {
    const auto cases = casesOf("fill");
    ASSERT_FALSE(cases.empty());
    for (Line line : cases) {
        SCOPED_TRACE("table line " + std::to_string(line.number()));
        const TypeInfo& vt = typeInfo(line.next());
        const std::string value = line.next();
        YHeapImage image = *line.image();
        const auto mask = line.image();
        const auto rect = line.rect();
        withType(vt, [&](auto tag) {
            using T = decltype(tag);
            fillRegion<T>(image, asElement<T>(vt, value), rect ? &*rect : nullptr, mask ? &*mask : nullptr);
        });
        // The whole image is compared, so pixels outside the rectangle or under the mask are
        // checked for having kept their values.
        expectPixels(image, line);
    }
}

TEST(AlgoTable, SlicesMatchNumpySlicing) {
    const auto cases = casesOf("slice");
    ASSERT_FALSE(cases.empty());
    for (Line line : cases) {
        SCOPED_TRACE("table line " + std::to_string(line.number()));
        const YHeapImage image = *line.image();
        int p[6];
        // The six numbers go to extractSlice in table order. p[2] and p[5] are also the extents of
        // the result, first and second axis.
        for (int& v : p) v = int(line.nextInt());
        const YHeapImage out = extractSlice(image, p[0], p[1], p[2], p[3], p[4], p[5]);
        EXPECT_EQ(out.type(), image.type());
        // If either extent is zero, the result has no shape at all, not a shape containing a zero.
        if (p[2] * p[5] == 0) {
            EXPECT_TRUE(out.empty());
            EXPECT_TRUE(out.shape().empty());
        } else {
            ASSERT_EQ(out.shape().size(), 2u);
            EXPECT_EQ(int(out.shape()[0]), p[2]);
            EXPECT_EQ(int(out.shape()[1]), p[5]);
        }
        expectPixels(out, line);
    }
}

TEST(AlgoTable, SliceFillMatchesNumpyAssignment) {
    const auto cases = casesOf("slicefill");
    ASSERT_FALSE(cases.empty());
    for (Line line : cases) {
        SCOPED_TRACE("table line " + std::to_string(line.number()));
        YHeapImage target = *line.image();
        const YHeapImage source = *line.image();
        int p[4];
        for (int& v : p) v = int(line.nextInt());
        // The slice is written into target in place. Comparing all of target also covers the
        // pixels beside the slice.
        fillSlice(target, source, p[0], p[1], p[2], p[3]);
        expectPixels(target, line);
    }
}

TEST(AlgoTable, ExtractMatchesNumpyCut) {
    const auto cases = casesOf("extract");
    ASSERT_FALSE(cases.empty());
    for (Line line : cases) {
        SCOPED_TRACE("table line " + std::to_string(line.number()));
        const YHeapImage image = *line.image();
        const auto rect = line.rect();
        // w and h are the expected extents of the cut. They are not passed on: extractRegion has
        // to derive them from the rectangle and the image.
        const int w = int(line.nextInt()), h = int(line.nextInt());
        const YHeapImage out = extractRegion(image, rect ? &*rect : nullptr);
        EXPECT_EQ(out.type(), image.type());
        EXPECT_EQ(out.typeBits(), image.typeBits());
        if (w * h == 0) {
            EXPECT_TRUE(out.empty());
            EXPECT_TRUE(out.shape().empty());
        } else {
            ASSERT_EQ(out.shape().size(), 2u);
            EXPECT_EQ(int(out.shape()[0]), w);
            EXPECT_EQ(int(out.shape()[1]), h);
        }
        expectPixels(out, line);
    }
}
