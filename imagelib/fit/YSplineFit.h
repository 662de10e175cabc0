#pragma once
// The smooth background of a detector image: one least-squares tensor-product
// B-spline surface fitted jointly to the pixels of all detector module
// rectangles of the image's metadata, and evaluated into every pixel of them.

#include "YImage.h"
#include "YImageExport.h"

namespace halvren::imglib {

// The background of image (YImage::splineFit). nGridX x nGridY coefficients
// of orders nOrderX and nOrderY (1 to 4, each grid at least its order); the
// fit takes the pixels of each module rectangle less skipNModuleBorderPix
// rows and columns at its edges, leaving out pixels whose mask element is not
// zero and pixels that are not finite or lie above 1e7. The result has the
// image's size and pixel type, empty metadata, the fitted surface in every
// module pixel and 0 elsewhere; an image without modules or pixels gives an
// empty image.
//
// Errors: a mask of another shape, YRuntimeException "Mask has the wrong
// shape"; a pixel type outside the twelve, YNotImplementedException; bad fit
// parameters, or a module rectangle (or fit window) outside the image,
// YBadParameterException; fit points that do not determine every coefficient,
// YRuntimeException.
YIMAGE_EXPORT YImage splineFit(const YImage& image, int nGridX, int nOrderX, int nGridY, int nOrderY,
                               int skipNModuleBorderPix, const YImage* mask = nullptr);

}  // namespace halvren::imglib
