/*
 * Estimates an image's foreground and background levels: it settles on one mask, then hands the
 * planes of image and mask to computeContrast together with the stored parameters. The result
 * tuple carries the foreground first, so the two reads below depend on that order.
 */
#include <yimage/YContrast.h>

#include "ComputeContrast_p.h"
#include "ImagePlanes_p.h"

namespace halvren::imglib {

YContrast::YContrast(double a, unsigned numberOfSamples) : _a(a), _numberOfSamples(numberOfSamples) {}

void YContrast::setParams(double a, unsigned numberOfSamples) {
    _a = a;
    _numberOfSamples = numberOfSamples;
}

void YContrast::operator()(double& foreground, double& background, const YImage& image,
                           const YImage* mask) const {
    const YImage chosen = detail::chooseMask(image, mask);
    const auto result = detail::computeContrast(detail::ComputeContrast{_a, _numberOfSamples},
                                                detail::planeOf(image), detail::planeOf(chosen));
    foreground = std::get<0>(result);
    background = std::get<1>(result);
}

}  // namespace halvren::imglib
