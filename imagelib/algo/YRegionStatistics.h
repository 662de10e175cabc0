#pragma once
// Region statistics of a pixel store: the mean, the sample variance and the
// median of the pixels inside an optional rectangle whose mask element is zero.
// These are the kernels behind YImage::mean, variance, rms and median.

#include <halvren/YBasicImage.h>
#include <yimage/YImageExport.h>
#include <yimage/YRect.h>

namespace halvren::imglib {

// The pixels of image inside rect (null: the whole image) that mask leaves
// selected (a mask without pixel data selects all; a mask with data must have
// the image's shape, else YRuntimeException "Mask has the wrong shape") and
// whose value v passes lowerCountLimit <= v <= upperCountLimit (a NaN limit
// excludes nothing on its side, a NaN pixel passes both). An empty image, or
// no counted pixel, gives 0. The variance is the sample variance (0 for fewer
// than two counted pixels), never negative.
YIMAGE_EXPORT double regionMean(const image::YHeapImage& image, const YRect* rect,
                                const image::YHeapImage& mask, double lowerCountLimit,
                                double upperCountLimit);
YIMAGE_EXPORT double regionVariance(const image::YHeapImage& image, const YRect* rect,
                                    const image::YHeapImage& mask, double lowerCountLimit,
                                    double upperCountLimit);

// The median of the selected pixels of the region (no count limits), formed in
// the image's element type (the mean of the two middle values for an even
// count, exact and truncated toward zero for integers, in long double for
// floating images; NaN ranks above every number) and converted to T. An empty
// image, an empty region or a region whose pixels are all masked gives 0.
// T is one of the twelve element types.
template <class T>
YIMAGE_EXPORT T regionMedian(const image::YHeapImage& image, const YRect* rect,
                             const image::YHeapImage& mask);

}  // namespace halvren::imglib
