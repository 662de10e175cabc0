#include <yimage/YRect.h>

#include <algorithm>

namespace halvren::imglib {

YRect YRect::intersection(const YRect& other) const noexcept {
    // Edges in 64 bits: a rectangle near the integer limits does not wrap.
    const std::int64_t l = std::max<std::int64_t>(_left, other._left);
    const std::int64_t r = std::min(std::int64_t(_left) + _width, std::int64_t(other._left) + other._width);
    if (l > r) return YRect();
    const std::int64_t t = std::max<std::int64_t>(_top, other._top);
    const std::int64_t b = std::min(std::int64_t(_top) + _height, std::int64_t(other._top) + other._height);
    if (t > b) return YRect();
    return YRect(_wrap(l), _wrap(t), _wrap(r - l), _wrap(b - t));
}

}  // namespace halvren::imglib
