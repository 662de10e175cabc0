#pragma once
// Applying count-rate tables, for every image element type.
// Included only by the instantiation files.

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include <halvren/YDataTypes.h>
#include "YAlgo_p.h"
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
        const int* lut = table.data();
        // The table applied to the pixels p[k] with sel[k] set (all when sel is null).
        const auto apply = [lut, length](S* p, std::int64_t n, const std::uint8_t* sel) {
            for (std::int64_t k = 0; k < n; ++k) {
                if (sel && !sel[k]) continue;
                const std::int64_t i = lutIndex<T>(p[k]);
                if (i >= 0 && i < length) p[k] = lutPixel<T>(lut[i]);
            }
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
                if (xm > x0) {
                    // The chip's rows are short and far apart: the next row's
                    // pixels and mask elements are fetched while this one is
                    // worked on.
                    if (y + 1 < y1 && y + 1 < maskHeight) {
                        const char* p = reinterpret_cast<const char*>(row + width + x0);
                        const char* q = mask.data + ((y + 1) * mask.width + x0) * mask.elementBytes;
                        const std::int64_t pn = (x1 - x0) * std::int64_t(sizeof(S));
                        const std::int64_t qn = (xm - x0) * std::int64_t(mask.elementBytes);
                        for (std::int64_t k = 0; k < pn; k += 64) __builtin_prefetch(p + k, 1);
                        for (std::int64_t k = 0; k < qn; k += 64) __builtin_prefetch(q + k);
                    }
                    forSelectedChunks(mask, y, x0, xm - x0,
                                      [&](std::int64_t off, std::int64_t len, const std::uint8_t* sel) {
                                          apply(row + x0 + off, len, sel);
                                      });
                }
                const std::int64_t xu = std::max(x0, xm);
                if (x1 > xu) apply(row + xu, x1 - xu, nullptr);
            }
        }
    }
}

}  // namespace halvren::imglib::detail
