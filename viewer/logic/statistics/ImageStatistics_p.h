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

// What a mask element says of its pixel: PIXEL_MASKED when it leaves the pixel
// out, PIXEL_DEFECTIVE as well when it marks it defective (integer masks).
inline constexpr unsigned char PIXEL_MASKED = 1;
inline constexpr unsigned char PIXEL_DEFECTIVE = 2;

// The classes of n mask elements of element type TMask (one function per
// type, so that the pass is typed on the image element type alone).
template <class TMask>
void maskClasses(const void* mask, std::int64_t n, unsigned char* classes);
using MaskClassesFn = void (*)(const void* mask, std::int64_t n, unsigned char* classes);

struct ComputeStatistics {
    ImageStatistics* statistics;
    // The saturation value of the image, 0 when it has none or its pixel type
    // never uses one.
    std::int64_t saturation;
    template <class T1, class T2>
    void fire(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask) const;
};

}  // namespace ostrel::stats
