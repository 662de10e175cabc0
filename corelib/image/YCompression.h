#pragma once
// Compression state of an image buffer.

#include <cstdint>

#include "YExport.h"

namespace halvren::image {

class HALVREN_EXPORT YCompression {
public:
    enum FILTER : std::int32_t { NONE = -1, LZ4 = 0, BS2LZ4 = 1, BS4LZ4 = 2 };
};

}  // namespace halvren::image
