// Pixel counts of YImage below, inside and above an interval.
#include <tuple>

#include <yimage/YImage.h>
#include <yimage/YIntervalCount.h>

namespace halvren::imglib {

// The counts are written only once they are all known: a failure leaves the
// three out-parameters as they were.
template <class T, YImage::IfElement<T>>
void YImage::numberOfPixelsInInterval(int& below, int& inside, int& above, T lowerLimit, T upperLimit,
                                      const YRect* rect, const YImage* mask) const {
    const auto counts =
        countInInterval<T>(_imageData, lowerLimit, upperLimit, rect, mask ? &mask->_imageData : nullptr);
    std::tie(below, inside, above) = counts;
}

#define Y_INST(T)                                                                                          \
    template void YImage::numberOfPixelsInInterval<T>(int&, int&, int&, T, T, const YRect*, const YImage*) \
        const;
Y_ALL_TYPES(Y_INST)
#undef Y_INST

}  // namespace halvren::imglib
