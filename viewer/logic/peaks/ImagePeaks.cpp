/*
 * Checks an image and its mask, runs the peak search chosen for their two pixel types, and keeps
 * the result as a list that is read by index. All checks and the search come before the list is
 * touched.
 */
#include "peaks/ImagePeaks.h"

#include <cmath>
#include <string>

#include <halvren/YDataTypes.h>
#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

#include "peaks/ImagePeaks_p.h"

namespace ostrel {

using halvren::imglib::YImage;

bool ImagePeaks::Less::operator()(const Pixel& a, const Pixel& b) const noexcept {
    // Two NaN values compare as equivalent, which the ordered set needs.
    if (std::isnan(a.value)) return !std::isnan(b.value);
    return a.value < b.value;  // false for a NaN b
}

void ImagePeaks::setImage(const YImage& image, const YImage& mask) {
    namespace dt = halvren::datatypes;
    // The image's pair is named before the mask's, as the dispatch would.
    if (!dt::hasElementType(image.type(), image.typeBits()))
        dt::throwMissingImplementation(image.type(), image.typeBits());
    if (!dt::hasElementType(mask.type(), mask.typeBits()))
        dt::throwMissingImplementation(mask.type(), mask.typeBits());
    // A larger mask is accepted, since only indices of the image are read.
    if (mask.size() < image.size())
        throw halvren::YBadParameterException("Peak search: the mask has " + std::to_string(mask.size()) +
                                              " pixels, fewer than the " + std::to_string(image.size()) +
                                              " of the image");
    using Dispatch = dt::BinaryDispatcher<ComputePeaks, const YImage, const YImage, PeakSet,
                                          dt::AllElementTypes, dt::AllElementTypes>;
    const PeakSet found = Dispatch::Go(image, mask, ComputePeaks{});
    _peaks.clear();
    if (_peaks.capacity() < std::size_t(MAX_PEAKS)) _peaks.reserve(MAX_PEAKS);
    // The set ascends, so it is copied backwards; among equal values the pixel found last comes
    // first.
    _peaks.assign(found.rbegin(), found.rend());
}

ImagePeaks::Pixel ImagePeaks::operator[](int i) const {
    if (i < 0 || i >= numberOfPeaks()) return Pixel();
    return _peaks[std::size_t(i)];
}

}  // namespace ostrel
