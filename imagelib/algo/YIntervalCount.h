#pragma once
// Pixel counts below, inside and above an interval: the kernel behind
// YImage::numberOfPixelsInInterval.

#include <tuple>

#include <halvren/YBasicImage.h>
#include <yimage/YImageExport.h>
#include <yimage/YRect.h>

namespace halvren::imglib {

// (below, inside, above): the pixels of image inside rect (null: the whole
// image) that mask leaves selected (null: no mask; otherwise it must have the
// image's shape, else YRuntimeException "Mask has the wrong shape"), against
// the closed interval between the two limits, given in either order. A pixel
// and a limit compare in the type of the usual arithmetic conversions when
// both are integers (a negative value meets an unsigned type by its two's
// complement bits), and by exact value when either is floating; a NaN pixel,
// or a NaN limit, puts the pixel inside. T is one of the twelve element types.
template <class T>
YIMAGE_EXPORT std::tuple<int, int, int> countInInterval(const image::YHeapImage& image, T lowerLimit,
                                                        T upperLimit, const YRect* rect,
                                                        const image::YHeapImage* mask);

}  // namespace halvren::imglib
