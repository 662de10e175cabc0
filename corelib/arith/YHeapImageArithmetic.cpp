// The arithmetic operators of the heap image.
#include "YBasicImageArithmetic_impl.h"

namespace halvren::image {
Y_ARITH_INSTANTIATE(std::allocator<char>)
}  // namespace halvren::image
