// The shared-memory form of the NeXus tree and its XML form.
#include "YNeXusTree_impl.h"
#include <halvren/YShmNeXus.h>

template class halvren::nexus::YBasicNeXusTree<halvren::image::YShmAllocator>;
