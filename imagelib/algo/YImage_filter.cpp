// Window filters of YImage: mean, variance and median of m x n windows.
#include <yimage/YImage.h>
#include <yimage/YWindowFilters.h>

namespace halvren::imglib {

// The result takes the filtered pixels only: its metadata starts empty.
YImage YImage::meanFilter(int m, int n, const YImage* mask) const {
    return YImage(filterMean(_imageData, m, n, mask ? &mask->_imageData : nullptr));
}

YImage YImage::varianceFilter(int m, int n, const YImage* mask) const {
    return YImage(filterVariance(_imageData, m, n, mask ? &mask->_imageData : nullptr));
}

YImage YImage::medianFilter(int m, int n, const YImage* mask) const {
    return YImage(filterMedian(_imageData, m, n, mask ? &mask->_imageData : nullptr));
}

}  // namespace halvren::imglib
