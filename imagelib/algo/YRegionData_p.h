#pragma once
// The slice-fill functor; fire is defined in YRegionData_impl.h and
// instantiated in one file per target element type.

#include "YBasicImage.h"

namespace halvren::imglib::detail {

struct SliceFillImage {
    int x0;
    int dx;
    int y0;
    int dy;
    template <class TTarget, class TSource>
    void fire(image::YHeapImage& target, const image::YHeapImage& source) const;
};

}  // namespace halvren::imglib::detail
