#pragma once
// The kernel of the interval counts. Included only by the instantiation
// files, one per image element type.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "YAlgo_p.h"
#include "YIntervalCount_p.h"

namespace halvren::imglib::detail {

struct YCountSums {
    std::uint64_t below = 0, above = 0, selected = 0;
};

// One row segment: K is the type in which pixels meet the two thresholds.
// Counters as wide as the compared values, so that the vectoriser keeps one
// lane per pixel.
template <class K>
using YLaneCount = std::conditional_t<sizeof(K) == 8, std::uint64_t, std::uint32_t>;

template <class K, class S>
inline void countRow(const S* row, std::int64_t n, K lo, K hi, YCountSums& sums) noexcept {
    YLaneCount<K> b = 0, a = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const K v = static_cast<K>(row[i]);
        b += v < lo;
        a += v > hi;
    }
    sums.below += b;
    sums.above += a;
    sums.selected += static_cast<std::uint64_t>(n);
}

template <class K, class S>
inline void countRowSelected(const S* row, const std::uint8_t* sel, std::int64_t n, K lo, K hi,
                             YCountSums& sums) noexcept {
    using C = YLaneCount<K>;
    C b = 0, a = 0, s = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const K v = static_cast<K>(row[i]);
        const C take = sel[i];
        b += take & static_cast<C>(v < lo);
        a += take & static_cast<C>(v > hi);
        s += take;
    }
    sums.below += b;
    sums.above += a;
    sums.selected += s;
}

// Counts over the region, row by row: below when K(pixel) < lo, above when
// K(pixel) > hi.
template <class K, class P>
YCountSums countRegion(const YHeapImage& image, std::int64_t width, const YRegion& r, const YMaskRows& mask,
                       K lo, K hi) {
    const YStorage<P>* pixels = pixelsOf<P>(image);
    YCountSums sums;
    runFastest([&] {
        for (std::int64_t y = r.top; y < r.bottom; ++y) {
            const YStorage<P>* row = pixels + y * width + r.left;
            if (!mask.present()) {
                countRow<K>(row, r.width(), lo, hi, sums);
            } else {
                forSelectedChunks(mask, y, r.left, r.width(),
                                  [&](std::int64_t off, std::int64_t len, const std::uint8_t* sel) {
                                      countRowSelected<K>(row + off, sel, len, lo, hi, sums);
                                  });
            }
        }
    });
    return sums;
}

// Thresholds that no pixel of S passes ("v < lowestOf", "v > highestOf").
template <class S>
constexpr S lowestOf() noexcept {
    if constexpr (std::is_floating_point_v<S>)
        return -std::numeric_limits<S>::infinity();
    else
        return std::numeric_limits<S>::min();
}
template <class S>
constexpr S highestOf() noexcept {
    if constexpr (std::is_floating_point_v<S>)
        return std::numeric_limits<S>::infinity();
    else
        return std::numeric_limits<S>::max();
}

// Both integers: the type of the usual arithmetic conversions of the limit
// type (of rank R, stood for by a type of that rank) and P, the limits taken
// into it by their low bits as a cast from the limit type would.
template <class R, class P>
YCountSums countIntegers(const YHeapImage& image, std::int64_t width, const YRegion& r, const YMaskRows& mask,
                         const YIntervalLimits& limits) {
    using C = typename YIntCompare<R, P>::type;
    const C a = static_cast<C>(limits.lowerBits);
    const C b = static_cast<C>(limits.upperBits);
    return countRegion<C, P>(image, width, r, mask, std::min(a, b), std::max(a, b));
}

template <class P>
YCounts NPixInInt::fire(const YHeapImage& image) const {
    if (image.empty()) return {0, 0, 0};
    const std::int64_t width = widthOf(image);
    const YRegion r = regionOf(width, heightOf(image), rect);
    YCountSums sums;
    bool counted = false;
    if constexpr (!isFloating<P>) {
        counted = true;
        switch (limits.rank) {
            case YIntervalLimits::UINT64:
                sums = countIntegers<unsigned long long, P>(image, width, r, mask, limits);
                break;
            case YIntervalLimits::INT64:
                sums = countIntegers<long long, P>(image, width, r, mask, limits);
                break;
            case YIntervalLimits::UINT32:
                sums = countIntegers<unsigned int, P>(image, width, r, mask, limits);
                break;
            case YIntervalLimits::SMALL:
                sums = countIntegers<int, P>(image, width, r, mask, limits);
                break;
            default:
                counted = false;
                break;
        }
    }
    if (!counted) {
        // A floating type on either side: exact values. The limits become
        // thresholds among the values of P once, so that the walk compares
        // pixels in their own type.
        const long double a = limits.lower;
        const long double b = limits.upper;
        using S = YStorage<P>;
        if (std::isnan(a) || std::isnan(b)) {
            // Every comparison with NaN is false: all inside. The
            // thresholds below let no pixel through on either side.
            sums = countRegion<S, P>(image, width, r, mask, lowestOf<S>(), highestOf<S>());
            sums.below = sums.above = 0;
        } else {
            const YIntBound<P> lo = pixelsBelow<P>(std::min(a, b));
            const YIntBound<P> hi = pixelsAbove<P>(std::max(a, b));
            if (lo.hits == YHits::ALL || hi.hits == YHits::ALL) {
                sums = countRegion<S, P>(image, width, r, mask, lowestOf<S>(), highestOf<S>());
                if (lo.hits == YHits::ALL)
                    sums.below = sums.selected, sums.above = 0;
                else
                    sums.above = sums.selected, sums.below = 0;
            } else {
                sums = countRegion<S, P>(image, width, r, mask, lo.hits == YHits::NONE ? lowestOf<S>() : lo.t,
                                         hi.hits == YHits::NONE ? highestOf<S>() : hi.t);
            }
        }
    }
    const std::uint64_t inside = sums.selected - sums.below - sums.above;
    return {static_cast<int>(sums.below), static_cast<int>(inside), static_cast<int>(sums.above)};
}

}  // namespace halvren::imglib::detail
