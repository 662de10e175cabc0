/*
 * Tests and settles the pixel mask in an image's metadata by one shared shape test, so both
 * functions agree on which masks count. Only width and height are compared: a 100 x 50 mask on a
 * 50 x 100 image counts as none.
 */
#include <yimage/YPixelMask.h>

#include <utility>

#include <boost/optional.hpp>

#include "YDetector_p.h"

namespace halvren::imglib {

namespace {
bool ofItsShape(const boost::optional<YImage>& mask, const YImage& image) {
    return mask && mask->width() == image.width() && mask->height() == image.height();
}
}  // namespace

YImage ownPixelMask(const YImage& image) {
    boost::optional<YImage> mask = image.optionalData().pixel_mask();
    return ofItsShape(mask, image) ? std::move(*mask) : YImage();
}

void settlePixelMask(YImage& image, const std::function<YImage(const YImage&)>& made) {
    if (ofItsShape(image.optionalData().pixel_mask(), image)) return;
    image.optionalData().set_pixel_mask(made ? made(image) : detail::zeroMask(image.width(), image.height()));
}

}  // namespace halvren::imglib
