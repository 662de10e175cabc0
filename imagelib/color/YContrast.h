#pragma once
// Automatic contrast: foreground and background levels of an image estimated
// from random pixels that are unmasked and agree with both neighbours within
// counting noise. Deterministic: every estimate draws the same positions.

#include <cstdint>

#include <yimage/YImage.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YContrast {
public:
    // a: the number of standard deviations between the mean and each level;
    // numberOfSamples: the number of random draws per estimate.
    explicit YContrast(double a = 6, unsigned numberOfSamples = 10000);
    void setParams(double a, unsigned numberOfSamples);

    // Writes the levels of image (foreground first). The mask is mask, else the
    // image's metadata pixel mask; one of another size is ignored. An integer
    // mask value masks its pixel when its magnitude has any of its five lowest
    // bits set, a bool or floating one when it is not zero. Fewer than two
    // accepted samples give foreground 1 and background 0. A pixel type that
    // is none of the twelve throws YNotImplementedException.
    void operator()(double& foreground, double& background, const YImage& image,
                    const YImage* mask = nullptr) const;

private:
    double _a;
    std::uint32_t _numberOfSamples;
};

}  // namespace halvren::imglib
