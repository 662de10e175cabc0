#pragma once
// The all-zero pixel mask the readers give an image that brings none. Private
// to libYImage.

#include <yimage/YImage.h>

namespace halvren::imglib::detail {

// UINT 32 zeros of the size, shared (copy-on-write) with the other zero masks
// of that size: the last size asked for is kept.
YImage zeroMask(int width, int height);

}  // namespace halvren::imglib::detail
