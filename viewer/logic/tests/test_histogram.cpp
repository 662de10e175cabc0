// The integrated histogram: worked cases of the window and the tails, the
// dispatch errors, and queries on random frames of every element type against
// a numpy model of the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <halvren/YDataTypes.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

#include "PythonOracle.h"
#include "RoiTestImages.h"
#include "statistics/IntegratedHistogram.h"

namespace {

using halvren::imglib::YImage;
using ostrel::IntegratedHistogram;
using ostrel::test::imageOf;
using ostrel::test::row;
namespace dt = halvren::datatypes;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// A mask value of 0 leaves its pixel counted, so this mask lets the whole image through. The
// caller gives as many mask pixels as the image has, since a mismatch is refused with an
// exception.
YImage openMask(int w, int h = 1) {
    return imageOf<unsigned int>(w, h, [](int, int) { return 0; });
}

// expected is the number of counted pixels whose value is at most x, so within one list ordered by
// x it can only stay or grow.
struct Query {
    double x;
    int expected;
};

// A mismatch does not end the test: the remaining queries are still checked, and what tells which
// computation a failure belongs to.
void expectQueries(const IntegratedHistogram& h, const std::vector<Query>& queries, const std::string& what) {
    for (const Query& q : queries) EXPECT_EQ(h.value(q.x), q.expected) << what << ": value(" << q.x << ")";
}

// UINT 32 has 4000 bins of width 1, half of them on each side of the centre. The four pixels sit
// on either side of both edges, so an edge that is off by one moves a pixel between a tail and a
// bin and changes a count.
TEST(IntegratedHistogram, WindowAndTailsOfUnsigned32) {
    // centre 2500.5: lower 500.5, upper 4500.5; 500 below, 501 in bin 0, 4500
    // in the last bin, 4501 above.
    IntegratedHistogram h;
    h.compute(row<unsigned int>({4501, 500, 4500, 501}), openMask(4), 2500.5);
    // On an integer image a query is floored first: 500.9 answers as 500 and 4500.5 as 4500, so
    // neither reaches the next pixel. 1e300 and infinity lie past the type and are taken as its
    // largest value, which counts everything.
    expectQueries(h,
                  {{-1, 0},
                   {499.9, 0},
                   {500, 1},
                   {500.9, 1},
                   {501, 2},
                   {4499, 2},
                   {4500, 3},
                   {4500.5, 3},
                   {4501, 4},
                   {1e300, 4},
                   {Inf, 4}},
                  "centre 2500.5");
    // centre 1000: the window starts at 0 (clamped) and ends at 3000.
    h.compute(row<unsigned int>({2999, 3000, 0}), openMask(3), 1000);
    // The upper edge is exclusive: 2999 falls into the last bin and 3000 is already in the upper
    // tail. 2999.99 floors to 2999 and so does not count 3000.
    expectQueries(h, {{0, 1}, {2998, 1}, {2999, 2}, {2999.99, 2}, {3000, 3}}, "centre 1000");
}

TEST(IntegratedHistogram, WindowOfNotANumberCentre) {
    // The window is the whole range: past binCount - 1 values share the last bin.
    IntegratedHistogram h;
    // Two-byte types have 2000 bins, the last being bin 1999. With no usable centre both edges
    // fall back to the limits of the type, which makes the window 0 up to but not including 65535,
    // so the pixel 65535 is in the upper tail.
    h.compute(row<unsigned short>({0, 1998, 1999, 30000, 65534, 65535}), openMask(6), NaN);
    // Bins are counted whole. The pixels 1999, 30000 and 65534 share bin 1999, so a query of 1999
    // already answers 2 + 3 = 5, although two of those values are larger than the query.
    expectQueries(h, {{0, 1}, {1997, 1}, {1998, 2}, {1999, 5}, {65534, 5}, {65535, 6}}, "UINT16");
    h.compute(row<float>({-3e38, 0, 3e38}), openMask(3), NaN);
    // The whole float range is the window, and every finite value lies more
    // than binCount bins above its lower edge: all share the last bin.
    EXPECT_EQ(h.value(-3.5e38), 0);  // below the float range: -infinity
    // This query lies just above the lowest float, inside the window, and lands in the last bin
    // itself. That bin is counted whole, so even the pixel 3e38 is included.
    EXPECT_EQ(h.value(-3.4e38), 3);
    EXPECT_EQ(h.value(3.5e38), 3);  // beyond the float range: +infinity
}

TEST(IntegratedHistogram, FloatWindowAroundCentreTimesWidth) {
    // centre 100: the bins cover about -0.0499 to 0.0501.
    IntegratedHistogram h;
    // The edges are (100 - 50000) and (100 + 50000) times the width 1e-6. That puts -0.06 in the
    // lower tail, 0 in a bin, and 1 and 100 in the upper tail.
    h.compute(row<float>({-0.06, 0.0, 1.0, 100.0}), openMask(4), 100);
    expectQueries(h, {{-0.07, 0}, {-0.06, 1}, {-0.01, 1}, {0.0, 2}, {0.05, 2}, {1, 3}, {99, 3}, {100, 4}},
                  "float");
    // A query is converted to the nearest float first.
    h.compute(row<float>({0.1}), openMask(1), 0);
    // The pixel 0.1f is slightly larger than the double 0.1. Compared as doubles the pixel would
    // lie above the query and the answer would be 0; after the conversion both are the same float.
    EXPECT_EQ(h.value(0.1), 1);
    h.compute(row<double>({-1e-4, 0.0, 2e-5, 1}), openMask(4), 0);
    // Doubles use the width 1e-9, so for centre 0 the window reaches only from -5e-5 to 5e-5. Thus
    // 0 and 2e-5 are in bins, while -1e-4 and 1 are in the tails.
    expectQueries(h, {{-2e-4, 0}, {-1e-4, 1}, {0, 2}, {3e-5, 3}, {0.5, 3}, {1, 4}}, "double");
}

// Four of the eleven pixels are NaN, of either sign, and seven are numbers. NaN orders above
// everything, infinity included: a query of infinity answers 7, and only a query of NaN answers
// 11.
TEST(IntegratedHistogram, NotANumberPixelsAreCountedOnlyAboveEveryBound) {
    const double values[] = {NaN, 1, -NaN, 2, 1e30, NaN, 3, -Inf, Inf, NaN, 0};
    // The answers must not depend on where the window lies. For floats the centre 0 puts the pixel
    // 0 in the bins, while 2e6 moves the window to about 1.95 to 2.05, which holds the pixel 2 and
    // leaves 0 in the lower tail.
    for (const double centre : {0.0, 2e6}) {
        for (const dt::Type t : {dt::FLOAT}) {
            for (const std::uint32_t bits : {32u, 64u}) {
                IntegratedHistogram h;
                const YImage image =
                    ostrel::test::imageOf(t, bits, 11, 1, [&](int x, int) { return values[x]; });
                h.compute(image, openMask(11), centre);
                const std::string what = "bits " + std::to_string(bits) + " centre " + std::to_string(centre);
                expectQueries(
                    h, {{-Inf, 1}, {-1, 1}, {0, 2}, {1, 3}, {2.5, 4}, {3, 5}, {1e31, 6}, {Inf, 7}, {NaN, 11}},
                    what);
            }
        }
    }
}

TEST(IntegratedHistogram, NarrowTypesAndQueryConversion) {
    IntegratedHistogram h;
    h.compute(row<bool>({1, 0, 1, 1, 0}), openMask(5), 0.6);
    // The window is clamped to 0 up to but not including 1, so true lies in the upper tail. -0.5
    // floors to -1, below the type, and answers 0; 7 is taken as 1 and counts all five.
    expectQueries(h, {{-1, 0}, {-0.5, 0}, {0, 2}, {0.5, 2}, {1, 5}, {7, 5}}, "bool");
    h.compute(row<char>({-128, -5, 0, 127}), openMask(4), -3);
    // -5.5 floors to -6 and so misses the pixel -5. Rounding toward zero would give -5 and count
    // it.
    expectQueries(h, {{-129, 0}, {-128, 1}, {-5.5, 1}, {-5, 2}, {126, 3}, {127, 4}, {200, 4}}, "char");
    h.compute(row<int>({2, -1, 3}), openMask(3), 0);
    // -1.5 is the telling query: floored to -2 it lies below every pixel, whereas truncated to -1
    // it would count the pixel -1.
    expectQueries(h, {{2.7, 2}, {-0.5, 1}, {-1.5, 0}}, "floor");
    h.compute(row<unsigned char>({0, 255, 7}), openMask(3), 100);
    expectQueries(h, {{-0.1, 0}, {0, 1}, {254, 2}, {255, 3}}, "UINT8");
}

// Near the ends of the 64-bit types neighbouring integers collapse to one double: hi and hi - 1
// both become 2^63, lo and lo + 1 both become -2^63. Counting them apart works only while pixels
// and edges are compared as integers.
TEST(IntegratedHistogram, SixtyFourBitEdgesComparedExactly) {
    const long long lo = std::numeric_limits<long long>::lowest();
    const long long hi = std::numeric_limits<long long>::max();
    IntegratedHistogram h;
    YImage image(4, 1, dt::INT, 8);
    const long long v[] = {hi, hi - 1, lo, lo + 1};
    for (int x = 0; x < 4; ++x) image.setPixel<long long>(x, 0, v[x]);
    // Centre 0 leaves all four pixels in the tails. The centre at 2^63 puts hi and hi - 1 into
    // bins, and the one at -2^63 does the same for lo and lo + 1, so one list of answers checks
    // both tails and both ends of the window.
    for (const double centre : {0.0, 9.2233720368547758e18, -9.2233720368547758e18}) {
        h.compute(image, openMask(4), centre);
        // The query -2^63 is exactly lo and must not count lo + 1, hence 1. 9.2233720368547748e18
        // is the double just below 2^63, still under hi - 1, so it answers 2; 2^63 itself is past
        // the type, is taken as hi and answers 4.
        expectQueries(h,
                      {{-Inf, 0},
                       {-9.3e18, 0},
                       {-9.2233720368547758e18, 1},
                       {0, 2},
                       {9.2233720368547748e18, 2},
                       {9.2233720368547758e18, 4},
                       {Inf, 4}},
                      "INT64 centre " + std::to_string(centre));
    }
    YImage u(3, 1, dt::UINT, 8);
    const unsigned long long w[] = {~0ull, ~0ull - 1, 0};
    for (int x = 0; x < 3; ++x) u.setPixel<unsigned long long>(x, 0, w[x]);
    for (const double centre : {0.0, 1.8446744073709552e19}) {
        h.compute(u, openMask(3), centre);
        // The double just below 2^64 is 2048 less than it and therefore under both large pixels,
        // giving 1. 2^64 is taken as the largest value and gives 3, as does NaN, which on an
        // integer image counts everything.
        expectQueries(h, {{-1, 0}, {0, 1}, {1.8446744073709550e19, 1}, {1.8446744073709552e19, 3}, {NaN, 3}},
                      "UINT64 centre " + std::to_string(centre));
    }
}

TEST(IntegratedHistogram, MaskValuesAndEmptyImages) {
    IntegratedHistogram h;
    // A histogram without a computation answers 0 instead of failing, so a caller may query it at
    // once.
    EXPECT_EQ(h.value(5), 0);  // never computed
    const YImage image = row<short>({1, 2, 3, 4, 5, 6, 7});
    // An integer mask masks by the low five bits of its magnitude. 32, -32 and 64 have them clear
    // and leave the pixels 1, 2 and 7 counted; 1, 16, 33 and -1 have at least one set.
    h.compute(image, row<int>({32, -32, 1, 16, 33, -1, 64}), 0);
    expectQueries(h, {{1, 1}, {2, 2}, {6, 2}, {7, 3}}, "integer mask");
    // A floating mask has no bit rule: a number other than zero masks, so 32.0 masks here where
    // the integer 32 did not. NaN, -0.0 and 0 leave their pixels counted, which are 2, 4 and 5.
    h.compute(image, row<double>({32.0, NaN, 0.5, -0.0, 0, 1, 1}), 0);
    expectQueries(h, {{1, 0}, {2, 1}, {4, 2}, {5, 3}, {100, 3}}, "float mask");
    h.compute(image, row<bool>({1, 1, 1, 1, 1, 1, 1}), 4);
    // With nothing counted even the queries of infinity and NaN answer 0, so a caller that divides
    // by the total has to expect zero.
    expectQueries(h, {{-Inf, 0}, {4, 0}, {Inf, 0}, {NaN, 0}}, "all masked");
    h.compute(YImage(), YImage(), 0);
    expectQueries(h, {{-1, 0}, {0, 0}, {Inf, 0}}, "empty");
    // A new computation replaces the tails and their pixel type.
    h.compute(row<double>({0.5, -7}), openMask(2), 0);
    // Both pixels lie outside the window of 5e-5 around 0. 0.49 and 0.5 are told apart only if the
    // tails are now read as doubles and no longer as the short values of the earlier images.
    expectQueries(h, {{-7, 1}, {0.49, 1}, {0.5, 2}}, "recomputed");
}

TEST(IntegratedHistogram, RefusesWhatItCannotRead) {
    IntegratedHistogram h;
    h.compute(row<int>({1, 2}), openMask(2), 0);
    // Returns the text of the exception, because the messages name the type and its size in bits.
    // "no exception" makes a call that was accepted show up as a plain text mismatch.
    auto message = [&](const YImage& image, const YImage& mask) -> std::string {
        try {
            h.compute(image, mask, 0);
        } catch (const halvren::YException& e) {
            return e.what();
        }
        return "no exception";
    };
    // The image type exists, but not with 2 bytes per pixel; the message gives that size as 16
    // bits. The mask has the same 16 pixels, so the pixel counts cannot be the reason for the
    // refusal.
    EXPECT_EQ(message(YImage(4, 4, dt::FLOAT, 2), openMask(16)),
              "Missing implementation for type FLOAT of size 16");
    // The mask has 16 pixels against one in the image, yet the unsupported mask type is what gets
    // reported: the types are settled before the sizes are compared.
    EXPECT_EQ(message(row<int>({1}), YImage(4, 4, dt::BOOL, 4)),
              "Missing implementation for type BOOL of size 32");
    EXPECT_EQ(message(row<int>({1}), YImage(4, 4, dt::Type(9), 1)), "Unknown data type");
    EXPECT_THROW(h.compute(row<int>({1, 2, 3}), openMask(2), 0), halvren::YBadParameterException);
    // The record is untouched by a refused computation.
    EXPECT_EQ(h.value(1), 1);
    EXPECT_EQ(h.value(2), 2);
}

// ---- Random frames against numpy.

// The model: counted pixels (mask rule, NaN kept), the window placed from the
// centre, and for each query the count the histogram answers: exact below
// the window and above it, bins of the window counted whole.
const char* const ORACLE = R"PY(
import sys, math, bisect
import numpy as np
np.seterr(all='ignore')
img_path, dtype, mask_path, mask_dtype, q_path, centres = sys.argv[1:7]
img = np.fromfile(img_path, dtype=np.uint8 if dtype == 'bool' else dtype)
mask = np.fromfile(mask_path, dtype=np.uint8 if mask_dtype == 'bool' else mask_dtype)[:img.size]
queries = np.fromfile(q_path, dtype=np.float64)
if mask_dtype == 'bool':
    masked = mask != 0
elif mask_dtype.startswith('float'):
    masked = (mask != 0) & ~np.isnan(mask)
elif mask_dtype.startswith('uint'):
    masked = (mask & 31) != 0
else:
    masked = (np.abs(mask.astype(np.int64)) & 31) != 0
vals = img[~masked]
floating = dtype.startswith('float')
if dtype == 'bool':
    vals = (vals != 0).astype(np.uint8)
    lowest, highest, bins = 0.0, 1.0, 1000
    ilo, ihi = 0, 1
elif floating:
    info = np.finfo(dtype)
    lowest, highest, bins = float(info.min), float(info.max), 100000
else:
    info = np.iinfo(dtype)
    lowest, highest = float(info.min), float(info.max)  # the clamps, as doubles
    ilo, ihi = int(info.min), int(info.max)
    bins = {1: 1000, 2: 2000, 4: 4000, 8: 8000}[np.dtype(dtype).itemsize]
if dtype == 'float32':
    width, scale = float(np.float32(1e-6)), float(np.float32(1) / np.float32(1e-6))
elif dtype == 'float64':
    width, scale = 1e-9, 1 / 1e-9
else:
    width, scale = 1.0, 1.0
last = bins - 1
nan_count = int(np.isnan(vals).sum()) if floating else 0
numbers = sorted(float(v) for v in vals if not math.isnan(v)) if floating else sorted(int(v) for v in vals.tolist())
total = len(numbers) + nan_count

def conv(x):
    # the query value in the image's type, or None for "below the type"
    if dtype == 'float64':
        return x
    if dtype == 'float32':
        return float(np.float32(x))
    if math.isnan(x):
        return 'nan'
    if math.isinf(x):
        return None if x < 0 else ihi
    f = math.floor(x)
    if f < ilo:
        return None
    return min(f, ihi)

out = []
for c in centres.split(','):
    centre = float(c)
    half = bins // 2
    a = (centre - half) * width
    b = (centre + half) * width
    lower = lowest if (math.isnan(a) or a < lowest) else a
    upper = b if b <= highest else highest
    if floating:
        def bin_of(v):
            p = (v - lower) * scale
            return last if not p < last else int(p)
    else:
        base = math.ceil(lower)
        def bin_of(v):
            return min(v - base, last)
    below = bisect.bisect_left(numbers, lower)
    window = sorted(bin_of(v) for v in numbers if lower <= v < upper)
    for x in queries:
        v = conv(float(x))
        if v is None:
            out.append(0)
        elif v == 'nan' or (floating and math.isnan(v)):
            out.append(total)
        elif v < lower:
            out.append(bisect.bisect_right(numbers, v))
        elif v < upper:
            out.append(below + bisect.bisect_right(window, bin_of(v)))
        else:
            out.append(bisect.bisect_right(numbers, v))
print(' '.join(str(n) for n in out))
)PY";

