#pragma once
// A run of mask elements turned into open flags, one byte per pixel: 1 when
// the element leaves its pixel in (maskTest false; a BOOL element is a byte,
// any non-zero byte masks), 0 when it masks. The kernels that scan by rows
// take the flags from here, so that their typed code depends on the image
// element type alone and the mask type costs one small function each.

#include <cstdint>

namespace ostrel::roi {

template <class TMask>
void openPixels(const void* mask, std::int64_t n, unsigned char* open);

using OpenPixelsFn = void (*)(const void* mask, std::int64_t n, unsigned char* open);

}  // namespace ostrel::roi
