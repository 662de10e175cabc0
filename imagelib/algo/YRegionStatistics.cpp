#include <yimage/YRegionStatistics.h>

#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include "YAlgo_p.h"
#include "YRegionStatistics_p.h"

namespace halvren::imglib {

using image::YHeapImage;

namespace {

// The frame of every region statistic: an empty image gives 0 before anything
// else is looked at; a mask with pixel data must have the image's shape; the
// mask becomes selection rows (image type checked first, then the mask's);
// then one dispatch over the image's element type.
template <class Result, class Fn>
Result computeStatistics(const YHeapImage& image, const YRect* rect, const YHeapImage& mask, double lower,
                         double upper, Result zero) {
    if (image.empty()) return zero;
    if (!mask.empty() && !detail::sameShape(image, mask)) throw YRuntimeException("Mask has the wrong shape");
    detail::requireRawPixels(image);
    detail::requireRawPixels(mask);
    Fn fn;
    fn.rect = rect;
    fn.mask = detail::maskRowsFor(image, mask);
    fn.lowerCountLimit = lower;
    fn.upperCountLimit = upper;
    fn.width = detail::widthOf(image);
    fn.height = detail::heightOf(image);
    return datatypes::UnaryDispatcher<Fn, const YHeapImage, Result, datatypes::AllElementTypes>::Go(image,
                                                                                                    fn);
}

}  // namespace

double regionMean(const YHeapImage& image, const YRect* rect, const YHeapImage& mask, double lowerCountLimit,
                  double upperCountLimit) {
    return computeStatistics<double, detail::Mean>(image, rect, mask, lowerCountLimit, upperCountLimit, 0.0);
}

double regionVariance(const YHeapImage& image, const YRect* rect, const YHeapImage& mask,
                      double lowerCountLimit, double upperCountLimit) {
    return computeStatistics<double, detail::Variance>(image, rect, mask, lowerCountLimit, upperCountLimit,
                                                       0.0);
}

template <class T>
T regionMedian(const YHeapImage& image, const YRect* rect, const YHeapImage& mask) {
    const detail::YMedianValue zero{detail::YMedianValue::SIGNED, 0, 0, 0.0L};
    const detail::YMedianValue m =
        computeStatistics<detail::YMedianValue, detail::Median>(image, rect, mask, 0.0, 0.0, zero);
    return static_cast<T>(detail::medianToPixel<T>(m));
}

#define Y_INST(T) \
    template YIMAGE_EXPORT T regionMedian<T>(const YHeapImage&, const YRect*, const YHeapImage&);
Y_ALL_TYPES(Y_INST)
#undef Y_INST

}  // namespace halvren::imglib
