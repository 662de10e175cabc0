/*
 * Gathers counts, extremes and sums in a single loop over the image, then derives mean and
 * deviation from them. fire passes the mask's class function as a pointer, so the pass is compiled
 * once per image type and not once per pair. Elements are read directly from both buffers, which
 * must therefore hold raw pixels, the mask at least as many as the image.
 */
#pragma once
// The statistics pass, written once for every image element type; fire, for
// each pair of image and mask element types, hands it the mask's class
// function. Only the instantiation files include this.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <halvren/YDataTypes.h>

#include "roi/RoiPixels_p.h"
#include "statistics/ImageStatistics_p.h"

namespace ostrel::stats {

using halvren::datatypes::YStorage;

// The whole-image pass for the image element type T1, the mask read through
// its classes.
template <class T1>
void statisticsPass(ImageStatistics& st, std::int64_t s, const halvren::imglib::YImage& image,
                    const char* maskElements, std::uint32_t maskBytes, MaskClassesFn classesOf) {
    using S = YStorage<T1>;
    constexpr bool floating = std::is_floating_point_v<S>;
    const roi::ImageStore pixels = roi::imageStore(image);
    const std::uint64_t size = pixels.size;
    const S* const p = reinterpret_cast<const S*>(pixels.pixels);

    std::int64_t zeros = 0, defective = 0, saturated = 0, n = 0;
    double sum = 0, shifted = 0, squares = 0, pivot = 0;
    double lo = std::numeric_limits<double>::quiet_NaN();
    double hi = lo;
    constexpr std::uint64_t chunk = 2048;
    unsigned char classes[chunk];
    for (std::uint64_t i = 0; i < size; ++i) {
        const std::uint64_t j = i % chunk;
        // Classes are refilled every 2048 pixels, the last run being shorter: 5000 pixels ask for
        // 2048, 2048 and 904.
        if (j == 0) classesOf(maskElements + i * maskBytes, std::int64_t(std::min(chunk, size - i)), classes);
        if (classes[j]) {
            // Any class bit leaves the pixel out. The shift drops the lowest bit, so the count is
            // right only while PIXEL_DEFECTIVE is 2 and no higher bit is used.
            defective += classes[j] >> 1;
            continue;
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
            // A limit of 0 means none is known. Signed and unsigned elements are compared apart,
            // so that a large unsigned 64-bit value does not turn negative.
            if (s > 0) {
                if constexpr (std::is_signed_v<S>)
                    saturated += std::int64_t(v) >= s;
                else
                    saturated += std::uint64_t(v) >= std::uint64_t(s);
            }
        }
        // The first counted pixel must set both extremes, because comparisons with their initial
        // NaN are false.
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
        // Deviations are taken from the first counted value, which keeps the squares small when
        // large values lie close together. For 1000001 and 1000003, shifted is 2 and squares is 4,
        // so sigma is sqrt(4/2 - 1*1) = 1.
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
        // An image of size 0 has no pixel 0 to read, so its extremes stay NaN.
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
        // Rounding can push the difference slightly below zero for nearly equal pixels; without
        // abs the root would then be NaN.
        st.sigma = std::sqrt(std::abs(squares / count - offset * offset));
    }
    // Values down to -2 do not count as negative, and a NaN minimum gives false.
    st.hasNegativeValues = st.min < -2;
}

template <class T1, class T2>
void ComputeStatistics::fire(const halvren::imglib::YImage& image,
                             const halvren::imglib::YImage& mask) const {
    statisticsPass<T1>(*statistics, saturation, image, roi::imageStore(mask).pixels,
                       std::uint32_t(sizeof(YStorage<T2>)), &maskClasses<T2>);
}

}  // namespace ostrel::stats
