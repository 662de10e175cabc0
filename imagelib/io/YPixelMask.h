#pragma once
// The rule of the pixel mask: every image that a reader, a file or HDF5
// series or the in-memory stack hands out carries in its metadata a pixel
// mask of its own width and height, set once where the image is made
// (settlePixelMask); whoever uses the image reads that mask (ownPixelMask).

#include <functional>

#include <yimage/YImage.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

// The image's metadata pixel mask when it has the image's width and height
// (sharing its pixels, of the element type stored), else an empty image: the
// image has no mask of its own (none, or one of another shape).
YIMAGE_EXPORT YImage ownPixelMask(const YImage& image);

// Gives the image a pixel mask of its own shape. A mask it has of that shape
// stays as it is; otherwise (none, or one of another shape) it gets
// made(image), called only then, which must be of the image's shape, or
// without made the all-zero UINT 32 mask of the image's size, shared
// (copy-on-write) with every other zero mask of that size.
YIMAGE_EXPORT void settlePixelMask(YImage& image, const std::function<YImage(const YImage&)>& made = {});

}  // namespace halvren::imglib
