#pragma once
// Applying count-rate tables, for every image element type.
// Included only by the instantiation files.

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "YAlgo_p.h"
#include "YDataTypes.h"
#include "YRateCorrection_p.h"

namespace halvren::imglib::detail {

// The table index of a pixel value, or -1 when it is none.
template <class T>
inline std::int64_t lutIndex(datatypes::YStorage<T> v) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return v != 0 ? 1 : 0;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!(v >= -2147483648.0 && v < 2147483648.0)) return -1;
        return static_cast<std::int64_t>(static_cast<std::int32_t>(v));
    } else if constexpr (std::is_same_v<T, unsigned long long>) {
        return v > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())
                   ? -1
                   : std::int64_t(v);
    } else {
        return static_cast<std::int64_t>(v);
    }
}

// A table entry as a pixel: saturated to the range of the pixel type.
template <class T>
inline datatypes::YStorage<T> lutPixel(std::int32_t v) noexcept {
    using S = datatypes::YStorage<T>;
    if constexpr (std::is_same_v<T, bool>) {
        return static_cast<S>(v != 0);
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<S>(v);
    } else {
        const std::int64_t lo = std::is_signed_v<S> ? std::int64_t(std::numeric_limits<S>::min()) : 0;
        const std::int64_t hi = sizeof(S) >= 8 ? std::numeric_limits<std::int64_t>::max()
                                               : std::int64_t(std::numeric_limits<S>::max());
        return static_cast<S>(std::clamp<std::int64_t>(v, lo, hi));
    }
}

template <class T>
void ApplyCorrection::fire(const YPixelTypeOf&) const {
    using S = datatypes::YStorage<T>;
    S* px = reinterpret_cast<S*>(pixels);
    for (const auto& module : modules) {
        const std::vector<int> table = module.countrate_correction_lookup_table();
        if (table.empty()) continue;
        const std::int64_t length = std::int64_t(table.size());
        const auto apply = [&table, length](S& v) {
            const std::int64_t i = lutIndex<T>(v);
            if (i >= 0 && i < length) v = lutPixel<T>(table[std::size_t(i)]);
        };
        for (int c = 0; c < module.numberOfChips(); ++c) {
            const YRect r = module.absoluteChipGeometry(c);
            // The chip inside the image; pixels outside it are left alone.
            const std::int64_t x0 = std::max<std::int64_t>(r.left(), 0);
            const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(r.left()) + r.width(), width);
            const std::int64_t y0 = std::max<std::int64_t>(r.top(), 0);
            const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(r.top()) + r.height(), height);
            for (std::int64_t y = y0; y < y1; ++y) {
                S* row = px + std::size_t(y) * std::size_t(width);
                // The part of the row that the mask covers; beyond it nothing is masked.
                const bool rowMasked = mask.present() && y < maskHeight;
                const std::int64_t xm = rowMasked ? std::min<std::int64_t>(x1, maskWidth) : x0;
                if (xm > x0)
                    forSelectedChunks(mask, y, x0, xm - x0,
                                      [&](std::int64_t off, std::int64_t len, const std::uint8_t* sel) {
                                          S* part = row + x0 + off;
                                          for (std::int64_t k = 0; k < len; ++k)
                                              if (sel[k]) apply(part[k]);
                                      });
                for (std::int64_t x = std::max(x0, xm); x < x1; ++x) apply(row[x]);
            }
        }
    }
}

}  // namespace halvren::imglib::detail
