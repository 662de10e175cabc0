// The shared-memory form of the NeXus tree and its XML form.
#include <halvren/YShmNeXus.h>
#include "YNeXusTree_impl.h"

template class halvren::nexus::YBasicNeXusTree<halvren::image::YShmAllocator>;
