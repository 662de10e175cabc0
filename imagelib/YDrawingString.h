#pragma once
// A text label of an overlay: position and up to 256 bytes of text, kept
// inside the record.

#include <algorithm>
#include <cstring>
#include <string>

#include <yimage/YDrawingPrimitive.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YDrawingString : public YDrawingPrimitive {
public:
    static constexpr std::int32_t maxLength = 256;

    YDrawingString(double x, double y, const std::string& text, std::uint8_t red, std::uint8_t green,
                   std::uint8_t blue, std::uint8_t alpha = 255) noexcept
        : YDrawingPrimitive(STRING, red, green, blue, alpha), _x(x), _y(y), _length(0), _text{}, _padding{} {
        setText(text);
    }

    double x() const noexcept { return _x; }
    double y() const noexcept { return _y; }
    void setX(double x) noexcept { _x = x; }
    void setY(double y) noexcept { _y = y; }

    // Exactly the stored bytes; a length outside 0..256 (a damaged record)
    // never reads past the text storage.
    std::string text() const {
        const std::int32_t n = std::clamp<std::int32_t>(_length, 0, maxLength);
        return std::string(_text, static_cast<std::size_t>(n));
    }
    // Keeps at most the first 256 bytes.
    void setText(const std::string& text) noexcept {
        const std::size_t n = std::min<std::size_t>(text.size(), maxLength);
        if (n) std::memcpy(_text, text.data(), n);
        _length = static_cast<std::int32_t>(n);
    }
    std::int32_t length() const noexcept { return _length; }

private:
    double _x;
    double _y;
    std::int32_t _length;
    char _text[maxLength];
    [[maybe_unused]] char _padding[4];
};

static_assert(sizeof(YDrawingString) == 288, "text record is 288 bytes");

}  // namespace halvren::imglib