// A frame of the element type with values around base (mostly), the type's
// edges, zeros and, for the floating types, NaN, infinities and values that
// land in the bins of a centre of 0 or 50000.
YImage randomFrame(const ostrel::test::ElementType& t, int w, int h, std::mt19937_64& rng) {
    // The runtime type and size are turned into the static type T here, so one body serves the
    // whole table of element types. The image is created with the same pair, which keeps
    // setPixel<T> in step with its storage.
    return halvren::datatypes::visitElementType(t.type, t.bits, [&]<class T>() {
        YImage image(w, h, t.type, t.bits / 8);
        std::uniform_int_distribution<int> pick(0, 99);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int k = pick(rng);
                T v{};
                if constexpr (std::is_same_v<T, bool>) {
                    v = k < 40;
                } else if constexpr (std::is_floating_point_v<T>) {
                    // For floats the centre 0 gives bins from -0.05 to 0.05 and the centre 50000
                    // gives 0 to 0.1. The small range covers both and goes past them on either
                    // side, while the wide one feeds the tails.
                    std::uniform_real_distribution<double> small(-0.1, 0.15), wide(-1e4, 1e4);
                    if (k < 50)
                        v = T(small(rng));
                    else if (k < 80)
                        v = T(wide(rng));
                    else if (k < 85)
                        v = std::numeric_limits<T>::quiet_NaN();
                    else if (k < 87)
                        v = std::numeric_limits<T>::infinity();
                    else if (k < 89)
                        v = -std::numeric_limits<T>::infinity();
                    else if (k < 91)
                        v = std::numeric_limits<T>::max();
                    else if (k < 93)
                        v = std::numeric_limits<T>::lowest();
                    else if (k < 96)
                        v = T(-0.0);
                    else
                        v = T(std::round(wide(rng)));
                } else {
                    using L = std::numeric_limits<T>;
                    std::uniform_int_distribution<long long> nearZero(-3000, 3000);
                    std::uniform_int_distribution<unsigned long long> any;
                    if (k < 60) {
                        const long long n = nearZero(rng);
                        // An unsigned type takes the magnitude, so its values stay near zero
                        // rather than becoming huge. In a one-byte type 300 wraps to 44, which is
                        // welcome as one more value.
                        v = (n < 0 && !L::is_signed) ? T(-n) : T(n);  // wraps for the narrow types
                    } else if (k < 70) {
                        v = L::lowest();
                    } else if (k < 80) {
                        // The largest value is the exclusive upper edge of a window clamped to the
                        // type, and the value one below it is the last that can still fall into a
                        // bin. Both are drawn often for that reason.
                        v = L::max();
                    } else if (k < 85) {
                        v = T(L::max() - 1);
                    } else if (k < 90) {
                        v = T(0);
                    } else {
                        v = T(any(rng));
                    }
                }
                image.setPixel<T>(x, y, v);
            }
        return image;
    });
}

