#include "YArray_impl.h"
#include "YPixel.h"

namespace halvren::imglib {

template class YArray<YPixel, std::allocator<char>>;

}  // namespace halvren::imglib
