#pragma once
// The two block reductions, written once for every element type. Only the
// instantiation files include this.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <halvren/YDataTypes.h>

#include "roi/RoiPixels_p.h"
#include "statistics/Thumbnail_p.h"

namespace ostrel::thumbnail {

using halvren::datatypes::YStorage;

// A block mean as a value of the integer type S, truncated toward zero. The
// mean lies between the block's values; only rounding of a 64-bit sum can put
// it at 2^63 or 2^64, which becomes the highest value.
template <class S>
inline S meanAs(double mean) noexcept {
    if constexpr (std::is_floating_point_v<S>) {
        return S(mean);
    } else {
        using L = std::numeric_limits<S>;
        if (mean >= std::ldexp(1.0, L::digits)) return L::max();
        if (mean <= double(L::lowest())) return L::lowest();
        return S(mean);
    }
}

// The source rows [r0, r1) and columns [c0, c1) of one thumbnail pixel.
template <class S>
struct Block {
    const S* pixels;
    std::int64_t width;
    std::int64_t r0, r1, c0, c1;
    const S* row(std::int64_t r) const { return pixels + r * width; }
};

// Sets each pixel of out, the thumbnail of pixels, to reduce(its block).
template <class S, class Reduce>
inline void reduceBlocks(const Blocks& blocks, const S* pixels, halvren::imglib::YImage& out, Reduce reduce) {
    S* const o = reinterpret_cast<S*>(roi::writablePixels(out));
    const roi::ImageStore thumbnail = roi::imageStore(out);
    const std::int64_t tw = thumbnail.width;
    const std::int64_t th = thumbnail.height;
    for (std::int64_t ty = 0; ty < th; ++ty) {
        const std::int64_t r0 = blocks.rowBegin(ty), r1 = blocks.rowEnd(ty);
        for (std::int64_t tx = 0; tx < tw; ++tx)
            o[ty * tw + tx] = reduce(
                Block<S>{pixels, blocks.imageWidth, r0, r1, blocks.columnBegin(tx), blocks.columnEnd(tx)});
    }
}

template <class T>
void ReduceImage::fire(const halvren::imglib::YImage& image) const {
    using S = YStorage<T>;
    constexpr bool isBool = std::is_same_v<T, bool>;
    constexpr bool firstNegative = std::is_floating_point_v<S> || (std::is_signed_v<S> && !isBool);
    const S* const p = reinterpret_cast<const S*>(roi::imageStore(image).pixels);
    // [&]: averageNegatives (of this) is read only for types with negative values.
    reduceBlocks<S>(blocks, p, *out, [&](const Block<S>& b) {
        double sum = 0;
        std::int64_t count = 0;
        bool stopped = false;
        S result{};
        for (std::int64_t r = b.r0; r < b.r1 && !stopped; ++r) {
            const S* line = b.row(r);
            for (std::int64_t c = b.c0; c < b.c1; ++c) {
                const S v = line[c];
                if constexpr (firstNegative) {
                    if (!averageNegatives && !(v >= 0)) {
                        result = v;
                        stopped = true;
                        break;
                    }
                }
                if constexpr (isBool)
                    sum += v != 0 ? 1.0 : 0.0;
                else
                    sum += double(v);
                ++count;
            }
        }
        if (!stopped && count > 0) {
            if constexpr (isBool)
                result = S(sum != 0);
            else
                result = meanAs<S>(sum / double(count));
        }
        return result;
    });
}

template <class T>
void ReduceMask::fire(const halvren::imglib::YImage& mask) const {
    using S = YStorage<T>;
    const S* const p = reinterpret_cast<const S*>(roi::imageStore(mask).pixels);
    reduceBlocks<S>(blocks, p, *out, [](const Block<S>& b) {
        S result{};  // an empty block gives 0
        bool found = false;
        for (std::int64_t r = b.r0; r < b.r1 && !found; ++r) {
            const S* line = b.row(r);
            // A floating block without a marked value keeps the zero-like
            // value (0, -0 or NaN) that starts its last scanned row.
            if (b.c0 < b.c1) result = line[b.c0];
            for (std::int64_t c = b.c0; c < b.c1; ++c) {
                const S v = line[c];
                bool marked;
                if constexpr (std::is_floating_point_v<S>)
                    marked = v < 0 || v > 0;
                else
                    marked = v != 0;
                if (marked) {
                    result = v;
                    found = true;
                    break;
                }
            }
        }
        if constexpr (std::is_same_v<T, bool>) result = S(result != 0);
        return result;
    });
}

}  // namespace ostrel::thumbnail
