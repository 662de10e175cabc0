#pragma once
// Integer pixel rectangle: left and top inclusive, right and bottom exclusive.

#include <cstdint>

#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YRect {
public:
    YRect() noexcept : _top(0), _left(0), _width(0), _height(0) {}
    YRect(int left, int top, int width, int height) noexcept
        : _top(top), _left(left), _width(width), _height(height) {}
    YRect(const YRect&) noexcept = default;
    YRect& operator=(const YRect&) noexcept = default;

    int left() const noexcept { return _left; }
    int top() const noexcept { return _top; }
    int width() const noexcept { return _width; }
    int height() const noexcept { return _height; }
    // Sums wrap like the 32-bit integers they are; they never overflow into
    // undefined behaviour.
    int right() const noexcept { return _wrap(std::int64_t(_left) + _width); }
    int bottom() const noexcept { return _wrap(std::int64_t(_top) + _height); }

    void setLeft(int left) noexcept { _left = left; }
    void setTop(int top) noexcept { _top = top; }
    void setWidth(int width) noexcept { _width = width; }
    void setHeight(int height) noexcept { _height = height; }
    // Move the rectangle so that the exclusive edge lies at x (or y).
    void setRight(int x) noexcept { _left = _wrap(std::int64_t(x) - _width); }
    void setBottom(int y) noexcept { _top = _wrap(std::int64_t(y) - _height); }
    void move(int dx, int dy) noexcept {
        _left = _wrap(std::int64_t(_left) + dx);
        _top = _wrap(std::int64_t(_top) + dy);
    }

    bool operator==(const YRect& other) const noexcept {
        return _width == other._width && _height == other._height && _left == other._left &&
               _top == other._top;
    }
    bool operator!=(const YRect& other) const noexcept { return !(*this == other); }

    // The common part; the all-zero rectangle when the two do not meet.
    YRect intersection(const YRect& other) const noexcept;

private:
    static int _wrap(std::int64_t v) noexcept { return static_cast<int>(static_cast<std::uint32_t>(v)); }

    std::int32_t _top;
    std::int32_t _left;
    std::int32_t _width;
    std::int32_t _height;
};

}  // namespace halvren::imglib
