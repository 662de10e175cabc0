#pragma once
// The inverse functor of YImage: numerator / pixel where that stays below the
// largest value of the result type, else 0. The numerator, of any element
// type, passes as a YScalar; fire is declared here and instantiated per pixel
// type in generated files.

#include <halvren/YBasicImage.h>
#include <halvren/YDataTypes.h>
#include "YPixelRules_p.h"
#include "YScalar_p.h"

namespace halvren::imglib::detail {

struct Inverse {
    YScalar numerator;
    // Pixel store of the higher-ranking of the pixel type and the numerator's
    // type, the shape of img.
    template <class P>
    image::YHeapImage fire(const image::YHeapImage& img) const;
};

}  // namespace halvren::imglib::detail
