#include "YBasicImageData_impl.h"

namespace halvren::image {
template class YBasicImageData<std::allocator<char>>;
}
