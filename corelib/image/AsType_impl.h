#pragma once

#include <cstring>
#include <type_traits>

#include <halvren/YConversionRules.h>
#include "AsType_p.h"

namespace halvren::image {

template <class TS, class TD>
void AsType::fire(const YPixelRun& src, YPixelRun& dst) const {
    using S = datatypes::YStorage<TS>;
    using D = datatypes::YStorage<TD>;
    if (n == 0) return;
    const S* s = static_cast<const S*>(src.pixels);
    D* d = static_cast<D*>(dst.pixels);
    // Equal element types, and integers of one width (the low bits are all
    // of them), are plain byte copies. bool is not: its target is 0 or 1.
    if constexpr (std::is_same_v<TS, TD> || (std::is_integral_v<S> && std::is_integral_v<D> &&
                                             sizeof(S) == sizeof(D) && !std::is_same_v<TD, bool>)) {
        std::memcpy(d, s, n * sizeof(D));
    } else {
        for (std::uint64_t i = 0; i < n; ++i) d[i] = datatypes::convertValue<TS, TD>(s[i]);
    }
}

}  // namespace halvren::image
