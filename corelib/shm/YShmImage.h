#pragma once
// Images in a shared-memory segment: shape extents and pixel block live in the
// segment of the image's allocator, and every reference is an offset pointer,
// so an image object built inside a segment serves every process that maps it.

#include <halvren/YBasicImage.h>
#include <halvren/YShmImageData.h>

namespace halvren::image {

extern template class YBasicImage<YShmAllocator>;
using YShmImage = YBasicImage<YShmAllocator>;

}  // namespace halvren::image
