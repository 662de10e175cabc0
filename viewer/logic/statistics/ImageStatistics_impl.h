#pragma once
// The statistics pass, written once for every pair of element types. Only the
// instantiation files include this.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <halvren/YDataTypes.h>
#include <yimage/YImage.h>

#include "statistics/ImageStatistics_p.h"

namespace ostrel::stats {

using halvren::datatypes::YStorage;

// The low bits that decide a mask element: of its magnitude for the signed
// types (two's-complement negation in the widened type, so the most negative
// value keeps its bits, a multiple of 32), of the element itself otherwise.
template <class T>
inline std::uint64_t maskBits(YStorage<T> m) noexcept {
    if constexpr (std::is_signed_v<YStorage<T>> && std::is_integral_v<YStorage<T>>) {
        const std::uint64_t bits = std::uint64_t(std::int64_t(m));
        return std::int64_t(m) < 0 ? std::uint64_t(0) - bits : bits;
    } else {
        return std::uint64_t(m);
    }
}

template <class T1, class T2>
void ComputeStatistics::fire(const halvren::imglib::YImage& image,
                             const halvren::imglib::YImage& mask) const {
    using S = YStorage<T1>;
    using M = YStorage<T2>;
    constexpr bool floating = std::is_floating_point_v<S>;
    ImageStatistics& st = *statistics;
    const std::uint64_t size = image.size();
    const S* const p = reinterpret_cast<const S*>(image.cdata());
    const M* const m = reinterpret_cast<const M*>(mask.cdata());
    const std::int64_t s = saturation;

    std::int64_t zeros = 0, defective = 0, saturated = 0, n = 0;
    double sum = 0, shifted = 0, squares = 0, pivot = 0;
    double lo = std::numeric_limits<double>::quiet_NaN();
    double hi = lo;
    for (std::uint64_t i = 0; i < size; ++i) {
        if constexpr (std::is_same_v<T2, bool>) {
            if (m[i] != 0) continue;
        } else if constexpr (std::is_floating_point_v<M>) {
            if (m[i] < 0 || m[i] > 0) continue;  // NaN does not mask
        } else {
            const std::uint64_t bits = maskBits<T2>(m[i]);
            if (bits & MASKED_PIXEL_BITS) {
                defective += (bits & DEFECTIVE_PIXEL_BITS) != 0;
                continue;
            }
        }
        const S v = p[i];
        if constexpr (floating) {
            if (std::isnan(v)) continue;
        }
        double x;
        if constexpr (std::is_same_v<T1, bool>) {
            x = v != 0 ? 1.0 : 0.0;
        } else {
            x = double(v);
        }
        if (x == 0) {
            ++zeros;
        } else if constexpr (std::is_integral_v<S> && !std::is_same_v<T1, bool> &&
                             !std::is_same_v<T1, char>) {
            if (s > 0) {
                if constexpr (std::is_signed_v<S>)
                    saturated += std::int64_t(v) >= s;
                else
                    saturated += std::uint64_t(v) >= std::uint64_t(s);
            }
        }
        if (n == 0) {
            pivot = x;
            lo = hi = x;
        } else if (x > hi) {
            hi = x;
        } else if (x < lo) {
            lo = x;
        }
        ++n;
        sum += x;
        const double d = x - pivot;
        shifted += d;
        squares += d * d;
    }

    st.numberOfZeros = int(zeros);
    st.numberOfDefective = int(defective);
    st.numberOfSaturated = int(saturated);
    st.sum = sum;
    if (n == 0) {
        // Every pixel masked (or not a number): the extremes of pixel 0.
        double first = std::numeric_limits<double>::quiet_NaN();
        if (size > 0) {
            if constexpr (std::is_same_v<T1, bool>)
                first = p[0] != 0 ? 1.0 : 0.0;
            else
                first = double(p[0]);
        }
        st.min = st.max = first;
        st.mean = st.sigma = std::numeric_limits<double>::quiet_NaN();
    } else {
        const double count = double(n);
        st.min = lo;
        st.max = hi;
        st.mean = sum / count;
        const double offset = shifted / count;
        st.sigma = std::sqrt(std::abs(squares / count - offset * offset));
    }
    st.hasNegativeValues = st.min < -2;
}

}  // namespace ostrel::stats
