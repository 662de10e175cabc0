#pragma once
// The functor that applies count-rate tables to the pixels of an image.

#include <cstdint>

#include "YBasicImageOptionalData.h"
#include "YDataTypes.h"

namespace halvren::imglib::detail {

// The pixel type of an image, for the dispatch.
struct YPixelTypeOf {
    datatypes::Type code;
    std::uint32_t bits;
    datatypes::Type type() const noexcept { return code; }
    std::uint32_t typeBits() const noexcept { return bits; }
};

struct ApplyCorrection {
    const YImageOptionalData::ModuleList& modules;
    char* pixels;  // the image's own, writable
    int width, height;
    const char* mask;  // null: nothing masked
    int maskWidth, maskHeight;

    template <class T, class U>
    void fire(const YPixelTypeOf& image, const YPixelTypeOf& maskType) const;
};

}  // namespace halvren::imglib::detail
