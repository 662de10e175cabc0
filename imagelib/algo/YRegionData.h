#pragma once
// Region fill under a mask, rectangle extraction and strided slices of a pixel
// store: the kernels behind YImage::fill, extract, sliceExtract and sliceFill.

#include <halvren/YBasicImage.h>
#include <yimage/YImageExport.h>
#include <yimage/YRect.h>

namespace halvren::imglib {

// Sets every pixel of image inside rect (null: the whole image) whose mask
// element is zero (null mask, or a mask without pixel data: every pixel) to
// value converted to the image's pixel type (low bits between integers,
// truncation toward zero from floating values; into bool 1 for a value that is
// not zero, where 0.0, -0.0 and NaN count as zero). A mask of another shape
// throws YRuntimeException "Mask has the wrong shape"; an image or mask pixel
// type outside the twelve throws YNotImplementedException; both before
// anything is written. An empty image is left as it is. The image's buffer is
// made its own before the first write. T is one of the twelve element types.
template <class T>
YIMAGE_EXPORT void fillRegion(image::YHeapImage& image, const T& value, const YRect* rect,
                              const image::YHeapImage* mask);

// The pixels of rect (null: the whole image) clipped to the image, copied into
// a new store of the same pixel type; an empty store when nothing remains.
YIMAGE_EXPORT image::YHeapImage extractRegion(const image::YHeapImage& image, const YRect* rect);

// The grid (x0 + i dx, y0 + j dy), i < nx, j < ny, copied into a new nx x ny
// store of the same pixel type (empty when nx ny is 0); grid positions outside
// the image are left 0. A negative count throws YOutOfRangeException
// "Slicing parameters outside image borders".
YIMAGE_EXPORT image::YHeapImage extractSlice(const image::YHeapImage& image, int x0, int dx, int nx, int y0,
                                             int dy, int ny);

// Writes source pixel (i, j), converted to the target's pixel type as in
// fillRegion, to target pixel (x0 + i dx, y0 + j dy); positions outside the
// target are skipped. The source is read as it was before the call, also when
// it is the target itself (assigning an image to its own mirrored slice gives
// the mirror). Target and source pixel types are checked, the target's first,
// before the target's buffer is made its own and written.
YIMAGE_EXPORT void fillSlice(image::YHeapImage& target, const image::YHeapImage& source, int x0, int dx,
                             int y0, int dy);

}  // namespace halvren::imglib