// A mask of the element type: mostly open values (0, 32, -32 where it fits),
// some masking ones (1, 2, 16, -1, 33, NaN for the floating types).
YImage randomMask(const ostrel::test::ElementType& t, int w, int h, std::mt19937_64& rng) {
    return halvren::datatypes::visitElementType(t.type, t.bits, [&]<class T>() {
        YImage mask(w, h, t.type, t.bits / 8);
        std::uniform_int_distribution<int> pick(0, 99);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int k = pick(rng);
                T m{};
                if constexpr (std::is_same_v<T, bool>) {
                    m = k < 20;
                } else if constexpr (std::is_floating_point_v<T>) {
                    // Zero and NaN leave a pixel counted, so about 80 of 100 pixels stay open. 32
                    // masks here like 0.5, since a floating mask is tested against zero and not by
                    // its bits.
                    m = k < 70   ? T(0)
                        : k < 80 ? std::numeric_limits<T>::quiet_NaN()
                        : k < 90 ? T(32)
                                 : T(0.5);
                } else {
                    const long long choices[] = {0, 0, 0, 0, 0, 32, -32, 64, 1, 2, 16, -1, 33, -2};
                    const long long c = choices[k % 14];
                    // An unsigned mask cannot hold the negative choices, so they become its
                    // largest value, whose low five bits are all set, and mask the pixel. In a
                    // signed mask -32 stays as it is and leaves the pixel counted.
                    m = (c < 0 && !std::numeric_limits<T>::is_signed) ? T(std::numeric_limits<T>::max())
                                                                      : T(c);
                }
                mask.setPixel<T>(x, y, m);
            }
        return mask;
    });
}

