#pragma once
// Functors of the cuts of YImage: against one value (of any element type,
// carried as a YScalar), and pixel by pixel against a second image. fire is declared here and
// instantiated per pixel type in generated files.

#include <halvren/YBasicImage.h>
#include <halvren/YDataTypes.h>
#include "YPixelRules_p.h"
#include "YScalar_p.h"

namespace halvren::imglib::detail {

// Test is LessThan (lowCut) or GreaterThan (highCut).
template <class Test>
struct CutValue {
    YScalar value;
    template <class P>
    void fire(image::YHeapImage& img) const;
};

template <class Test>
struct CutImage {
    template <class P, class C>
    void fire(image::YHeapImage& img, const image::YHeapImage& cut) const;
};

}  // namespace halvren::imglib::detail
