/*
 * Puts a plain class in front of histogram code that is instantiated per pixel type. Computing
 * validates the image and mask, then dispatches on both element types to fill the private object's
 * data. A query dispatches on that data alone, so the image and mask play no part in it.
 */
#include "statistics/IntegratedHistogram.h"

#include <cstdint>
#include <limits>
#include <string>

#include <halvren/YDataTypes.h>
#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

#include "statistics/IntegratedHistogram_p.h"
#include "statistics/StatisticsPixels_p.h"

namespace ostrel {

using halvren::imglib::YImage;
namespace dt = halvren::datatypes;

IntegratedHistogram::IntegratedHistogram() : _d(new IntergrateHistogramPrivate) {}

// Copying is deleted in the header, so exactly one object owns _d and frees it.
IntegratedHistogram::~IntegratedHistogram() { delete _d; }

void IntegratedHistogram::compute(const YImage& image, const YImage& mask, double centre) {
    _d->compute(image, mask, centre);
}

int IntegratedHistogram::value(double x) const { return _d->value(x); }

void IntegratedHistogram::IntergrateHistogramPrivate::compute(const YImage& image, const YImage& mask,
                                                              double centre) {
    // The image's pair is named before the mask's, as the dispatch would.
    stats::requireElementType(image);
    stats::requireElementType(mask);
    // Bins are cumulative 32-bit counts and queries return int, so a total equal to the pixel
    // count has to fit.
    if (image.size() > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        throw halvren::YOutOfRangeException("Histogram: an image of " + std::to_string(image.size()) +
                                            " pixels has more than the 2147483647 that the counts hold");
    stats::requireReadable(image, "Histogram: the image");
    stats::requireReadable(mask, "Histogram: the mask");
    if (mask.size() < image.size())
        throw halvren::YBadParameterException("Histogram: the mask has " + std::to_string(mask.size()) +
                                              " pixels, fewer than the " + std::to_string(image.size()) +
                                              " of the image");
    using Dispatch = dt::BinaryDispatcher<histogram::HistogramCompute, const YImage, const YImage, void,
                                          dt::AllElementTypes, dt::AllElementTypes>;
    // The functor fills data through the pointer. The centre is measured in bins, not pixel
    // values: for float, 100000 bins of 1e-6 around centre 100000 span about 0.05 to 0.15.
    Dispatch::Go(image, mask, histogram::HistogramCompute{&data, centre});
}

int IntegratedHistogram::IntergrateHistogramPrivate::value(double x) const {
    using Dispatch = dt::UnaryDispatcher<histogram::HistogramValue, const histogram::HistogramData, int,
                                         dt::AllElementTypes>;
    // For integer pixels x is floored first, so 7.9 counts the pixels up to 7.
    return Dispatch::Go(data, histogram::HistogramValue{x});
}

}  // namespace ostrel
