#pragma once
// Window filters of a pixel store: every pixel replaced by the mean, the
// sample variance or the median of the unmasked pixels of an m x n window
// centred on it (m along the first extent), clipped at the image borders.
// The kernels behind YImage::meanFilter, varianceFilter and medianFilter.

#include <halvren/YBasicImage.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

// Each returns a new store of the image's pixel type and its width x height
// (raw; only the first plane of a store with more extents is filtered).
// Masked pixels, and pixels whose window holds no value (sizes of -3 or less),
// hold 0. Checks in order: a mask (not null) of another shape throws
// YRuntimeException "Mask has the wrong shape"; an image or mask pixel type
// outside the twelve throws YNotImplementedException; an empty image gives an
// empty store of its pixel type; an even m or n throws YException
// "YImage::<name>Filter: m and n must be odd" (negative odd sizes pass: -1
// acts as 1). Windows are walked row by row, left to right.
//
// Mean: the double mean of the window, truncated toward zero into integer
// pixels (the largest value where an int64 or uint64 mean rounds beyond it),
// true in bool pixels where any window pixel is true.
YIMAGE_EXPORT image::YHeapImage filterMean(const image::YHeapImage& image, int m, int n,
                                           const image::YHeapImage* mask);
// Variance: the sample variance in double (0 for fewer than two values), never
// negative, truncated toward zero into integer pixels and saturated at their
// largest value.
YIMAGE_EXPORT image::YHeapImage filterVariance(const image::YHeapImage& image, int m, int n,
                                               const image::YHeapImage* mask);
// Median: the value of rank count / 2; for an even count the mean of the two
// middle values, exact for integers (truncated toward zero) and formed in
// long double for floating pixels. NaN ranks above every number.
YIMAGE_EXPORT image::YHeapImage filterMedian(const image::YHeapImage& image, int m, int n,
                                             const image::YHeapImage* mask);

}  // namespace halvren::imglib
