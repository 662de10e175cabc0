#pragma once
// The peak search, for one pair of image and mask element types. Only the
// instantiation files include this.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <halvren/YDataTypes.h>
#include <yimage/YImage.h>

#include "ImagePeaks_p.h"
#include "roi/RoiPixels_p.h"

namespace ostrel {

namespace peaks {

using halvren::datatypes::YStorage;

// A BOOL mask byte masks when it is not zero; the other types by the common rule.
template <class T>
inline bool masks(YStorage<T> m) {
    if constexpr (std::is_same_v<T, bool>)
        return roi::maskTest<bool>(m != 0);
    else
        return roi::maskTest(m);
}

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

}  // namespace peaks

template <class TImage, class TMask>
PeakSet ComputePeaks::fire(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask) const {
    using S = halvren::datatypes::YStorage<TImage>;
    using SM = halvren::datatypes::YStorage<TMask>;
    PeakSet found;
    const std::int64_t n = std::int64_t(image.size());
    if (n == 0) return found;
    const std::int64_t w = image.width();
    const S* p = reinterpret_cast<const S*>(image.data());
    const SM* m = reinterpret_cast<const SM*>(mask.data());

    peaks::MinimumGate<S> gate;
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

    for (std::int64_t i = 0; i < n; ++i) {
        if (peaks::masks<TMask>(m[i])) continue;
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
    return found;
}

}  // namespace ostrel
