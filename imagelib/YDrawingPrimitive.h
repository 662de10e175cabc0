#pragma once
// Common header of the overlay records: kind and colour. Every record is a
// plain block of bytes of a fixed size, copied as it is into a drawing list
// and across processes.

#include <cstdint>

#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YDrawingPrimitive {
public:
    enum Type : std::int32_t { PIXEL = 0, LINE = 1, STRING = 2, ELLIPSE = 3 };

    YDrawingPrimitive(Type type, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                      std::uint8_t alpha = 255) noexcept
        : _type(type), _red(red), _green(green), _blue(blue), _alpha(alpha) {}

    Type type() const noexcept { return static_cast<Type>(_type); }
    std::uint8_t red() const noexcept { return _red; }
    std::uint8_t green() const noexcept { return _green; }
    std::uint8_t blue() const noexcept { return _blue; }
    std::uint8_t alpha() const noexcept { return _alpha; }
    void color(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue,
               std::uint8_t& alpha) const noexcept {
        red = _red;
        green = _green;
        blue = _blue;
        alpha = _alpha;
    }
    void setColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                  std::uint8_t alpha = 255) noexcept {
        _red = red;
        _green = green;
        _blue = blue;
        _alpha = alpha;
    }

    // Bytes of the record of a kind; 0 for a kind that is none of the four.
    static std::uint32_t recordSize(std::int32_t type) noexcept {
        switch (type) {
            case PIXEL:
                return 24;
            case LINE:
                return 40;
            case STRING:
                return 288;
            case ELLIPSE:
                return 48;
            default:
                return 0;
        }
    }

private:
    std::int32_t _type;
    std::uint8_t _red;
    std::uint8_t _green;
    std::uint8_t _blue;
    std::uint8_t _alpha;
};

static_assert(sizeof(YDrawingPrimitive) == 8, "drawing record header is 8 bytes");

}  // namespace halvren::imglib
