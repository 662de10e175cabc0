/*
 * Clamps a pixel buffer in place, from one side, against a single value or a second buffer of
 * equal length. For a single value, fire first reduces the comparison to one bound in a suitable
 * type and then runs a plain loop; the value written is converted separately from that bound. For
 * a second buffer, both pixels are compared in a common type and the winner is converted to the
 * type written.
 */
#pragma once

#include <algorithm>
#include <type_traits>

#include <halvren/YConversionRules.h>
#include <halvren/YException.h>
#include "YImage_cuts_p.h"

namespace halvren::imglib::detail {

// d[i] = w where the pixel, as comparison type C, passes Test against bound.
template <class Test, class C, class S>
void cutLoop(S* d, std::uint64_t n, C bound, S w) {
    // Kept pixels are stored back unchanged, so the loop has no conditional write and can be
    // vectorised.
    for (std::uint64_t i = 0; i < n; ++i) d[i] = Test::test(static_cast<C>(d[i]), bound) ? w : d[i];
}

template <class Test>
template <class P>
void CutValue<Test>::fire(image::YHeapImage& img) const {
    using S = datatypes::YStorage<P>;
    constexpr bool below = std::is_same_v<Test, LessThan>;
    const std::uint64_t n = img.size();
    if (n == 0) return;
    S* d = reinterpret_cast<S*>(img.data());
    const S w = value.as<P>();
    const YPixelLimit<P> limit = YPixelLimit<P>::of(value);
    if constexpr (isFloating<P>) {
        // One bound of the pixel type decides exactly (NaN: no pixel).
        const S t = below ? floatingAtLeast<P>(value, limit.real) : floatingAtMost<P>(value, limit.real);
        cutLoop<Test, S>(d, n, t, w);
    } else if (limit.unsignedBits == 32) {
        // A negative pixel takes part modulo 2^32: -1 compares as 4294967295, so a low cut at 10
        // keeps it and a high cut at 10 replaces it.
        cutLoop<Test, std::uint32_t>(d, n, static_cast<std::uint32_t>(value.bits()), w);
    } else if (limit.unsignedBits == 64) {
        cutLoop<Test, std::uint64_t>(d, n, value.bits(), w);
    } else {
        // One integer bound of the pixel type decides exactly, so the loop
        // stays in the pixel's own type.
        const YIntBound<P> b = below ? pixelsBelow<P>(limit.real) : pixelsAbove<P>(limit.real);
        // For example a low cut of uint8 pixels at -5: none lies below.
        if (b.hits == YHits::NONE) return;
        // A low cut of uint8 pixels at 300 would need the bound 256, which uint8 cannot hold,
        // hence the fill instead of a loop.
        if (b.hits == YHits::ALL) {
            std::fill(d, d + n, w);
            return;
        }
        cutLoop<Test, S>(d, n, b.t, w);
    }
}

template <class Test>
template <class P, class C>
void CutImage<Test>::fire(image::YHeapImage& img, const image::YHeapImage& cut) const {
    using S = datatypes::YStorage<P>;
    using SC = datatypes::YStorage<C>;
    using K = YCompareType<P, C>;
    // Both buffers are walked with one index, so unequal lengths would read past the end of the
    // shorter one.
    if (cut.size() != img.size()) throw YRuntimeException("Image sizes do not coincide");
    const std::uint64_t n = img.size();
    if (n == 0) return;
    const SC* c = reinterpret_cast<const SC*>(cut.cdata());
    S* d = reinterpret_cast<S*>(img.data());
    for (std::uint64_t i = 0; i < n; ++i) {
        d[i] = Test::test(asCompare<K, P>(d[i]), asCompare<K, C>(c[i])) ? datatypes::convertValue<C, P>(c[i])
                                                                        : d[i];
    }
}

}  // namespace halvren::imglib::detail