// Builds the queries from the image itself, since errors show at or right beside a pixel's value.
// The fixed ones lie around the limits of the element types, where the conversion of a query
// clamps or overflows.
std::vector<double> queriesFor(const YImage& image) {
    std::vector<double> q = {-Inf,
                             Inf,
                             NaN,
                             0,
                             -0.5,
                             2.7,
                             -129,
                             200,
                             1e300,
                             -1e300,
                             0x1p63,
                             -0x1p63,
                             0x1p64,
                             3.4028234663852886e38,
                             3.4028235677973366e38,
                             3.5e38,
                             -3.5e38,
                             0.05,
                             -0.05,
                             0.1};
    halvren::datatypes::visitElementType(image.type(), image.typeBits(), [&]<class T>() {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const T t = image.pixel<T>(x, y, T{});
                double v = 0;
                if constexpr (std::is_same_v<T, bool>)
                    v = t ? 1 : 0;
                else
                    v = double(t);
                // A NaN pixel has no neighbours to ask about, and NaN is already among the fixed
                // queries. Taking one pixel in three keeps the number of queries sent to numpy
                // moderate.
                if (std::isnan(v) || (x + y) % 3) continue;
                q.push_back(v);
                // On an integer image a half step down floors to the value below and a half step
                // up floors back to the value itself, as long as the pixel is small enough for a
                // double to hold the half.
                q.push_back(v - 0.5);
                q.push_back(v + 0.5);
                if constexpr (std::is_floating_point_v<T>) {
                    // The nearest representable values on both sides catch a comparison that is
                    // strict where it should include equality. They are taken in T, because the
                    // next double would round back to the same float.
                    q.push_back(double(std::nextafter(t, std::numeric_limits<T>::infinity())));
                    q.push_back(double(std::nextafter(t, -std::numeric_limits<T>::infinity())));
                    q.push_back(v + 1e-7);
                }
            }
    });
    return q;
}

