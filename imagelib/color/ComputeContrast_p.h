#pragma once
// The automatic contrast estimate over raw pixels: ComputeContrast::fire<T>
// for the image element type T, the mask read through its marks. Private to
// libYImage; the body is in ComputeContrast_impl.h.

#include <cstdint>
#include <tuple>

#include "MaskMarks_p.h"
#include "PixelPlane_p.h"

namespace halvren::imglib::detail {

struct ComputeContrast {
    double a;
    std::uint32_t numberOfSamples;

    // (foreground, background) of image (count pixels in storage order) under
    // the marks of a mask (absent, or as many as the image): a pixel with any
    // mark is masked.
    template <class T>
    std::tuple<double, double> fire(const PixelPlane& image, const MaskMarks& mask) const;
};

// The seed of every estimate, so that estimates are reproducible.
constexpr unsigned kContrastSeed = 1000000u;

// The dispatch over the mask type, then over the image type (the image
// examined first for a type none of the twelve).
std::tuple<double, double> computeContrast(const ComputeContrast& fn, const PixelPlane& image,
                                           const PixelPlane& mask);

}  // namespace halvren::imglib::detail
