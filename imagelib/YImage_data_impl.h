#pragma once

#include <cmath>
#include <cstring>

#include "YConversionRules.h"
#include "YImage_data_p.h"

namespace halvren::imglib::detail {

template <class T>
template <class P>
T PixelRead<T>::fire(const image::YHeapImage& img) const {
    datatypes::YStorage<P> v;
    std::memcpy(&v, img.cdata() + index * sizeof v, sizeof v);
    return static_cast<T>(datatypes::convertValue<P, T>(v));
}

template <class V>
template <class P>
void SetPixel<V>::fire(image::YHeapImage& img) const {
    const datatypes::YStorage<P> w = datatypes::convertValue<V, P>(value);
    std::memcpy(img.data() + index * sizeof w, &w, sizeof w);
}

template <class V>
template <class P>
void SliceFill<V>::fire(image::YHeapImage& img) const {
    using S = datatypes::YStorage<P>;
    S* d = reinterpret_cast<S*>(img.data());
    if (nx <= 0 || ny <= 0) return;
    const S w = datatypes::convertValue<V, P>(value);
    for (std::int64_t i = 0; i < nx; ++i) {
        const std::int64_t x = x0 + i * dx;
        if (x < 0 || x >= width) continue;
        for (std::int64_t j = 0; j < ny; ++j) {
            const std::int64_t y = y0 + j * dy;
            if (y < 0 || y >= height) continue;
            d[x + y * width] = w;
        }
    }
}

template <class V>
template <class P>
image::YHeapImage CreateMask<V>::fire(const image::YHeapImage& img) const {
    using S = datatypes::YStorage<P>;
    const std::allocator<char> heap;
    if (img.empty()) return image::YHeapImage(heap, datatypes::UINT, 32);
    image::YHeapImage out(static_cast<const unsigned*>(nullptr), width, height, heap);
    const std::uint64_t n = std::uint64_t(width) * height;
    const S* s = reinterpret_cast<const S*>(img.cdata());
    std::uint32_t* m = reinterpret_cast<std::uint32_t*>(out.data());
    if constexpr (!isFloating<P> && isFloating<V>) {
        // Integer pixels against floating limits: "p < lower" and "p > upper"
        // become comparisons with integer bounds of the pixel type (or hold
        // for every pixel, or for none), so the loop never leaves integers.
        const YIntBound<P> below = pixelsBelow<P>(lower);
        const YIntBound<P> above = pixelsAbove<P>(upper);
        const S tb = below.hits == YHits::SOME ? below.t : std::numeric_limits<S>::min();
        const S ta = above.hits == YHits::SOME ? above.t : std::numeric_limits<S>::max();
        const std::uint32_t allBelow = below.hits == YHits::ALL, allAbove = above.hits == YHits::ALL;
        if (!inverse) {
            for (std::uint64_t i = 0; i < n; ++i)
                m[i] = std::uint32_t(s[i] < tb) | allBelow | std::uint32_t(s[i] > ta) | allAbove;
        } else {
            // lower <= p <= upper is false for every pixel when a limit is NaN.
            const std::uint32_t ordered = !std::isnan(lower) && !std::isnan(upper);
            for (std::uint64_t i = 0; i < n; ++i)
                m[i] = ordered &
                       ~(std::uint32_t(s[i] < tb) | allBelow | std::uint32_t(s[i] > ta) | allAbove) & 1u;
        }
    } else {
        // Float pixels against double limits compare in float, with limits
        // narrowed so that every decision stays exact.
        using C = std::conditional_t<floatAgainstDouble<P, V>, float, YCompareType<P, V>>;
        C lo, hi;
        if constexpr (floatAgainstDouble<P, V>) {
            lo = floatAtLeast(lower);
            hi = floatAtMost(upper);
        } else {
            lo = asCompare<C, V>(lower);
            hi = asCompare<C, V>(upper);
        }
        if (!inverse) {
            for (std::uint64_t i = 0; i < n; ++i) {
                const C p = asCompare<C, P>(s[i]);
                m[i] = std::uint32_t(p < lo) | std::uint32_t(p > hi);
            }
        } else {
            for (std::uint64_t i = 0; i < n; ++i) {
                const C p = asCompare<C, P>(s[i]);
                m[i] = std::uint32_t(lo <= p) & std::uint32_t(p <= hi);
            }
        }
    }
    return out;
}

}  // namespace halvren::imglib::detail
