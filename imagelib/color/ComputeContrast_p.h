#pragma once
// The automatic contrast estimate over raw pixels: ComputeContrast::fire<T, M>
// for the image element type T and the mask element type M. Private to
// libYImage; the body is in ComputeContrast_impl.h.

#include <cstdint>
#include <tuple>

#include "PixelPlane_p.h"

namespace halvren::imglib::detail {

struct ComputeContrast {
    double a;
    std::uint32_t numberOfSamples;

    // (foreground, background) of image (count pixels in storage order) under
    // mask (no pixels, or as many as the image).
    template <class T, class M>
    std::tuple<double, double> fire(const PixelPlane& image, const PixelPlane& mask) const;
};

// The seed of every estimate, so that estimates are reproducible.
constexpr unsigned kContrastSeed = 1000000u;

// The dispatch over all pairs of element types.
std::tuple<double, double> computeContrast(const ComputeContrast& fn, const PixelPlane& image,
                                           const PixelPlane& mask);

}  // namespace halvren::imglib::detail
