/*
 * Compiles the shared-memory image's template members here once, for all includers to link.
 */
#include <halvren/YShmImage.h>

#include "YBasicImage_impl.h"

namespace halvren::image {
template class YBasicImage<YShmAllocator>;
}