TEST(IntegratedHistogram, RandomFramesOfEveryTypeAgainstNumpy) {
    // The fixed seed gives the same frames on each run with the same library. Adding a draw or
    // changing their order changes every frame that follows.
    std::mt19937_64 rng(20261217);
    ostrel::test::PythonOracle oracle;
    const double centres[] = {0.0, 50000.0, NaN, -1e4, 0.0 /* replaced by the mean */};
    int serial = 0;
    for (const ostrel::test::ElementType& t : ostrel::test::kElementTypes) {
        // 5 and 12 share no factor, so twelve steps visit the indexes 0, 5, 10, 3, 8 and so on,
        // each once. Image types are thus paired with varied mask types without running every
        // combination.
        const ostrel::test::ElementType maskType =
            ostrel::test::kElementTypes[std::size_t(serial++ * 5) % 12];
        const YImage image = randomFrame(t, 37, 29, rng);
        const YImage mask = randomMask(maskType, 37, 29, rng);
        const std::vector<double> queries = queriesFor(image);
        const std::string qPath = oracle.write("q.f64", row<double>(queries));

        // The mean of the unmasked numbers, as the whole-image statistics would pass it.
        std::vector<double> cs(std::begin(centres), std::end(centres));
        {
            double s = 0;
            int n = 0;
            halvren::datatypes::visitElementType(t.type, t.bits, [&]<class T>() {
                for (int y = 0; y < 29; ++y)
                    for (int x = 0; x < 37; ++x) {
                        const double v = image.pixel<T>(x, y, T{});
                        // One infinity, NaN or floating extreme would swamp the mean and move the
                        // window away from all ordinary values. Integers pass unfiltered, as even
                        // the largest of 64 bits is about 1.8e19.
                        if (std::isfinite(v) && std::abs(v) < 1e30) {
                            s += v;
                            ++n;
                        }
                    }
            });
            cs.back() = n ? s / n : 0;
        }
        std::ostringstream list;
        // 17 significant digits bring a double back unchanged. With fewer, the model would place
        // its window from a slightly different centre, and values near the edge of a bin would be
        // counted differently.
        list.precision(17);
        for (std::size_t i = 0; i < cs.size(); ++i) list << (i ? "," : "") << cs[i];

        const std::vector<std::string> answer =
            oracle.run(ORACLE, {oracle.write("img", image), ostrel::test::dtypeOf(image),
                                oracle.write("mask", mask), ostrel::test::dtypeOf(mask), qPath, list.str()});
        // The loop below indexes the answers by centre and query, so a short answer has to end the
        // test here.
        ASSERT_EQ(answer.size(), queries.size() * cs.size()) << ostrel::test::dtypeOf(image);
        for (std::size_t c = 0; c < cs.size(); ++c) {
            IntegratedHistogram h;
            h.compute(image, mask, cs[c]);
            int failures = 0;
            for (std::size_t i = 0; i < queries.size() && failures < 5; ++i) {
                const int got = h.value(queries[i]);
                // The model prints all queries of the first centre, then all of the second. With
                // 100 queries the answer to query 7 of centre 2 is word 207.
                const int want = std::stoi(answer[c * queries.size() + i]);
                if (got != want) ++failures;
                EXPECT_EQ(got, want) << ostrel::test::dtypeOf(image) << " mask "
                                     << ostrel::test::dtypeOf(mask) << " centre " << cs[c] << " value("
                                     << queries[i] << ")";
            }
        }
    }
}

