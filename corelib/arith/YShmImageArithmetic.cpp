// The arithmetic operators of the image in a shared-memory segment. They share
// the pixel loops of the heap image; only the frame (where the result is
// allocated) is instantiated here.
#include <halvren/YShmImage.h>
#include "YBasicImageArithmetic_impl.h"

namespace halvren::image {
Y_ARITH_INSTANTIATE(YShmAllocator)
}  // namespace halvren::image
