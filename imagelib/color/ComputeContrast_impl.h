#pragma once
// Body of the contrast estimate. Included only by the instantiation files.

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include <yimage/YMersenneTwister.h>
#include "ComputeContrast_p.h"

namespace halvren::imglib::detail {

namespace contrastrules {

// Whether the smallest accepted value stands for -1 or -2 (the patterns that
// mark bad pixels), in which case the background is not floored at it.
template <class T, class S>
inline bool isMarkerValue(S v) noexcept {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<S, unsigned char> ||
                  std::is_same_v<S, unsigned short>) {
        return false;
    } else if constexpr (std::is_unsigned_v<S>) {
        return v == std::numeric_limits<S>::max() || v == std::numeric_limits<S>::max() - 1;
    } else {
        return v == S(-1) || v == S(-2);
    }
}

// Neighbours agree within counting noise: (v - w)^2 <= 4 (v + w).
inline bool agrees(double v, double w) noexcept {
    const double d = v - w;
    const double s = v + w;
    return !(d * d > 4 * s);
}

}  // namespace contrastrules

template <class T>
std::tuple<double, double> ComputeContrast::fire(const PixelPlane& image, const MaskMarks& mask) const {
    using S = datatypes::YStorage<T>;
    using namespace contrastrules;
    const std::uint64_t N = image.pixels ? image.count : 0;
    const auto* P = static_cast<const S*>(image.pixels);
    const bool K = mask.present();

    if (N == 0) return {1.0, 0.0};
    if (N == 1) return {static_cast<double>(P[0]), 0.0};

    YMersenneTwister generator(kContrastSeed);
    const std::uint64_t draws = std::min<std::uint64_t>(numberOfSamples, N);
    // Images hold fewer than 2^32 pixels, so N - 1 fits the generator's words.
    const auto span = static_cast<std::uint32_t>(N - 1);

    std::uint32_t n = 0;
    double sum = 0, sumOfSquares = 0;
    S smallest = std::is_same_v<T, bool> ? S(1) : std::numeric_limits<S>::max();

    // Draw positions in batches and fetch their pixels and mask elements one
    // batch ahead: the samples lie anywhere in a large frame, so the loads are
    // independent cache misses. The draws keep their order.
    constexpr int batch = 32;
    std::uint32_t index[2][batch];
    int drawn[2] = {0, 0};
    std::uint8_t marks[batch];
    std::uint64_t done = 0;
    const auto draw = [&](int slot) {
        const int m = static_cast<int>(std::min<std::uint64_t>(batch, draws - done));
        for (int b = 0; b < m; ++b) {
            index[slot][b] = generator.rand() % span;
            __builtin_prefetch(P + index[slot][b]);
            if (K) __builtin_prefetch(mask.address(index[slot][b]));
        }
        done += m;
        drawn[slot] = m;
    };
    draw(0);
    for (int cur = 0; drawn[cur] > 0; cur ^= 1) {
        draw(cur ^ 1);
        const int m = drawn[cur];
        if (K) mask.at(index[cur], m, marks);
        for (int b = 0; b < m; ++b) {
            const std::uint32_t J = index[cur][b];
            if (K && marks[b] != 0) continue;
            const S pv = P[J];
            const double v = static_cast<double>(pv);
            if constexpr (std::is_floating_point_v<S>) {
                // Values that are not finite never take part.
                if (!std::isfinite(v) || !std::isfinite(static_cast<double>(P[J + 1]))) continue;
            }
            if (!agrees(v, static_cast<double>(P[J + 1]))) continue;
            if (J == 0) continue;
            if constexpr (std::is_floating_point_v<S>) {
                if (!std::isfinite(static_cast<double>(P[J - 1]))) continue;
            }
            if (!agrees(v, static_cast<double>(P[J - 1]))) continue;
            if (pv < smallest) smallest = pv;
            ++n;
            sum += v;
            sumOfSquares += v * v;
        }
    }

    const double floor = isMarkerValue<T>(smallest) ? 0.0 : static_cast<double>(smallest);
    if (n < 2) return {1.0, 0.0};
    const double mean = sum / n;
    const double q = sumOfSquares / (n - 1) - mean * mean;
    const double sigma = std::sqrt(std::fabs(q));
    double foreground = mean + a * sigma;
    double background = mean - a * sigma;
    if (background < floor) background = floor;
    if (background >= foreground) foreground = background + 1;
    return {foreground, background};
}

}  // namespace halvren::imglib::detail
