#pragma once
// How the region kernels read pixels and masks, for every element type:
// the pixel value as a double, the mask test (the low five bits of the mask
// element, of its magnitude for the signed types; bool true; a floating
// element unequal to zero, NaN never masking) and the mask zero test. Reads
// outside an image give the defaults: pixel 0, mask element 1 (masked).

#include <cstdint>
#include <cstring>
#include <type_traits>

#include <halvren/YCompression.h>
#include <yimage/YImage.h>

namespace ostrel::roi {

inline constexpr std::uint32_t MASKED_PIXEL_BITS = 0x1F;

template <class T>
inline constexpr T imageDefault = T(0);
template <class T>
inline constexpr T maskDefault = T(1);

// The element as a double: exact up to 32 bits, nearest (ties to even) for the
// 64-bit integers, unsigned values never negative.
template <class T>
constexpr double pixelValue(T v) noexcept {
    if constexpr (std::is_same_v<T, bool>)
        return v ? 1.0 : 0.0;
    else
        return static_cast<double>(v);
}

// True when the mask element m leaves its pixel out.
template <class T>
constexpr bool maskTest(T m) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return m;
    } else if constexpr (std::is_floating_point_v<T>) {
        return m < 0 || m > 0;  // NaN compares unordered: not masked
    } else if constexpr (std::is_signed_v<T>) {
        // The magnitude by two's-complement negation in the widened type: the
        // most negative value keeps its bits, a multiple of 32, so it does not mask.
        using Wide = std::conditional_t<(sizeof(T) <= 4), std::uint32_t, std::uint64_t>;
        using SignedWide = std::conditional_t<(sizeof(T) <= 4), std::int32_t, std::int64_t>;
        const Wide bits = static_cast<Wide>(static_cast<SignedWide>(m));
        const Wide magnitude = static_cast<SignedWide>(m) < 0 ? Wide(0) - bits : bits;
        return (magnitude & MASKED_PIXEL_BITS) != 0;
    } else {
        return (static_cast<std::uint64_t>(m) & MASKED_PIXEL_BITS) != 0;
    }
}

// True when the pixel passes the mask zero test (the spot bitmap of the line
// family): the element is zero, +0.0, -0.0 or NaN.
template <class T>
constexpr bool maskZero(T m) noexcept {
    if constexpr (std::is_floating_point_v<T>)
        return !(m < 0 || m > 0);
    else
        return m == T(0);
}

// Reads of one image in its own element type T, by the rules of
// YImage::pixel<T> (the default outside the image or for an image without
// pixels) but without an out-of-line call per pixel: the pixel store is looked
// up once. Positions are 64-bit, so a position beyond the int range is simply
// outside. An image whose pixels cannot be read in place (compressed, or a
// buffer shorter than its shape) is read through YImage::pixel, which reports
// it at the first read inside the image, as it would for any caller.
// Precondition: the image's element type is T (the dispatch chose T from it).
template <class T>
class PixelReader {
public:
    explicit PixelReader(const halvren::imglib::YImage& image)
        : _image(image), _width(image.width()), _height(image.height()) {
        const halvren::imglib::YImage::ImageData store = image.imageData();
        std::uint64_t bytes = 0;
        const bool overflow = __builtin_mul_overflow(std::uint64_t(_width), std::uint64_t(_height), &bytes) ||
                              __builtin_mul_overflow(bytes, std::uint64_t(sizeof(T)), &bytes);
        if (!image.empty() && !overflow && store.filter() == halvren::image::YCompression::NONE &&
            store.usedBytes() >= bytes)
            _data = image.data();
    }

    std::int64_t width() const noexcept { return _width; }
    std::int64_t height() const noexcept { return _height; }

    T operator()(std::int64_t x, std::int64_t y, T defaultValue) const {
        if (x < 0 || y < 0 || x >= _width || y >= _height) return defaultValue;
        if (!_data) return _image.pixel<T>(int(x), int(y), defaultValue);
        return _load(std::uint64_t(x) + std::uint64_t(y) * std::uint64_t(_width));
    }
    T at(std::int64_t x, std::int64_t y, T defaultValue) const { return (*this)(x, y, defaultValue); }
    // The pixel at a linear index inside the image.
    T load(std::uint64_t index) const {
        if (!_data)
            return _image.pixel<T>(int(index % std::uint64_t(_width)), int(index / std::uint64_t(_width)),
                                   T{});
        return _load(index);
    }

private:
    T _load(std::uint64_t index) const noexcept {
        const char* at = _data + index * sizeof(T);
        if constexpr (std::is_same_v<T, bool>) {
            return *reinterpret_cast<const unsigned char*>(at) != 0;  // any non-zero byte is true
        } else {
            T v;
            std::memcpy(&v, at, sizeof(T));
            return v;
        }
    }

    const halvren::imglib::YImage& _image;
    std::int64_t _width;
    std::int64_t _height;
    const char* _data = nullptr;
};

}  // namespace ostrel::roi
