#pragma once
// The peak search for one pair of image and mask element types, reached
// through the pixel-type dispatch of ImagePeaks::setImage.

#include <set>

#include "peaks/ImagePeaks.h"

namespace ostrel {

using PeakSet = std::multiset<ImagePeaks::Pixel, ImagePeaks::Less>;

struct ComputePeaks {
    template <class TImage, class TMask>
    PeakSet fire(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask) const;
};

}  // namespace ostrel
