/*
 * Holds the geometry of an ellipse as five doubles behind the common header of kind and colour.
 * The record is flat, so YDrawingList can store it as a plain block of bytes.
 */
#pragma once
// An ellipse of an overlay: centre, radii along its own axes, rotation in radians.

#include <yimage/YDrawingPrimitive.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YDrawingEllipse : public YDrawingPrimitive {
public:
    // Values are stored as given, with no check of radii or angle. The colour is opaque unless
    // alpha is passed.
    YDrawingEllipse(double x, double y, double rx, double ry, double rotation, std::uint8_t red,
                    std::uint8_t green, std::uint8_t blue, std::uint8_t alpha = 255) noexcept
        : YDrawingPrimitive(ELLIPSE, red, green, blue, alpha),
          _x(x),
          _y(y),
          _rx(rx),
          _ry(ry),
          _rotation(rotation) {}

    double x() const noexcept { return _x; }
    double y() const noexcept { return _y; }
    double rx() const noexcept { return _rx; }
    double ry() const noexcept { return _ry; }
    double rotation() const noexcept { return _rotation; }
    void setX(double v) noexcept { _x = v; }
    void setY(double v) noexcept { _y = v; }
    void setRx(double v) noexcept { _rx = v; }
    void setRy(double v) noexcept { _ry = v; }
    void setRotation(double v) noexcept { _rotation = v; }

private:
    double _x;
    double _y;
    double _rx;
    double _ry;
    double _rotation;
};

// Five doubles take 40 bytes, which leaves 8 for the base. A new member would change the layout of
// packed lists.
static_assert(sizeof(YDrawingEllipse) == 48, "ellipse record is 48 bytes");

}  // namespace halvren::imglib
