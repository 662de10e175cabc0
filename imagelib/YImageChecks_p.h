#pragma once
// Checks every per-pixel operation of YImage makes before it reads or writes
// pixels: a pixel type among the twelve, raw pixels, and a buffer that holds
// what the shape says.

#include <cstdint>

#include <halvren/YBasicImage.h>
#include <halvren/YCompression.h>
#include <halvren/YDataTypes.h>
#include <halvren/YException.h>

namespace halvren::imglib::detail {

inline void requireElementType(const image::YHeapImage& img) {
    if (!datatypes::hasElementType(img.type(), img.typeBits()))
        datatypes::throwMissingImplementation(img.type(), img.typeBits());
}

inline void requireRawPixels(const image::YHeapImage& img) {
    if (img.empty()) return;
    if (img.filter() != image::YCompression::NONE)
        throw YRuntimeException("The image holds compressed pixels; decompress it first");
    std::uint64_t bits;
    if (__builtin_mul_overflow(img.size(), std::uint64_t(img.typeBits()), &bits) ||
        bits > img.usedBytes() * 8)
        throw YOutOfRangeException("Image buffer holds " + std::to_string(img.usedBytes()) +
                                   " bytes, fewer than its shape needs");
}

// Extents of the two-dimensional view: 0 when empty, 1 for an extent the store lacks.
inline std::uint32_t extentOf(const image::YHeapImage& img, std::size_t d) {
    if (img.empty()) return 0;
    return d < img.shape().size() ? img.shape()[d] : 1;
}

}  // namespace halvren::imglib::detail
