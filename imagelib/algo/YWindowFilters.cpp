#include <yimage/YWindowFilters.h>

#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include "YAlgo_p.h"
#include "YWindowFilters_p.h"

namespace halvren::imglib {

using image::YHeapImage;

namespace {

// The mask's shape first, then the mask as selection rows (image type checked
// first, then the mask's), then one dispatch over the image's element type.
template <class Fn>
YHeapImage runFilter(const YHeapImage& image, const YHeapImage* mask, Fn fn) {
    if (mask) {
        if (!detail::sameShape(image, *mask)) throw YRuntimeException("Mask has the wrong shape");
        detail::requireRawPixels(image);
        detail::requireRawPixels(*mask);
        fn.mask = detail::maskRowsFor(image, *mask);
    } else {
        detail::requireRawPixels(image);
    }
    return datatypes::UnaryDispatcher<Fn, const YHeapImage, YHeapImage, datatypes::AllElementTypes>::Go(image,
                                                                                                        fn);
}

}  // namespace

YHeapImage filterMean(const YHeapImage& image, int m, int n, const YHeapImage* mask) {
    return runFilter(image, mask, detail::MeanFilter{m, n, {}});
}

YHeapImage filterVariance(const YHeapImage& image, int m, int n, const YHeapImage* mask) {
    return runFilter(image, mask, detail::VarianceFilter{m, n, {}});
}

YHeapImage filterMedian(const YHeapImage& image, int m, int n, const YHeapImage* mask) {
    return runFilter(image, mask, detail::MedianFilter{m, n, {}});
}

}  // namespace halvren::imglib