// ---- Frames large enough for every path of the computation: tails of many
// runs, the 16-pixel pass of 32-bit pixels under a 32-bit integer mask beside
// the pixel-by-pixel pass (the same mask as UINT 64), against a plain sort of
// the counted values.

enum class Flavour { Mixed, Narrow, Constant, AllMasked };

// The window of an element type around centre, as the computation places it.
template <class T>
std::pair<long double, long double> windowOf(double centre) {
    const double binCount = std::is_floating_point_v<T> ? 100000 : 1000.0 * sizeof(T);
    // The float width is the float nearest 1e-6 widened to double, which is not the double 1e-6.
    // Using the latter would shift the edges slightly and misjudge the values placed right on
    // them.
    const double width = std::is_same_v<T, float> ? double(1e-6f) : std::is_same_v<T, double> ? 1e-9 : 1.0;
    const double lowest = double(std::numeric_limits<T>::lowest());
    const double highest = double(std::numeric_limits<T>::max());
    const double a = (centre - binCount / 2) * width, b = (centre + binCount / 2) * width;
    return {a < lowest ? lowest : a, b <= highest ? b : highest};
}

// Pixel values of a flavour: edge values of the type (signed zeros, NaN of
// both signs, infinities, subnormals, the extremes, the window's edges and
// their neighbours) among random ones of every magnitude.
template <class T>
T flavouredValue(Flavour f, double centre, std::mt19937_64& rng) {
    using L = std::numeric_limits<T>;
    std::uniform_int_distribution<int> pick(0, 99);
    const int k = pick(rng);
    const auto [lo, hi] = windowOf<T>(centre);
    if (f == Flavour::Constant) return T(7);
    if constexpr (std::is_floating_point_v<T>) {
        // The values run from 1024 to 1032 and so differ only in the low bits of the fraction. All
        // lie in the upper tail of the windows used here.
        if (f == Flavour::Narrow) return T(1024) + T(std::uniform_real_distribution<double>(0, 8)(rng));
        T special[] = {T(0.0),
                       T(-0.0),
                       L::quiet_NaN(),
                       -L::quiet_NaN(),
                       L::infinity(),
                       -L::infinity(),
                       L::denorm_min(),
                       -L::denorm_min(),
                       L::min() / 4,
                       -L::min() / 4,
                       L::max(),
                       L::lowest(),
                       T(lo),
                       T(hi),
                       std::nextafter(T(lo), T(0)),
                       std::nextafter(T(hi), L::infinity()),
                       L::min(),
                       T(1)};
        // There are 18 special values for 20 draws, so the last two wrap round and the two signed
        // zeros come up twice as often as the others.
        if (k < 20) return special[std::size_t(k) % std::size(special)];
        if (k < 30) return T(std::uniform_real_distribution<double>(double(lo), double(hi))(rng));
        // A random exponent spreads the values evenly over the powers of two from 2^-30 to 2^30; a
        // uniform draw would give almost nothing but large ones. The parity of k picks the sign.
        const double magnitude = std::exp2(std::uniform_real_distribution<double>(-30, 30)(rng));
        return T(k % 2 ? magnitude : -magnitude);
    } else {
        if (f == Flavour::Narrow) return T(T(100) + T(std::uniform_int_distribution<int>(0, 15)(rng)));
        // The first integer inside the window: 501 for the lower edge 500.5. The special values
        // take it with both its neighbours, so the boundary between lower tail and bin 0 is hit
        // from each side.
        const long long l = std::llround(std::ceil(double(lo)));
        const T special[] = {L::lowest(), L::max(), T(L::max() - 1), T(0), T(l), T(l - 1), T(l + 1)};
        if (k < 20) return special[std::size_t(k) % std::size(special)];
        // Starts 100 below the window and runs across the bins. For unsigned int at 2500.5 that is
        // 401 to 5501, which passes the last bin at 4500 as well; narrow types wrap.
        if (k < 60) return T(std::uniform_int_distribution<long long>(l - 100, l + 5000)(rng));
        return T(std::uniform_int_distribution<unsigned long long>()(rng));
    }
}

