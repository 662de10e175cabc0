#pragma once
// The interval-count functor and its kernel. Included only by the
// instantiation files, one per limit type.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "YAlgo_p.h"
#include "YDispatch.h"
#include "YException.h"
#include "YIntervalCount.h"

namespace halvren::imglib::detail {

using YCounts = std::tuple<int, int, int>;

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

template <class T>
struct NPixInInt {
    T lowerLimit;
    T upperLimit;
    const YRect* rect;

    template <class TImage, class TMask>
    YCounts fire(const YHeapImage& image, const YHeapImage& mask) const {
        return count<TImage>(image, maskRowsOf<TMask>(mask, widthOf(image)));
    }
    template <class TImage>
    YCounts fire(const YHeapImage& image) const {
        return count<TImage>(image, YMaskRows());
    }

    template <class P>
    YCounts count(const YHeapImage& image, const YMaskRows& mask) const {
        if (image.empty()) return {0, 0, 0};
        const std::int64_t width = widthOf(image);
        const YRegion r = regionOf(width, heightOf(image), rect);
        YCountSums sums;
        if constexpr (!isFloating<T> && !isFloating<P>) {
            // Both integers: the type of the usual arithmetic conversions.
            using C = typename YIntCompare<T, P>::type;
            const C a = static_cast<C>(static_cast<YStorage<T>>(lowerLimit));
            const C b = static_cast<C>(static_cast<YStorage<T>>(upperLimit));
            sums = countRegion<C, P>(image, width, r, mask, std::min(a, b), std::max(a, b));
        } else {
            // A floating type on either side: exact values. The limits become
            // thresholds among the values of P once, so that the walk compares
            // pixels in their own type.
            const long double a = static_cast<long double>(static_cast<YStorage<T>>(lowerLimit));
            const long double b = static_cast<long double>(static_cast<YStorage<T>>(upperLimit));
            using S = YStorage<P>;
            if (std::isnan(a) || std::isnan(b)) {
                // Every comparison with NaN is false: all inside. The
                // thresholds below let no pixel through on either side.
                sums = countRegion<S, P>(image, width, r, mask, lowest<S>(), highest<S>());
                sums.below = sums.above = 0;
            } else {
                const YIntBound<P> lo = pixelsBelow<P>(std::min(a, b));
                const YIntBound<P> hi = pixelsAbove<P>(std::max(a, b));
                if (lo.hits == YHits::ALL || hi.hits == YHits::ALL) {
                    sums = countRegion<S, P>(image, width, r, mask, lowest<S>(), highest<S>());
                    if (lo.hits == YHits::ALL)
                        sums.below = sums.selected, sums.above = 0;
                    else
                        sums.above = sums.selected, sums.below = 0;
                } else {
                    sums =
                        countRegion<S, P>(image, width, r, mask, lo.hits == YHits::NONE ? lowest<S>() : lo.t,
                                          hi.hits == YHits::NONE ? highest<S>() : hi.t);
                }
            }
        }
        const std::uint64_t inside = sums.selected - sums.below - sums.above;
        return {static_cast<int>(sums.below), static_cast<int>(inside), static_cast<int>(sums.above)};
    }

    // Thresholds that no pixel of S passes ("v < lowest", "v > highest").
    template <class S>
    static constexpr S lowest() noexcept {
        if constexpr (std::is_floating_point_v<S>)
            return -std::numeric_limits<S>::infinity();
        else
            return std::numeric_limits<S>::min();
    }
    template <class S>
    static constexpr S highest() noexcept {
        if constexpr (std::is_floating_point_v<S>)
            return std::numeric_limits<S>::infinity();
        else
            return std::numeric_limits<S>::max();
    }
};

template <class T>
YCounts countInIntervalImpl(const YHeapImage& image, T lowerLimit, T upperLimit, const YRect* rect,
                            const YHeapImage* mask) {
    if (mask && !sameShape(image, *mask)) throw YRuntimeException("Mask has the wrong shape");
    requireRawPixels(image);
    requireRawPixels(mask);
    const NPixInInt<T> fn{lowerLimit, upperLimit, rect};
    using datatypes::AllElementTypes;
    if (mask)
        return datatypes::BinaryDispatcher<NPixInInt<T>, const YHeapImage, const YHeapImage, YCounts,
                                           AllElementTypes, AllElementTypes>::Go(image, *mask, fn);
    return datatypes::UnaryDispatcher<NPixInInt<T>, const YHeapImage, YCounts, AllElementTypes>::Go(image,
                                                                                                    fn);
}

}  // namespace halvren::imglib::detail

namespace halvren::imglib {

template <class T>
std::tuple<int, int, int> countInInterval(const image::YHeapImage& image, T lowerLimit, T upperLimit,
                                          const YRect* rect, const image::YHeapImage* mask) {
    return detail::countInIntervalImpl<T>(image, lowerLimit, upperLimit, rect, mask);
}

}  // namespace halvren::imglib
