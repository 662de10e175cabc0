#pragma once
// The four region families. Each functor holds the driver, whose shape record
// it reads; fire<TImage, TMask> is written once per family (Roi<Family>_impl.h)
// and instantiated for all 144 pairs, one translation unit per image element
// type. compute<Family> is the family's pixel-type dispatch (image left, mask
// right, AllElementTypes on both sides), defined in the family's own source.

#include "roi/RoiComputer.h"

namespace ostrel {

using halvren::imglib::YImage;

struct ComputeLineStatistics {
    const RoiComputer& computer;
    template <class TImage, class TMask>
    RoiStatistics fire(const YImage& image, const YImage& mask) const;
};

struct ComputeBoxStatistics {
    const RoiComputer& computer;
    template <class TImage, class TMask>
    RoiStatistics fire(const YImage& image, const YImage& mask) const;
};

struct ComputeCircleStatistics {
    const RoiComputer& computer;
    template <class TImage, class TMask>
    RoiStatistics fire(const YImage& image, const YImage& mask) const;
};

// The radial profile of the annulus around the powder (beam) centre.
struct ComputeCentredCircleStatistics {
    const RoiComputer& computer;
    template <class TImage, class TMask>
    RoiStatistics fire(const YImage& image, const YImage& mask) const;
};

RoiStatistics computeLine(const RoiComputer& computer, const YImage& image, const YImage& mask);
RoiStatistics computeBox(const RoiComputer& computer, const YImage& image, const YImage& mask);
RoiStatistics computeCircle(const RoiComputer& computer, const YImage& image, const YImage& mask);
RoiStatistics computeCentredCircle(const RoiComputer& computer, const YImage& image, const YImage& mask);

}  // namespace ostrel
