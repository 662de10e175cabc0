#include <algorithm>
#include <string>

#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>
#include "YAlgo_p.h"
#include "YSplineFit_p.h"

namespace halvren::imglib {

namespace {

void requireElementType(const image::YHeapImage& image) {
    if (!datatypes::hasElementType(image.type(), image.typeBits()))
        datatypes::throwMissingImplementation(image.type(), image.typeBits());
}

std::string rectText(const YRect& r) {
    return "(" + std::to_string(r.left()) + ", " + std::to_string(r.top()) + ", " +
           std::to_string(r.width()) + ", " + std::to_string(r.height()) + ")";
}

// Every module rectangle lies in the image, and so does every non-empty
// window of fit points (which a negative border widens beyond its module).
void checkRegions(const std::vector<YRect>& regions, int border, std::int64_t width, std::int64_t height) {
    auto inside = [&](std::int64_t l, std::int64_t t, std::int64_t w, std::int64_t h) {
        return l >= 0 && t >= 0 && w >= 0 && h >= 0 && l + w <= width && t + h <= height;
    };
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const YRect& r = regions[i];
        if (!inside(r.left(), r.top(), r.width(), r.height()))
            throw YBadParameterException("Module " + std::to_string(i) + " rectangle " + rectText(r) +
                                         " does not lie in the " + size + " image");
        const std::int64_t w = std::int64_t(r.width()) - 2 * std::int64_t(border);
        const std::int64_t h = std::int64_t(r.height()) - 2 * std::int64_t(border);
        if (border < 0 && w > 0 && h > 0 &&
            !inside(std::int64_t(r.left()) + border, std::int64_t(r.top()) + border, w, h))
            throw YBadParameterException("The fit window of module " + std::to_string(i) + " widened by " +
                                         std::to_string(-std::int64_t(border)) +
                                         " pixels does not lie in the " + size + " image");
    }
}

}  // namespace

// Checks in this order: the mask's shape, the image's and the mask's pixel
// types, then (when there is something to fit) the parameters and the module
// rectangles; no pixel is read before all have passed.
YImage YImage::splineFit(int nGridX, int nOrderX, int nGridY, int nOrderY, int skipNModuleBorderPix,
                         const YImage* mask) const {
    const YImage& img = *this;
    SplineFit fn{nGridX, nOrderX, nGridY, nOrderY, skipNModuleBorderPix, {}};
    if (const auto modules = img.optionalData().modules()) {
        fn.regions.reserve(modules->size());
        for (const auto& m : *modules) fn.regions.push_back(m.geometry());
    }
    const image::YHeapImage image = img.imageData();
    image::YHeapImage maskData =
        mask ? mask->imageData() : image::YHeapImage(static_cast<const int*>(nullptr));
    if (mask && !detail::sameShape(image, maskData)) throw YRuntimeException("Mask has the wrong shape");
    requireElementType(image);
    if (mask) requireElementType(maskData);
    if (fn.regions.empty() || image.empty()) return YImage();
    if (image.shape().size() > 2)
        throw YBadParameterException("The spline fit needs a two-dimensional image, not one of " +
                                     std::to_string(image.shape().size()) + " dimensions");
    detail::requireRawPixels(image);
    if (mask) detail::requireRawPixels(maskData);
    // A mask of the right shape without pixel data masks nothing.
    const bool useMask = mask && !maskData.empty();
    // Parameters before any pixel is read.
    (void)spline::YSplineGrid(nGridX, nOrderX, nGridY, nOrderY);
    const std::int64_t width = image.shape()[0];
    const std::int64_t height = image.shape().size() > 1 ? image.shape()[1] : 1;
    checkRegions(fn.regions, skipNModuleBorderPix, width, height);

    detail::YMaskRows rows;
    if (useMask) {
        rows = detail::selectionRowsOf(maskData, width);
        fn.mask = &rows;
    }
    return datatypes::UnaryDispatcher<SplineFit, const image::YHeapImage, YImage,
                                      datatypes::AllElementTypes>::Go(image, fn);
}

}  // namespace halvren::imglib