// The answer of value(x) from a sorted list of the counted numbers (and the
// count of NaN among them), for x outside the window; nullopt inside it.
template <class T>
std::optional<int> plainAnswer(const std::vector<T>& sorted, int nanCount, double x, double centre) {
    const auto [lo, hi] = windowOf<T>(centre);
    const int total = int(sorted.size()) + nanCount;
    // NaN orders above every number, so the NaN pixels are included only in this answer.
    if (std::isnan(x)) return total;  // on an integer histogram: as the type's largest value
    T v;
    if constexpr (std::is_floating_point_v<T>) {
        v = T(x);
    } else {
        const long double f = std::floor((long double)x);
        // This test must come before the cast to T, which is not defined for a value outside the
        // type. It also takes minus infinity, which floor leaves as it is.
        if (f < (long double)std::numeric_limits<T>::lowest()) return 0;
        v = f > (long double)std::numeric_limits<T>::max() ? std::numeric_limits<T>::max() : T(f);
    }
    // Inside the window the histogram counts the bin of v whole, including values above v, so a
    // sorted list cannot predict its answer. The caller then compares only the two passes.
    if ((long double)v >= lo && (long double)v < hi) return std::nullopt;
    // upper_bound finds the first number greater than v, so its position is the count of numbers
    // at most v. The list must be sorted and free of NaN.
    return int(std::upper_bound(sorted.begin(), sorted.end(), v) - sorted.begin());
}

