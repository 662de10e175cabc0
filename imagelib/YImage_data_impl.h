#pragma once

#include <cmath>
#include <cstring>

#include <halvren/YConversionRules.h>
#include "YImage_data_p.h"

namespace halvren::imglib::detail {

template <class P>
YScalar PixelRead::fire(const image::YHeapImage& img) const {
    datatypes::YStorage<P> v;
    std::memcpy(&v, img.cdata() + index * sizeof v, sizeof v);
    return YScalar::of<P>(v);
}

template <class P>
void SetPixel::fire(image::YHeapImage& img) const {
    const datatypes::YStorage<P> w = value.as<P>();
    std::memcpy(img.data() + index * sizeof w, &w, sizeof w);
}

template <class P>
void SliceFill::fire(image::YHeapImage& img) const {
    using S = datatypes::YStorage<P>;
    S* d = reinterpret_cast<S*>(img.data());
    if (nx <= 0 || ny <= 0) return;
    const S w = value.as<P>();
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

// m[i] = 1 where the pixel, as comparison type C, lies outside [lo, hi]
// (inside with inverse). NaN on either side gives 0 both ways.
template <class C, class S>
void maskLoop(const S* s, std::uint64_t n, C lo, C hi, bool inverse, std::uint32_t* m) {
    if (!inverse) {
        for (std::uint64_t i = 0; i < n; ++i) {
            const C p = static_cast<C>(s[i]);
            m[i] = std::uint32_t(p < lo) | std::uint32_t(p > hi);
        }
    } else {
        for (std::uint64_t i = 0; i < n; ++i) {
            const C p = static_cast<C>(s[i]);
            m[i] = std::uint32_t(lo <= p) & std::uint32_t(p <= hi);
        }
    }
}

template <class P>
image::YHeapImage CreateMask::fire(const image::YHeapImage& img) const {
    using S = datatypes::YStorage<P>;
    const std::allocator<char> heap;
    if (img.empty()) return image::YHeapImage(heap, datatypes::UINT, 32);
    image::YHeapImage out(static_cast<const unsigned*>(nullptr), width, height, heap);
    const std::uint64_t n = std::uint64_t(width) * height;
    const S* s = reinterpret_cast<const S*>(img.cdata());
    std::uint32_t* m = reinterpret_cast<std::uint32_t*>(out.data());
    const YPixelLimit<P> lowLimit = YPixelLimit<P>::of(lower), highLimit = YPixelLimit<P>::of(upper);
    if constexpr (isFloating<P>) {
        // Limits narrowed to the pixel type keep every decision exact.
        maskLoop<S>(s, n, floatingAtLeast<P>(lower, lowLimit.real), floatingAtMost<P>(upper, highLimit.real),
                    inverse, m);
    } else if (lowLimit.unsignedBits == 32) {
        maskLoop<std::uint32_t>(s, n, static_cast<std::uint32_t>(lower.bits()),
                                static_cast<std::uint32_t>(upper.bits()), inverse, m);
    } else if (lowLimit.unsignedBits == 64) {
        maskLoop<std::uint64_t>(s, n, lower.bits(), upper.bits(), inverse, m);
    } else {
        // "p < lower" and "p > upper" become comparisons with integer bounds
        // of the pixel type (or hold for every pixel, or for none), so the
        // loop never leaves the pixel type.
        const YIntBound<P> below = pixelsBelow<P>(lowLimit.real);
        const YIntBound<P> above = pixelsAbove<P>(highLimit.real);
        const S tb = below.hits == YHits::SOME ? below.t : std::numeric_limits<S>::min();
        const S ta = above.hits == YHits::SOME ? above.t : std::numeric_limits<S>::max();
        const std::uint32_t allBelow = below.hits == YHits::ALL, allAbove = above.hits == YHits::ALL;
        if (!inverse) {
            for (std::uint64_t i = 0; i < n; ++i)
                m[i] = std::uint32_t(s[i] < tb) | allBelow | std::uint32_t(s[i] > ta) | allAbove;
        } else {
            // lower <= p <= upper is false for every pixel when a limit is NaN.
            const std::uint32_t ordered = !std::isnan(lowLimit.real) && !std::isnan(highLimit.real);
            for (std::uint64_t i = 0; i < n; ++i)
                m[i] = ordered &
                       ~(std::uint32_t(s[i] < tb) | allBelow | std::uint32_t(s[i] > ta) | allAbove) & 1u;
        }
    }
    return out;
}

}  // namespace halvren::imglib::detail
