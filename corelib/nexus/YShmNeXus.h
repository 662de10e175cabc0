#pragma once
// The NeXus classes in a shared-memory segment: nodes, path map, values and the
// tree's count block all lie in the segment of the tree's allocator.

#include <halvren/YNeXusAttribute.h>
#include <halvren/YNeXusData.h>
#include <halvren/YNeXusGroup.h>
#include <halvren/YNeXusNode.h>
#include <halvren/YNeXusTree.h>
#include <halvren/YShmImage.h>

namespace halvren::nexus {

using image::YShmAllocator;

extern template class YBasicNeXusNode<YShmAllocator>;
extern template class YBasicNeXusGroup<YShmAllocator>;
extern template class YAbstractNeXusData<YShmAllocator>;
extern template class YBasicNeXusData<YShmAllocator>;
extern template class YBasicNeXusAttribute<YShmAllocator>;
extern template class YBasicNeXusTree<YShmAllocator>;

using YShmNeXusNode = YBasicNeXusNode<YShmAllocator>;
using YShmNeXusGroup = YBasicNeXusGroup<YShmAllocator>;
using YShmNeXusData = YBasicNeXusData<YShmAllocator>;
using YShmNeXusAttribute = YBasicNeXusAttribute<YShmAllocator>;
using YShmNeXusTree = YBasicNeXusTree<YShmAllocator>;

}  // namespace halvren::nexus
