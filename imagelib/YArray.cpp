/*
 * Instantiates the array of YPixel records on the heap, so that its member bodies are compiled
 * here.
 */
#include <yimage/YPixel.h>
#include "YArray_impl.h"

namespace halvren::imglib {

template class YArray<YPixel, std::allocator<char>>;

}  // namespace halvren::imglib
