#pragma once
// The peak search, written per image element type (the mask's type enters
// through its open flags, RoiMaskRow_p.h). Only the instantiation files
// include this.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <halvren/YDataTypes.h>

#include "peaks/ImagePeaks_p.h"
#include "roi/RoiMaskRow_p.h"
#include "roi/RoiPixels_p.h"

namespace ostrel {

namespace peaks {

using halvren::datatypes::YStorage;

// Whether a pixel value (element storage S) exceeds the smallest value of a
// full set, in the order of ImagePeaks::Less: NaN below every number, the
// 64-bit integers compared exactly with the stored double. The threshold is
// settled once per change of the minimum, not per pixel.
template <class S>
class MinimumGate {
public:
    void set(double minimum) {
        _open = false;
        _closed = false;
        if constexpr (std::is_floating_point_v<S>) {
            _minimum = minimum;
            _open = std::isnan(minimum);
        } else {
            // v > m  <=>  v > floor(m) for an integer v.
            const double upper = std::ldexp(1.0, std::numeric_limits<S>::digits);  // max + 1
            if (std::isnan(minimum) || minimum < double(std::numeric_limits<S>::lowest()))
                _open = true;
            else if (minimum >= upper)
                _closed = true;
            else
                _threshold = static_cast<S>(std::floor(minimum));
        }
    }

    bool passes(S v) const {
        if constexpr (std::is_floating_point_v<S>) {
            if (std::isnan(v)) return false;
            return _open || double(v) > _minimum;
        } else {
            return _open || (!_closed && v > _threshold);
        }
    }

private:
    bool _open = true;
    bool _closed = false;
    double _minimum = 0;
    S _threshold{};
};

// The search for one image element type; the mask's type enters only through
// its conversion to open flags, made a block of pixels at a time.
template <class TImage>
PeakSet search(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask,
               roi::OpenPixelsFn openPixels) {
    using S = YStorage<TImage>;
    PeakSet found;
    const roi::ImageStore imageData = roi::imageStore(image), maskData = roi::imageStore(mask);
    const std::int64_t n = std::int64_t(imageData.size);
    if (n == 0) return found;
    const std::int64_t w = imageData.width;
    const S* p = reinterpret_cast<const S*>(imageData.pixels);
    const char* m = maskData.pixels;
    const std::int64_t maskBytes = maskData.elementBytes;

    MinimumGate<S> gate;
    bool full = false;
    // The neighbour test: earlier neighbours must be lower, later ones not
    // higher; a NaN on either side rejects nothing.
    auto isPeak = [&](std::int64_t i, S v) {
        if (i >= w + 1 && i + w + 1 < n)  // all eight neighbours in the buffer
            return !(p[i - w - 1] >= v || p[i - w] >= v || p[i - w + 1] >= v || p[i - 1] >= v ||
                     p[i + 1] > v || p[i + w - 1] > v || p[i + w] > v || p[i + w + 1] > v);
        const std::int64_t earlier[4] = {i - w - 1, i - w, i - w + 1, i - 1};
        const std::int64_t later[4] = {i + 1, i + w - 1, i + w, i + w + 1};
        for (std::int64_t j : earlier)
            if (j >= 0 && j < n && p[j] >= v) return false;
        for (std::int64_t j : later)
            if (j >= 0 && j < n && p[j] > v) return false;
        return true;
    };

    constexpr std::int64_t BLOCK = 4096;
    unsigned char open[BLOCK];
    for (std::int64_t start = 0; start < n; start += BLOCK) {
        const std::int64_t count = std::min(BLOCK, n - start);
        openPixels(m + start * maskBytes, count, open);
        for (std::int64_t k = 0; k < count; ++k) {
            if (!open[k]) continue;
            const std::int64_t i = start + k;
            const S v = p[i];
            if (full && !gate.passes(v)) continue;
            if (!isPeak(i, v)) continue;
            // A new entry goes after those of equal value; the earliest of the
            // smallest leaves a full set.
            found.insert(ImagePeaks::Pixel{int(i % w), int(i / w), double(v)});
            if (found.size() > std::size_t(ImagePeaks::MAX_PEAKS)) found.erase(found.begin());
            if (found.size() == std::size_t(ImagePeaks::MAX_PEAKS)) {
                full = true;
                gate.set(found.begin()->value);
            }
        }
    }
    return found;
}

}  // namespace peaks

template <class TImage, class TMask>
PeakSet ComputePeaks::fire(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask) const {
    return peaks::search<TImage>(image, mask, &roi::openPixels<TMask>);
}

}  // namespace ostrel
