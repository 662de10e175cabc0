// The fast paths against the straightforward algorithms they replace: the
// radix selection of the region median against a full sort, the 3 x 3 median
// filter and the row-wise window sums against per-pixel windows. Results must
// be identical, bit for bit, on images with ties, extremes, NaN, -0.0 and
// infinities, with and without masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <yimage/YRegionStatistics.h>
#include <yimage/YWindowFilters.h>
#include "YPixelRules_p.h"

using namespace halvren;
using namespace halvren::imglib;
using datatypes::YStorage;
using image::YHeapImage;

namespace {

// The cast goes through the storage type because a std::vector<bool> has no data() to point at;
// pixels are held as YStorage<T> and handed over under their element type T, which the pointer's
// type tells the image. The vector must hold w * h pixels, row by row, since nothing here checks
// its size.
template <class T>
YHeapImage imageOf(const std::vector<YStorage<T>>& v, unsigned w, unsigned h) {
    return YHeapImage(reinterpret_cast<const T*>(v.data()), w, h);
}

// Random pixels: narrow ranges (ties), the full range, or floats with specials.
template <class T>
std::vector<YStorage<T>> randomPixels(std::mt19937_64& rng, std::size_t n, int kind) {
    using S = YStorage<T>;
    // Every call draws from the caller's generator, so with its fixed seed the images repeat from
    // run to run, and an added or removed draw changes all later images of the same test. For
    // integers, kind 3 takes the same path as kind 1; for bool the kind makes no difference.
    std::vector<S> v(n);
    for (auto& x : v) {
        if constexpr (std::is_floating_point_v<T>) {
            std::normal_distribution<double> d(0, kind == 0 ? 3 : 1e6);
            // Rounding with a deviation of 3 leaves a handful of whole numbers around zero, so
            // windows are full of ties and their sums are exact. The other kinds start from values
            // in the millions with fractions.
            x = kind == 0 ? std::round(d(rng)) : static_cast<T>(d(rng));
            // One draw from 0 to 63 decides the special value, so under kind 2 each of the six
            // turns up about once in 64 pixels. Kind 3 uses the same draw to choose between its
            // two common exponents.
            const int r = int(rng() % 64);
            if (kind == 2 && r == 0) x = std::numeric_limits<T>::quiet_NaN();
            if (kind == 2 && r == 1) x = -0.0;
            if (kind == 2 && r == 2) x = 0.0;
            if (kind == 2 && r == 3) x = std::numeric_limits<T>::infinity();
            if (kind == 2 && r == 4) x = -std::numeric_limits<T>::infinity();
            if (kind == 2 && r == 5) x = std::numeric_limits<T>::max();
            // Positive full mantissas at two exponents 24 apart (the widest
            // span a 5 x 3 window sums exactly in doubles; the sums of a 9 x 7
            // window need a bit more than a double has), and rarely a third
            // exponent further down.
            if (kind == 3) {
                // The mantissa has 24 bits, so exponent -23 gives values in [1, 2) and -47 values
                // with a lowest bit of 2^-47. Fifteen pixels sum to less than 32, which takes 5 +
                // 47 = 52 bits and fits the 53 of a double; 63 pixels reach almost 126 and take 7
                // + 47 = 54. The rare -60 puts bits down to 2^-60 into the window, beyond exact
                // sums at either size.
                const int exponent = rng() % 1024 == 0 ? -60 : r < 32 ? -23 : -47;
                x = static_cast<T>(std::ldexp(double((rng() & 0x7fffff) | 0x800000), exponent));
            }
        } else if constexpr (std::is_same_v<T, bool>) {
            x = static_cast<S>(rng() % 2);
        } else {
            // The bytes of one 64-bit draw are copied into the pixel, so every bit pattern of an
            // integer type can occur, negative values included. Kind 0 makes a draw of its own and
            // keeps to 0 to 6.
            const std::uint64_t bits = rng();
            S full;
            std::memcpy(&full, &bits, sizeof(S));
            x = kind == 0 ? static_cast<S>(rng() % 7) : full;
            if (kind == 2 && rng() % 16 == 0) x = std::numeric_limits<S>::max();
            // Comes after the maximum and may overwrite it, so the minimum is slightly the more
            // frequent of the two. For unsigned types it is 0.
            if (kind == 2 && rng() % 16 == 0) x = std::numeric_limits<S>::min();
        }
    }
    return v;
}

std::vector<std::uint8_t> randomMask(std::mt19937_64& rng, std::size_t n, unsigned percent) {
    std::vector<std::uint8_t> m(n);
    // 1 marks a pixel that is left out. The bytes must be 0 or 1, because the tests hand them over
    // as bool; percent 0 gives a mask that leaves out nothing.
    for (auto& x : m) x = (rng() % 100) < percent ? 1 : 0;
    return m;
}

template <class T>
bool identical(YStorage<T> a, YStorage<T> b) {
    // Compares bytes, not values: -0.0 differs from +0.0, and a NaN equals a NaN with the same
    // bits. Tests that accept either zero or another NaN need a comparison of their own.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The median by a full sort (NaN last), from the selected values.
template <class T>
detail::YMedianValue sortedMedian(std::vector<YStorage<T>> v) {
    // An empty selection has median zero, which region medians need when the rectangle misses the
    // image or the mask covers it.
    const detail::YMedianValue zero{detail::YMedianValue::SIGNED, 0, 0, 0.0L};
    if (v.empty()) return zero;
    // Plain < is no valid order for std::sort once a NaN is among the values, so the comparison
    // must be the median's own. The vector came by value, hence the caller's pixels keep their
    // places.
    std::sort(v.begin(), v.end(), detail::YMedianLess<T>());
    // Five values give k = 2, the middle one; four give k = 2 as well, and the median is then the
    // mean of v[1] and v[2]. The mean and the conversion to a pixel are the library's own rules,
    // so the tests compare which ranks get picked, not how a mean is rounded.
    const std::size_t k = v.size() / 2;
    if (v.size() % 2) return detail::medianValue<T>(v[k]);
    return detail::medianMean<T>(v[k - 1], v[k]);
}

template <class T>
class FastPaths : public ::testing::Test {};
using ElementTypes = ::testing::Types<bool, char, signed char, short, int, long long, unsigned char,
                                      unsigned short, unsigned int, unsigned long long, float, double>;
TYPED_TEST_SUITE(FastPaths, ElementTypes);

TYPED_TEST(FastPaths, RegionMedianEqualsFullSort) {
    using T = TypeParam;
    using S = YStorage<T>;
    std::mt19937_64 rng(42);
    for (int round = 0; round < 24; ++round) {
        const unsigned w = 1 + unsigned(rng() % 90), h = 1 + unsigned(rng() % 70);
        // The kind repeats every three rounds and the empty mask every four, so the 24 rounds
        // bring each kind twice without masked pixels and six times with about 40 percent masked.
        const auto pixels = randomPixels<T>(rng, std::size_t(w) * h, round % 3);
        const auto maskBytes = randomMask(rng, std::size_t(w) * h, round % 4 == 0 ? 0 : 40);
        const YHeapImage image = imageOf<T>(pixels, w, h);
        const YHeapImage mask(reinterpret_cast<const bool*>(maskBytes.data()), w, h);
        // Left and top start at -3 and the size may exceed the image by 3, so rectangles stick out
        // on any side, lie wholly outside or have no width or height.
        const YRect rect(int(rng() % w) - 3, int(rng() % h) - 3, int(rng() % (w + 4)), int(rng() % (h + 4)));
        for (const YRect* r : {static_cast<const YRect*>(nullptr), &rect}) {
            std::vector<S> sel;
            // The expected selection clips the rectangle to the image; right and bottom are
            // exclusive. A rectangle from -3 with width 5 selects columns 0 and 1. When nothing is
            // left, the loops don't run and the zero of sortedMedian is expected.
            const int l = r ? std::max(0, r->left()) : 0, t = r ? std::max(0, r->top()) : 0;
            const int rr = r ? std::min<int>(w, r->right()) : w, b = r ? std::min<int>(h, r->bottom()) : h;
            for (int y = t; y < b; ++y)
                for (int x = l; x < rr; ++x)
                    if (!maskBytes[y * w + x]) sel.push_back(pixels[y * w + x]);
            const S expected = detail::medianToPixel<T>(sortedMedian<T>(sel));
            const T got = regionMedian<T>(image, r, mask);
            S gotStorage;
            // The result comes back as T, while the expected value is in storage form; copying the
            // bytes brings both to one type without a conversion that could change the bits.
            std::memcpy(&gotStorage, &got, sizeof gotStorage);
            if constexpr (std::is_floating_point_v<T>) {
                // -0.0 and +0.0 are the same rank; which one comes back is open.
                EXPECT_TRUE((std::isnan(expected) && std::isnan(got)) || expected == got)
                    << "round " << round << ": " << got << " expected " << expected;
            } else {
                EXPECT_TRUE(identical<T>(gotStorage, expected)) << "round " << round;
            }
        }
    }
}

TYPED_TEST(FastPaths, LargeRegionMedianOverEveryLevel) {
    using T = TypeParam;
    using S = YStorage<T>;
    // 64-bit keys that share their top digits take the histogram levels, others
    // the candidate selection; both with an even count.
    std::mt19937_64 rng(7);
    // 120000 pixels, an even number, so the median needs both ranks 59999 and 60000. With ties
    // they are often equal, over the full range usually not.
    const unsigned w = 400, h = 300;
    for (int kind = 0; kind < 3; ++kind) {
        auto pixels = randomPixels<T>(rng, std::size_t(w) * h, kind);
        // The remainder is below 2^23, which leaves the top 41 bits of each 64-bit pixel zero,
        // while many different values remain below. Going through the unsigned type keeps the
        // remainder of negative pixels from being negative.
        if constexpr (sizeof(S) == 8 && !std::is_floating_point_v<T>)
            if (kind == 1)
                for (auto& p : pixels) p = static_cast<S>(std::uint64_t(p) % 5000000);
        const YHeapImage image = imageOf<T>(pixels, w, h);
        // An image built on a null pointer stands for no mask: the expected median is taken over
        // all pixels.
        const YHeapImage none(static_cast<const int*>(nullptr));
        const S expected = detail::medianToPixel<T>(sortedMedian<T>(pixels));
        const T got = regionMedian<T>(image, nullptr, none);
        S gotStorage;
        std::memcpy(&gotStorage, &got, sizeof gotStorage);
        if constexpr (std::is_floating_point_v<T>)
            EXPECT_TRUE((std::isnan(expected) && std::isnan(got)) || expected == got) << "kind " << kind;
        else
            EXPECT_TRUE(identical<T>(gotStorage, expected)) << "kind " << kind;
    }
}

// Per-pixel window medians, the straightforward way.
template <class T>
std::vector<YStorage<T>> naiveMedianFilter(const std::vector<YStorage<T>>& p,
                                           const std::vector<std::uint8_t>* mask, int w, int h, int m,
                                           int n) {
    std::vector<YStorage<T>> out(p.size(), YStorage<T>(0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Masked pixels keep the 0 the output was filled with. They are left out of their
            // neighbours' windows too.
            if (mask && (*mask)[y * w + x]) continue;
            std::vector<YStorage<T>> v;
            for (int yy = y - n / 2; yy <= y + n / 2; ++yy)
                for (int xx = x - m / 2; xx <= x + m / 2; ++xx)
                    if (xx >= 0 && xx < w && yy >= 0 && yy < h && !(mask && (*mask)[yy * w + xx]))
                        v.push_back(p[yy * w + xx]);
            if (!v.empty()) out[y * w + x] = detail::medianToPixel<T>(sortedMedian<T>(v));
        }
    return out;
}

template <class T, class In>
std::vector<double> naiveWindowSums(const std::vector<YStorage<T>>& p, const std::vector<std::uint8_t>* mask,
                                    int w, int h, int x, int y, int m, int n, In input) {
    // Returns the selected values instead of their sum, because the variance goes over them twice.
    // The input function sets how a pixel becomes a double, which for bool differs between mean
    // and variance.
    std::vector<double> v;
    for (int yy = y - n / 2; yy <= y + n / 2; ++yy)
        for (int xx = x - m / 2; xx <= x + m / 2; ++xx)
            if (xx >= 0 && xx < w && yy >= 0 && yy < h && !(mask && (*mask)[yy * w + xx]))
                v.push_back(input(p[yy * w + xx]));
    return v;
}

TYPED_TEST(FastPaths, MedianFilterEqualsPerPixelWindows) {
    using T = TypeParam;
    std::mt19937_64 rng(3);
    for (int round = 0; round < 6; ++round) {
        const int w = 3 + int(rng() % 40), h = 3 + int(rng() % 30);
        const auto pixels = randomPixels<T>(rng, std::size_t(w) * h, round % 3);
        // Odd rounds mask about 5 percent. Against the three kinds this gives each kind one round
        // with a mask and one without, in which the filter gets a null pointer and not an empty
        // mask.
        const auto maskBytes = randomMask(rng, std::size_t(w) * h, round % 2 ? 5 : 0);
        const YHeapImage image = imageOf<T>(pixels, w, h);
        const YHeapImage mask(reinterpret_cast<const bool*>(maskBytes.data()), unsigned(w), unsigned(h));
        for (const auto& [m, n] : {std::pair{3, 3}, std::pair{5, 3}, std::pair{1, 3}}) {
            const bool masked = round % 2;
            const auto expected = naiveMedianFilter<T>(pixels, masked ? &maskBytes : nullptr, w, h, m, n);
            const YHeapImage out = filterMedian(image, m, n, masked ? &mask : nullptr);
            // Has to hold before the loop, which reads as many pixels from the output as were
            // expected.
            ASSERT_EQ(out.usedBytes(), expected.size() * sizeof(YStorage<T>));
            for (std::size_t k = 0; k < expected.size(); ++k) {
                YStorage<T> got;
                std::memcpy(&got, out.data() + k * sizeof got, sizeof got);
                if constexpr (std::is_floating_point_v<T>)
                    ASSERT_TRUE((std::isnan(got) && std::isnan(expected[k])) || got == expected[k])
                        << "round " << round << " window " << m << "x" << n << " pixel " << k;
                else
                    ASSERT_TRUE(identical<T>(got, expected[k]))
                        << "round " << round << " window " << m << "x" << n << " pixel " << k;
            }
        }
    }
}

TYPED_TEST(FastPaths, MeanAndVarianceFiltersEqualPerPixelSums) {
    using T = TypeParam;
    using S = YStorage<T>;
    std::mt19937_64 rng(5);
    for (int round = 0; round < 6; ++round) {
        // Up to 20 rows the window of height 41 covers the whole column at every pixel; the taller
        // images of the last two rounds let its upper and lower edges move through the rows.
        const int w = 1 + int(rng() % 30), h = 1 + int(rng() % (round < 4 ? 20 : 90));
        // Small whole numbers, wide floats, NaN and infinities, floats at the
        // edge of exact sums.
        constexpr int kKinds[] = {0, 1, 3, 2, 3, 1};
        auto pixels = randomPixels<T>(rng, std::size_t(w) * h, kKinds[round]);
        const auto maskBytes = randomMask(rng, std::size_t(w) * h, round % 3 ? 20 : 0);
        const bool masked = round % 3;
        const YHeapImage image = imageOf<T>(pixels, unsigned(w), unsigned(h));
        const YHeapImage mask(reinterpret_cast<const bool*>(maskBytes.data()), unsigned(w), unsigned(h));
        // Windows inside the image, cut by its borders, and a single pixel; the
        // rows go in bands over the threads.
        for (const auto& [m, n] : {std::pair{5, 3}, std::pair{1, 1}, std::pair{9, 7}, std::pair{3, 41}}) {
            const YHeapImage mean = filterMean(image, m, n, masked ? &mask : nullptr);
            const YHeapImage variance = filterVariance(image, m, n, masked ? &mask : nullptr);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::size_t k = std::size_t(y) * w + x;
                    S gotMean, gotVar;
                    std::memcpy(&gotMean, mean.data() + k * sizeof(S), sizeof(S));
                    std::memcpy(&gotVar, variance.data() + k * sizeof(S), sizeof(S));
                    S wantMean = 0, wantVar = 0;
                    if (!(masked && maskBytes[k])) {
                        const auto mv = naiveWindowSums<T>(
                            pixels, masked ? &maskBytes : nullptr, w, h, x, y, m, n,
                            [](S v) { return std::is_same_v<T, bool> ? double(v != 0) : double(v); });
                        // The sum runs row by row, left to right, in doubles. Where it isn't exact
                        // this order decides the rounding, and the filter has to arrive at the
                        // same bits, so another order here would change the expected values.
                        double sum = 0;
                        for (double v : mv) sum += v;
                        if (!mv.empty()) {
                            const double mu = sum / mv.size();
                            // A bool mean is true as soon as one selected pixel is. For 64-bit
                            // integers the mean may round up to 2^63 or 2^64, just past the type's
                            // range: a window holding the signed maximum alone gives 2^63 as a
                            // double. Such means are expected as the maximum.
                            if constexpr (std::is_same_v<T, bool>)
                                wantMean = mu != 0;
                            else if constexpr (std::is_floating_point_v<T>)
                                wantMean = static_cast<T>(mu);
                            else if constexpr (sizeof(S) == 8)
                                wantMean = mu >= 0x1p63 * (std::is_signed_v<S> ? 1 : 2)
                                               ? std::numeric_limits<S>::max()
                                               : datatypes::floatToInteger<T>(mu);
                            else
                                wantMean = datatypes::floatToInteger<T>(mu);
                        }
                        const auto vv = naiveWindowSums<T>(pixels, masked ? &maskBytes : nullptr, w, h, x, y,
                                                           m, n, [](S v) { return double(v); });
                        // A single pixel has variance 0, which also avoids dividing by n - 1 = 0.
                        // Otherwise the squared deviations are divided by n - 1: 2, 4 and 9 have
                        // mean 5 and squares 9 + 1 + 16 = 26, so the variance is 13.
                        if (vv.size() > 1) {
                            double s = 0, q = 0;
                            for (double v : vv) s += v;
                            const double mu = s / vv.size();
                            for (double v : vv) q += (v - mu) * (v - mu);
                            const double var = q / (vv.size() - 1);
                            // An integer variance easily leaves the pixel's range and is then
                            // expected as the maximum: the bytes 0 and 255 have variance 32512.5,
                            // which becomes 255. Smaller ones lose their fraction.
                            if constexpr (std::is_same_v<T, bool>)
                                wantVar = var != 0;
                            else if constexpr (std::is_floating_point_v<T>)
                                wantVar = static_cast<T>(var);
                            else
                                wantVar = static_cast<long double>(var) >=
                                                  static_cast<long double>(std::numeric_limits<S>::max())
                                              ? std::numeric_limits<S>::max()
                                              : static_cast<S>(var);
                        }
                    }
                    // A value unequal to itself is a NaN, and written this way the test compiles
                    // for integer storage as well. NaNs may differ in their bits, but unlike in
                    // the median tests a zero must have the expected sign.
                    ASSERT_TRUE(identical<T>(gotMean, wantMean) ||
                                (std::is_floating_point_v<T> && gotMean != gotMean && wantMean != wantMean))
                        << "mean, round " << round << " window " << m << "x" << n << " pixel " << x << ","
                        << y;
                    ASSERT_TRUE(identical<T>(gotVar, wantVar) ||
                                (std::is_floating_point_v<T> && gotVar != gotVar && wantVar != wantVar))
                        << "variance, round " << round << " window " << m << "x" << n << " pixel " << x << ","
                        << y;
                }
        }
    }
}

}  // namespace
