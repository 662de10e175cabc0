#pragma once
// The parameter check shared by the slice operations of YImage.

#include <yimage/YImage.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib::detail {

// Returns when, on each axis, the origin lies inside the image (0 <= x0 <
// width, width 0 for an empty image), the count is not negative and, for a
// count of at least one, the last position x0 + dx (nx - 1) lies inside too,
// so that every position of the grid does; otherwise throws
// YOutOfRangeException "Slicing parameters outside image borders". Positions
// are computed in 64 bits, so products that do not fit in 32 bits are refused
// instead of wrapping into range.
YIMAGE_EXPORT void testSlice(const YImage& image, int x0, int dx, int nx, int y0, int dy, int ny);

}  // namespace halvren::imglib::detail
