#pragma once
// How the region kernels read pixels and masks, for every element type:
// the pixel value as a double, the mask test (the low five bits of the mask
// element, of its magnitude for the signed types; bool true; a floating
// element unequal to zero, NaN never masking) and the mask zero test. Reads
// outside an image give the defaults: pixel 0, mask element 1 (masked).
//
// A typed kernel sees an image as an ImageStore, taken once by its untyped
// entry, so that its translation units need no more than a declaration of
// YImage: the library's headers are parsed once per family, not once per
// element type.

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace halvren::imglib {
class YImage;
}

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

// An image as the typed kernels read it.
struct ImageStore {
    const halvren::imglib::YImage* image;
    // The elements (YImage::cdata), and whether all width x height of them
    // can be read there: raw (not compressed) pixels in a buffer that holds
    // them all.
    const char* pixels;
    bool inPlace;
    std::int64_t width;  // 0 for an image without pixels
    std::int64_t height;
    std::uint64_t size;  // YImage::size
    std::uint32_t elementBytes;
};

ImageStore imageStore(const halvren::imglib::YImage& image);

// The pixel (x, y) inside image by YImage::pixel<T>, which reports a store it
// cannot read (one of the twelve element types).
template <class T>
T pixelThroughImage(const halvren::imglib::YImage& image, std::int64_t x, std::int64_t y);

// The pixels of image for writing (a shared buffer is made private first).
char* writablePixels(halvren::imglib::YImage& image);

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
    explicit PixelReader(const ImageStore& store) : _store(store) {}
    explicit PixelReader(const halvren::imglib::YImage& image) : _store(imageStore(image)) {}

    std::int64_t width() const noexcept { return _store.width; }
    std::int64_t height() const noexcept { return _store.height; }

    T operator()(std::int64_t x, std::int64_t y, T defaultValue) const {
        if (x < 0 || y < 0 || x >= _store.width || y >= _store.height) return defaultValue;
        if (!_store.inPlace) return pixelThroughImage<T>(*_store.image, x, y);
        return _load(std::uint64_t(x) + std::uint64_t(y) * std::uint64_t(_store.width));
    }
    T at(std::int64_t x, std::int64_t y, T defaultValue) const { return (*this)(x, y, defaultValue); }
    // The pixel at a linear index inside the image.
    T load(std::uint64_t index) const {
        if (!_store.inPlace)
            return pixelThroughImage<T>(*_store.image, std::int64_t(index % std::uint64_t(_store.width)),
                                        std::int64_t(index / std::uint64_t(_store.width)));
        return _load(index);
    }

private:
    T _load(std::uint64_t index) const noexcept {
        const char* at = _store.pixels + index * sizeof(T);
        if constexpr (std::is_same_v<T, bool>) {
            return *reinterpret_cast<const unsigned char*>(at) != 0;  // any non-zero byte is true
        } else {
            T v;
            std::memcpy(&v, at, sizeof(T));
            return v;
        }
    }

    ImageStore _store;
};

}  // namespace ostrel::roi
