/*
 * Holds the two end points of a line as four doubles behind the common header of kind and colour,
 * in a flat record that YDrawingList can copy bytewise.
 */
#pragma once
// A line of an overlay, from (xBegin, yBegin) to (xEnd, yEnd).

#include <yimage/YDrawingPrimitive.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YDrawingLine : public YDrawingPrimitive {
public:
    // Both x values come before both y values: a line from (0, 5) to (10, 20) is passed as 0, 10,
    // 5, 20.
    YDrawingLine(double xBegin, double xEnd, double yBegin, double yEnd, std::uint8_t red, std::uint8_t green,
                 std::uint8_t blue, std::uint8_t alpha = 255) noexcept
        : YDrawingPrimitive(LINE, red, green, blue, alpha),
          _xBegin(xBegin),
          _xEnd(xEnd),
          _yBegin(yBegin),
          _yEnd(yEnd) {}

    double xBegin() const noexcept { return _xBegin; }
    double xEnd() const noexcept { return _xEnd; }
    double yBegin() const noexcept { return _yBegin; }
    double yEnd() const noexcept { return _yEnd; }
    void setXBegin(double v) noexcept { _xBegin = v; }
    void setXEnd(double v) noexcept { _xEnd = v; }
    void setYBegin(double v) noexcept { _yBegin = v; }
    void setYEnd(double v) noexcept { _yEnd = v; }

private:
    double _xBegin;
    double _xEnd;
    double _yBegin;
    double _yEnd;
};

// Four doubles take 32 bytes and the base 8.
static_assert(sizeof(YDrawingLine) == 40, "line record is 40 bytes");

}  // namespace halvren::imglib
