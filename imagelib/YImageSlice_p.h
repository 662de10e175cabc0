#pragma once
// The parameter check shared by the slice operations of YImage.

#include "YImage.h"
#include "YImageExport.h"

namespace halvren::imglib::detail {

// Returns when 0 <= x0 < width, -1 <= x0 + dx nx <= width, 0 <= y0 < height
// and -1 <= y0 + dy ny <= height (width and height 0 for an empty image);
// otherwise throws YOutOfRangeException "Slicing parameters outside image
// borders". The ends are computed in 64 bits, so products that do not fit in
// 32 bits are refused instead of wrapping into range.
YIMAGE_EXPORT void testSlice(const YImage& image, int x0, int dx, int nx, int y0, int dy, int ny);

}  // namespace halvren::imglib::detail
