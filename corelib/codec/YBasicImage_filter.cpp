// setFilter of the heap and the shared-memory image.
#include <halvren/YShmImage.h>
#include "YBasicImage_filter_impl.h"

namespace halvren::image {
template HALVREN_EXPORT void YBasicImage<std::allocator<char>>::setFilter(YCompression::FILTER,
                                                                          std::uint32_t);
template HALVREN_EXPORT void YBasicImage<YShmAllocator>::setFilter(YCompression::FILTER, std::uint32_t);
}  // namespace halvren::image
