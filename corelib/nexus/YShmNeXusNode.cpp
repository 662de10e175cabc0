// The shared-memory form of the NeXus node classes.
#include <halvren/YShmNeXus.h>
#include "YNeXus_impl.h"

using YSegmentAlloc = halvren::image::YShmAllocator;
Y_NEXUS_INSTANTIATE_FORM(YSegmentAlloc)
Y_NEXUS_INSTANTIATE_COPIES(YSegmentAlloc, YSegmentAlloc)
#define Y_INST(T) Y_NEXUS_VALUE_INSTANCES(YSegmentAlloc, T)
Y_ALL_TYPES(Y_INST)
#undef Y_INST
