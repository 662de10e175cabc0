#include <halvren/YShmImageData.h>

#include "YBasicImageData_impl.h"

namespace halvren::image {
template class YBasicImageData<YShmAllocator>;
}
