// Region mean, variance and rms of YImage.
#include <cmath>

#include <yimage/YImage.h>
#include <yimage/YRegionStatistics.h>

namespace halvren::imglib {

namespace {
// Without a mask: an INT 32 store without pixels, which selects every pixel.
const image::YHeapImage& noMask() {
    static const image::YHeapImage none(std::allocator<char>(), datatypes::INT, 32);
    return none;
}
}  // namespace

double YImage::mean(const YRect* rect, const YImage* mask, double lowerCountLimit,
                    double upperCountLimit) const {
    return regionMean(_imageData, rect, mask ? mask->_imageData : noMask(), lowerCountLimit, upperCountLimit);
}

double YImage::variance(const YRect* rect, const YImage* mask, double lowerCountLimit,
                        double upperCountLimit) const {
    return regionVariance(_imageData, rect, mask ? mask->_imageData : noMask(), lowerCountLimit,
                          upperCountLimit);
}

double YImage::rms(const YRect* rect, const YImage* mask, double lowerCountLimit,
                   double upperCountLimit) const {
    return std::sqrt(variance(rect, mask, lowerCountLimit, upperCountLimit));
}

}  // namespace halvren::imglib
