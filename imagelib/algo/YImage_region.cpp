// Region fill under a mask, rectangle extraction and strided slices of YImage.
#include <utility>

#include <yimage/YImage.h>
#include <yimage/YRegionData.h>
#include "YImageSlice_p.h"

namespace halvren::imglib {

template <class T, YImage::IfElement<T>>
void YImage::fill(const T& value, const YRect* rect, const YImage* mask) {
    // Read once, first: a value that refers to a pixel of this image keeps the
    // pixel's value from before the call.
    const T v = value;
    fillRegion<T>(_imageData, v, rect, mask ? &mask->_imageData : nullptr);
}

#define Y_INST(T) template void YImage::fill<T>(const T&, const YRect*, const YImage*);
Y_ALL_TYPES(Y_INST)
#undef Y_INST

// The pixels of the rectangle, and the pixel mask cut by the same rectangle
// against its own extents; no other metadata.
YImage YImage::extract(const YRect* rect) const {
    YImage result(extractRegion(_imageData, rect));
    if (const boost::optional<YImage> pixelMask = _optionalData.pixel_mask())
        result.optionalData().set_pixel_mask(YImage(extractRegion(pixelMask->_imageData, rect)));
    return result;
}

// The grid (x0 + i dx, y0 + j dy) as a new nx x ny image, with the pixel mask
// sliced by the same grid; no other metadata.
YImage YImage::sliceExtract(int x0, int dx, int nx, int y0, int dy, int ny) const {
    detail::testSlice(*this, x0, dx, nx, y0, dy, ny);
    YImage result(extractSlice(_imageData, x0, dx, nx, y0, dy, ny));
    if (const boost::optional<YImage> pixelMask = _optionalData.pixel_mask())
        result.optionalData().set_pixel_mask(
            YImage(extractSlice(pixelMask->_imageData, x0, dx, nx, y0, dy, ny)));
    return result;
}

// The source, converted to this image's pixel type, into the grid of its
// width and height. A source that is this image is read as it was.
void YImage::sliceFill(const YImage& source, int x0, int dx, int y0, int dy) {
    detail::testSlice(*this, x0, dx, source.width(), y0, dy, source.height());
    fillSlice(_imageData, source._imageData, x0, dx, y0, dy);
}

}  // namespace halvren::imglib
