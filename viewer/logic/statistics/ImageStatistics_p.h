#pragma once
// The statistics pass for one pair of image and mask element types, reached
// through the pixel-type dispatch of computeImageStatistics.

#include <cstdint>

#include "statistics/ImageStatistics.h"

namespace halvren::imglib {
class YImage;
}

namespace ostrel::stats {

inline constexpr std::uint64_t MASKED_PIXEL_BITS = 0x1F;
inline constexpr std::uint64_t DEFECTIVE_PIXEL_BITS = 0x1E;

struct ComputeStatistics {
    ImageStatistics* statistics;
    // The saturation value of the image, 0 when it has none or its pixel type
    // never uses one.
    std::int64_t saturation;
    template <class T1, class T2>
    void fire(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask) const;
};

}  // namespace ostrel::stats
