#pragma once

#include <algorithm>
#include <type_traits>

#include "YConversionRules.h"
#include "YException.h"
#include "YImage_cuts_p.h"

namespace halvren::imglib::detail {

template <class Test, class V>
template <class P>
void CutValue<Test, V>::fire(image::YHeapImage& img) const {
    using S = datatypes::YStorage<P>;
    const std::uint64_t n = img.size();
    if (n == 0) return;
    S* d = reinterpret_cast<S*>(img.data());
    const S w = datatypes::convertValue<V, P>(value);
    if constexpr (!isFloating<P> && isFloating<V>) {
        // An integer pixel against a floating value: one integer bound of the
        // pixel type decides exactly, so the loop stays in the pixel's own type.
        const YIntBound<P> b = std::is_same_v<Test, LessThan> ? pixelsBelow<P>(value) : pixelsAbove<P>(value);
        if (b.hits == YHits::NONE) return;
        if (b.hits == YHits::ALL) {
            std::fill(d, d + n, w);
            return;
        }
        const S t = b.t;
        for (std::uint64_t i = 0; i < n; ++i) d[i] = Test::test(d[i], t) ? w : d[i];
    } else if constexpr (floatAgainstDouble<P, V>) {
        // Float pixels against a double: one float bound decides exactly.
        const float t = std::is_same_v<Test, LessThan> ? floatAtLeast(value) : floatAtMost(value);
        for (std::uint64_t i = 0; i < n; ++i) d[i] = Test::test(d[i], t) ? w : d[i];
    } else {
        using C = YCompareType<P, V>;
        const C bound = asCompare<C, V>(value);
        for (std::uint64_t i = 0; i < n; ++i) d[i] = Test::test(asCompare<C, P>(d[i]), bound) ? w : d[i];
    }
}

template <class Test>
template <class P, class C>
void CutImage<Test>::fire(image::YHeapImage& img, const image::YHeapImage& cut) const {
    using S = datatypes::YStorage<P>;
    using SC = datatypes::YStorage<C>;
    using K = YCompareType<P, C>;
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
