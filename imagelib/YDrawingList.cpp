/*
 * Instantiates the heap form that the header declares as extern template.
 */
#include "YDrawingList_impl.h"

namespace halvren::imglib {

template class YDrawingList<std::allocator<char>>;

}  // namespace halvren::imglib
