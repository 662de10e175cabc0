#pragma once
// Body of the colour kernel. Included only by the instantiation files.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include <halvren/YThreadPool.h>
#include "Rgb_p.h"

namespace halvren::imglib::detail {

namespace rgbrules {

// v >= d and v <= d for a pixel value and a level, compared as numbers. Values
// of up to 32 bits and floating values are exact as doubles; 64-bit integers
// are compared exactly against the level's whole part. NaN levels compare false.
template <class S>
inline bool atLeast(S v, double d) noexcept {
    if constexpr (std::is_floating_point_v<S> || sizeof(S) < 8) {
        return static_cast<double>(v) >= d;
    } else if constexpr (std::is_signed_v<S>) {
        if (std::isnan(d)) return false;
        if (d <= -9223372036854775808.0) return true;
        if (d >= 9223372036854775808.0) return false;
        return v >= static_cast<long long>(std::ceil(d));
    } else {
        if (std::isnan(d)) return false;
        if (d <= 0.0) return true;
        if (d >= 18446744073709551616.0) return false;
        return v >= static_cast<unsigned long long>(std::ceil(d));
    }
}

template <class S>
inline bool atMost(S v, double d) noexcept {
    if constexpr (std::is_floating_point_v<S> || sizeof(S) < 8) {
        return static_cast<double>(v) <= d;
    } else if constexpr (std::is_signed_v<S>) {
        if (std::isnan(d)) return false;
        if (d >= 9223372036854775808.0) return true;
        if (d < -9223372036854775808.0) return false;
        return v <= static_cast<long long>(std::floor(d));
    } else {
        if (std::isnan(d)) return false;
        if (d < 0.0) return false;
        if (d >= 18446744073709551616.0) return true;
        return v <= static_cast<unsigned long long>(std::floor(d));
    }
}

template <class S>
inline bool atLeastCutoff(S v, int cutoff) noexcept {
    if constexpr (std::is_floating_point_v<S>)
        return static_cast<double>(v) >= static_cast<double>(cutoff);
    else
        return std::cmp_greater_equal(v, cutoff);
}

}  // namespace rgbrules

inline std::uint32_t Rgb::_linAt(double p) const noexcept {
    // Truncation toward zero, kept inside the linear part (NaN gives 0).
    const auto n = static_cast<double>(_lin.size());
    if (!(p >= 1.0)) return _lin.front();
    if (!(p < n)) return _lin.back();
    return _lin[static_cast<std::size_t>(p)];
}

inline std::uint32_t Rgb::_logAt(double p) const noexcept {
    const auto n = static_cast<double>(_log.size());
    if (!(p >= 1.0)) return _log.front();
    if (!(p < n)) return _log.back();
    return _log[static_cast<std::size_t>(p)];
}

template <class T, class S>
inline std::uint32_t Rgb::_colour(S v) const {
    using namespace rgbrules;
    if (_highlightSaturated && atLeastCutoff(v, _cutoff)) return _saturated;
    if (atLeast(v, _foreground)) {
        if (!_logInUse) return _lin.back();
        if (atLeast(v, _logForeground)) return _log.back();
        if (_logSlope == 0) return _log.front();
        return _logAt(_logOffset + _logSlope * std::log(static_cast<double>(v) - _background));
    }
    if (atMost(v, _background)) return _lin.front();
    double k;
    if constexpr (std::is_same_v<T, bool>) {
        k = 1.0;  // the one value above the background
    } else if constexpr (std::is_floating_point_v<S>) {
        k = static_cast<double>(v) - _background;
    } else {
        // The whole distance, never wrapped to the pixel type.
        k = std::trunc(static_cast<double>(v) - _background);
    }
    return _linAt(k * _slope);
}

template <class T>
std::uint32_t Rgb::colourOf(T value) const {
    return _colour<T>(static_cast<datatypes::YStorage<T>>(value));
}

template <class T>
void Rgb::fire(const PixelPlane& image, const MaskMarks& mask) const {
    using S = datatypes::YStorage<T>;
    if (_area.width == 0 || _area.height == 0) return;

    // Integer values below the cache size take their colour from it: one
    // lookup instead of the comparisons and the logarithm.
    constexpr bool cached = std::is_integral_v<S> && !std::is_same_v<T, bool>;
    constexpr std::uint64_t cacheSize = !cached ? 0
                                        : std::uint64_t(std::numeric_limits<S>::max()) >= 99999
                                            ? 100000
                                            : std::uint64_t(std::numeric_limits<S>::max()) + 1;
    std::unique_ptr<std::uint32_t[]> cacheStore;
    const std::uint32_t* cache = nullptr;
    if constexpr (cached) {
        cacheStore.reset(new std::uint32_t[cacheSize]);
        std::uint32_t* fill = cacheStore.get();
        constexpr std::uint64_t part = 8192;
        parallelFor((cacheSize + part - 1) / part, [&](std::size_t k) {
            const std::uint64_t stop = std::min(cacheSize, (k + 1) * part);
            for (std::uint64_t i = k * part; i < stop; ++i) fill[i] = _colour<T>(static_cast<S>(i));
        });
        cache = cacheStore.get();
    }
    // Values outside the cache take the rule, out of the loop's way.
    const auto slow = [this](S v) __attribute__((noinline, cold)) { return _colour<T>(v); };
    const auto colour = [=, &slow](S v) -> std::uint32_t {
        if constexpr (cached) {
            // One unsigned comparison: negative values turn into large ones.
            using U = std::make_unsigned_t<S>;
            if (static_cast<U>(v) < cacheSize) [[likely]]
                return cache[static_cast<U>(v)];
        }
        return slow(v);
    };

    const auto* img = static_cast<const S*>(image.pixels);
    const std::uint64_t W = image.width;
    const std::uint64_t n = _area.width;
    const std::uint32_t defective = _defective, black = _black;
    const bool highlightDefective = _highlightDefective;
    // Marks of a row, a chunk at a time, on the stack.
    constexpr std::uint64_t chunk = 2048;

    // Bands of rows spread over the threads; each pixel's colour depends on
    // that pixel alone.
    const auto band = [&](std::uint64_t r0, std::uint64_t r1) {
        std::uint8_t marks[chunk];
        for (std::uint64_t r = r0; r < r1; ++r) {
            const std::uint64_t s0 = (_area.top + r) * W + _area.left;
            const S* row = img + s0;
            std::uint32_t* o = _out + r * n;
            if (!mask.present()) {
                for (std::uint64_t c = 0; c < n; ++c) o[c] = colour(row[c]);
                continue;
            }
            for (std::uint64_t c0 = 0; c0 < n; c0 += chunk) {
                const std::uint64_t len = std::min(chunk, n - c0);
                mask.row(s0 + c0, len, marks);
                const S* part = row + c0;
                std::uint32_t* op = o + c0;
                for (std::uint64_t c = 0; c < len; ++c) {
                    const unsigned a = marks[c];
                    if (a == 0) [[likely]]
                        op[c] = colour(part[c]);
                    else if (highlightDefective && (a & kDefectiveBits))
                        op[c] = defective;
                    else if (a & kGapBit)
                        op[c] = black;
                    else
                        op[c] = colour(part[c]);
                }
            }
        }
    };
    const std::uint64_t rows = _area.height;
    const std::uint64_t perTask = std::max<std::uint64_t>(8, (rows + 63) / 64);
    parallelFor((rows + perTask - 1) / perTask, [&](std::size_t t) {
        const std::uint64_t r0 = std::uint64_t(t) * perTask;
        band(r0, std::min(rows, r0 + perTask));
    });
}

}  // namespace halvren::imglib::detail
