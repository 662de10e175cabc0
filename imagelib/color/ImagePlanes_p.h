#pragma once
// From YImage to the raw planes of the typed kernels. Private to libYImage.

#include <yimage/YImage.h>
#include "PixelPlane_p.h"

namespace halvren::imglib::detail {

inline PixelPlane planeOf(const YImage& image) {
    PixelPlane p;
    p.pixelType = image.type();
    p.bits = image.typeBits();
    p.pixels = image.empty() ? nullptr : image.data();
    p.count = p.pixels ? image.size() : 0;
    p.width = p.pixels ? static_cast<std::uint64_t>(image.width()) : 0;
    p.height = p.pixels ? static_cast<std::uint64_t>(image.height()) : 0;
    return p;
}

// The mask argument, else the image's metadata pixel mask, else an empty INT
// 32 image; a mask of another width or height loses its pixels (its pixel
// type still selects the kernel).
inline YImage chooseMask(const YImage& image, const YImage* mask) {
    YImage chosen;
    if (mask) {
        chosen = *mask;
    } else if (auto stored = image.optionalData().pixel_mask()) {
        chosen = std::move(*stored);
    }
    if (chosen.width() != image.width() || chosen.height() != image.height()) chosen.clear();
    return chosen;
}

}  // namespace halvren::imglib::detail