template <class T>
void checkLargeFrame(Flavour flavour, double centre, std::mt19937_64& rng) {
    constexpr int w = 480, h = 320;
    YImage image(w, h, T{});
    YImage mask32(w, h, 0u);
    YImage mask64(w, h, 0ull);
    std::vector<T> counted;
    int nanCount = 0;
    std::vector<double> queries = {NaN, Inf, -Inf, 0.0, -0.0, 1e300, -1e300};
    // Seven of the eleven values leave a pixel counted. 0xFFFFFFE0 is among them: nearly all its
    // bits are set, but the low five are clear.
    const std::uint32_t maskValues[] = {0, 0, 0, 0, 32, 0xFFFFFFE0u, 64, 1, 16, 33, 0xFFFFFFFFu};
    std::uniform_int_distribution<std::size_t> pickMask(0, std::size(maskValues) - 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const T v = flavouredValue<T>(flavour, centre, rng);
            const std::uint32_t m = flavour == Flavour::AllMasked ? 1u : maskValues[pickMask(rng)];
            image.setPixel<T>(x, y, v);
            mask32.setPixel<unsigned int>(x, y, m);
            mask64.setPixel<unsigned long long>(x, y, m);
            // The same mask rule as the histogram's, repeated here so that the expected counts do
            // not depend on the code under test.
            if (m & 31) continue;
            if constexpr (std::is_floating_point_v<T>)
                if (std::isnan(v)) {
                    // NaN is counted apart, because it compares false with everything and would
                    // break the ordering that sort and upper_bound rely on.
                    ++nanCount;
                    continue;
                }
            counted.push_back(v);
            if ((x + y) % 4) continue;
            queries.push_back(double(v));
            if constexpr (std::is_floating_point_v<T>) {
                queries.push_back(double(std::nextafter(v, std::numeric_limits<T>::infinity())));
                queries.push_back(double(std::nextafter(v, -std::numeric_limits<T>::infinity())));
            } else {
                queries.push_back(double(v) - 1);
                queries.push_back(double(v) + 1);
            }
        }
    std::sort(counted.begin(), counted.end());
    IntegratedHistogram vectorPass, pixelPass;
    vectorPass.compute(image, mask32, centre);
    pixelPass.compute(image, mask64, centre);
    const std::string what = ostrel::test::dtypeOf(image) + " flavour " + std::to_string(int(flavour));
    int failures = 0;
    for (const double x : queries) {
        const int got = vectorPass.value(x);
        // The passes must agree on every query, also on those inside the window, where the sorted
        // list gives no answer.
        EXPECT_EQ(got, pixelPass.value(x)) << what << ": value(" << x << ")";
        if (const std::optional<int> want = plainAnswer(counted, nanCount, x, centre)) {
            EXPECT_EQ(got, *want) << what << ": value(" << x << ")";
            if (got != *want) ++failures;
        }
        // Only mismatches with the sorted list are counted; the sixth ends the loop, so a broken
        // build does not print thousands of lines.
        if (failures > 5) break;
    }
}

TEST(IntegratedHistogram, LargeFramesAgainstAPlainSortAndBothPasses) {
    std::mt19937_64 rng(20261218);
    // The constant 7 lands in a different place by type: in the upper tail for the floating types,
    // in the lower tail for unsigned int and unsigned long long, and in a bin for the others. With
    // everything masked only the seven fixed queries remain, and each answers 0.
    for (const Flavour f : {Flavour::Mixed, Flavour::Narrow, Flavour::Constant, Flavour::AllMasked}) {
        checkLargeFrame<float>(f, 1e6, rng);  // window about 0.95 to 1.05
        checkLargeFrame<double>(f, 1e9, rng);
        checkLargeFrame<unsigned int>(f, 2500.5, rng);
        checkLargeFrame<int>(f, -1000, rng);
        checkLargeFrame<long long>(f, 0, rng);
        checkLargeFrame<unsigned long long>(f, 1e5, rng);
        checkLargeFrame<short>(f, 300, rng);
        checkLargeFrame<unsigned char>(f, 10, rng);
    }
    // A frame of one pixel, which the pass takes pixel by pixel.
    IntegratedHistogram h;
    h.compute(row<float>({-0.0}), imageOf<unsigned int>(1, 1, [](int, int) { return 0; }), 1e6);
    // The query becomes the negative float nearest zero, which is below -0.0, so nothing is
    // counted. The next one, 0.0, must count the pixel because the two zeros are equal; ordering
    // them by their bits would separate them.
    EXPECT_EQ(h.value(-1e-45), 0);
    EXPECT_EQ(h.value(0.0), 1);
    EXPECT_EQ(h.value(NaN), 1);
}

}  // namespace
