// Copies of NeXus nodes and trees between the heap and a segment, both ways.
#include <halvren/YShmNeXus.h>
#include "YNeXusTree_impl.h"

using YHeapAlloc = std::allocator<char>;
using YSegmentAlloc = halvren::image::YShmAllocator;
Y_NEXUS_INSTANTIATE_COPIES(YHeapAlloc, YSegmentAlloc)
Y_NEXUS_INSTANTIATE_COPIES(YSegmentAlloc, YHeapAlloc)
template halvren::nexus::YBasicNeXusTree<YHeapAlloc>::YBasicNeXusTree(
    const halvren::nexus::YBasicNeXusTree<YSegmentAlloc>&, const YHeapAlloc&);
template halvren::nexus::YBasicNeXusTree<YSegmentAlloc>::YBasicNeXusTree(
    const halvren::nexus::YBasicNeXusTree<YHeapAlloc>&, const YSegmentAlloc&);
