/*
 * Puts a position in doubles behind the kind and colour header and tags the record PIXEL, the kind
 * for which recordSize gives this layout's size.
 */
#pragma once
// A marked pixel of an overlay.

#include <yimage/YDrawingPrimitive.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YDrawingPixel : public YDrawingPrimitive {
public:
    YDrawingPixel(double x, double y, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                  std::uint8_t alpha = 255) noexcept
        : YDrawingPrimitive(PIXEL, red, green, blue, alpha), _x(x), _y(y) {}

    double x() const noexcept { return _x; }
    double y() const noexcept { return _y; }
    void setX(double x) noexcept { _x = x; }
    void setY(double y) noexcept { _y = y; }

private:
    double _x;
    double _y;
};

// 8 header bytes plus two doubles of 8; recordSize returns the same 24 for PIXEL, so the two must
// change together.
static_assert(sizeof(YDrawingPixel) == 24, "pixel record is 24 bytes");

}  // namespace halvren::imglib
