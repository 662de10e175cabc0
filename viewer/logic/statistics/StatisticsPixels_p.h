#pragma once
// Checks made before a whole-image pass reads the pixel store of an image in
// place: a supported element type, and uncompressed pixels that fill the shape.

#include <cstdint>
#include <string>

#include <halvren/YCompression.h>
#include <halvren/YDataTypes.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

namespace ostrel::stats {

inline void requireElementType(const halvren::imglib::YImage& image) {
    if (!halvren::datatypes::hasElementType(image.type(), image.typeBits()))
        halvren::datatypes::throwMissingImplementation(image.type(), image.typeBits());
}

inline void requireReadable(const halvren::imglib::YImage& image, const std::string& what) {
    if (image.size() == 0) return;
    const halvren::imglib::YImage::ImageData store = image.imageData();
    if (store.filter() != halvren::image::YCompression::NONE)
        throw halvren::YBadParameterException(what + " holds compressed pixels; decompress it first");
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(image.size(), std::uint64_t(image.typeBits() / 8), &bytes) ||
        store.usedBytes() < bytes)
        throw halvren::YBadParameterException(what + " holds " + std::to_string(store.usedBytes()) +
                                              " bytes, fewer than its " + std::to_string(image.size()) +
                                              " pixels need");
}

}  // namespace ostrel::stats
