#pragma once
// The fill and slice-fill functors; fire is defined in YRegionData_impl.h and
// instantiated in one file per image (target) element type.

#include <cstdint>

#include <halvren/YBasicImage.h>
#include <yimage/YRect.h>
#include "YAlgo_p.h"

namespace halvren::imglib::detail {

// A fill value free of its C++ type: integers (bool and char included) as
// int64 or uint64 by their signedness, floating values in their own type.
// Each image type converts it as it would convert the value in its own type.
struct YFillValue {
    enum Kind : std::uint8_t { SIGNED, UNSIGNED, FLOAT, DOUBLE } kind;
    std::int64_t s;
    std::uint64_t u;
    float f;
    double d;
};

// The mask comes as selection rows; its pixel data is read again once the
// image's buffer is its own, so a mask that is the image itself is read as
// it stands then.
struct Fill {
    const YRect* rect;
    YFillValue value;
    const image::YHeapImage* mask;
    YMaskRows rows;
    template <class TImage>
    void fire(image::YHeapImage& image) const;
};

struct SliceFillImage {
    int x0;
    int dx;
    int y0;
    int dy;
    template <class TTarget, class TSource>
    void fire(image::YHeapImage& target, const image::YHeapImage& source) const;
};

}  // namespace halvren::imglib::detail
