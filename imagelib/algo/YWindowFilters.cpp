#include "YWindowFilters.h"

#include "YAlgo_p.h"
#include "YDispatch.h"
#include "YException.h"
#include "YWindowFilters_p.h"

namespace halvren::imglib {

using image::YHeapImage;

namespace {

// The mask's shape first, then one dispatch: over the image alone without a
// mask, over image and mask (image first) with one.
template <class Fn>
YHeapImage runFilter(const YHeapImage& image, const YHeapImage* mask, const Fn& fn) {
    using datatypes::AllElementTypes;
    if (!mask) {
        detail::requireRawPixels(image);
        return datatypes::UnaryDispatcher<Fn, const YHeapImage, YHeapImage, AllElementTypes>::Go(image, fn);
    }
    if (!detail::sameShape(image, *mask)) throw YRuntimeException("Mask has the wrong shape");
    detail::requireRawPixels(image);
    detail::requireRawPixels(*mask);
    return datatypes::BinaryDispatcher<Fn, const YHeapImage, const YHeapImage, YHeapImage, AllElementTypes,
                                       AllElementTypes>::Go(image, *mask, fn);
}

}  // namespace

YHeapImage filterMean(const YHeapImage& image, int m, int n, const YHeapImage* mask) {
    return runFilter(image, mask, detail::MeanFilter{m, n});
}

YHeapImage filterVariance(const YHeapImage& image, int m, int n, const YHeapImage* mask) {
    return runFilter(image, mask, detail::VarianceFilter{m, n});
}

YHeapImage filterMedian(const YHeapImage& image, int m, int n, const YHeapImage* mask) {
    return runFilter(image, mask, detail::MedianFilter{m, n});
}

}  // namespace halvren::imglib
