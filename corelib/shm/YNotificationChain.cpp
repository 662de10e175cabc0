/*
 * Instantiates the chain for process memory and for shared-memory segments.
 */
#include "YNotificationChain_impl.h"

namespace halvren {
template class YNotificationChain<std::allocator<char>>;
template class YNotificationChain<image::YShmAllocator>;
}  // namespace halvren
