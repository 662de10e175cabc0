#include "YArray_impl.h"
#include <yimage/YPixel.h>

namespace halvren::imglib {

template class YArray<YPixel, std::allocator<char>>;

}  // namespace halvren::imglib
