#pragma once
// The functor that applies count-rate tables to the pixels of an image.

#include <cstdint>

#include <halvren/YDataTypes.h>
#include <yimage/YBasicImageOptionalData.h>

namespace halvren::imglib::detail {

// The pixel type of an image, for the dispatch.
struct YPixelTypeOf {
    datatypes::Type code;
    std::uint32_t bits;
    datatypes::Type type() const noexcept { return code; }
    std::uint32_t typeBits() const noexcept { return bits; }
};

struct YMaskRows;

// Typed over the image element type alone: the mask reaches it as selection
// rows of the mask's own width, its element type resolved before.
struct ApplyCorrection {
    const YImageOptionalData::ModuleList& modules;
    char* pixels;  // the image's own, writable
    int width, height;
    const YMaskRows& mask;  // absent: nothing masked
    int maskWidth, maskHeight;

    template <class T>
    void fire(const YPixelTypeOf& image) const;
};

}  // namespace halvren::imglib::detail
