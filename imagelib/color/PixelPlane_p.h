#pragma once
// What the typed colour and contrast kernels see of an image: its pixel type
// (for the dispatch), its pixel bytes and its extents. Private to libYImage.

#include <cstdint>

#include <halvren/YDataTypes.h>

namespace halvren::imglib::detail {

struct PixelPlane {
    datatypes::Type pixelType = datatypes::NONE;
    std::uint32_t bits = 0;
    const void* pixels = nullptr;  // null: no pixels
    std::uint64_t width = 0;       // row length
    std::uint64_t height = 0;
    std::uint64_t count = 0;  // number of pixels

    datatypes::Type type() const noexcept { return pixelType; }
    std::uint32_t typeBits() const noexcept { return bits; }
};

}  // namespace halvren::imglib::detail
