#pragma once
// A pixel record of a pixel list: two integers and a value. The message queue
// carries it byte for byte.

#include <cstdint>

#include <yimage/YImageExport.h>

namespace halvren::imglib {

struct YIMAGE_EXPORT YPixel {
    std::int32_t x = 0;
    std::int32_t y = 0;
    double value = 0;
};

static_assert(sizeof(YPixel) == 16, "pixel record is 16 bytes");

}  // namespace halvren::imglib
