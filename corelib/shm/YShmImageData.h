#pragma once
// The shared-memory form of the byte buffer: the segment type, its allocator,
// and the block's allocator word, which names the segment manager that made
// the block so that the last holder, in any process, frees it there.

#include <atomic>
#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/managed_shared_memory.hpp>
#include <boost/interprocess/offset_ptr.hpp>
#include <cstdint>

#include <halvren/YBasicImageData.h>

namespace halvren::image {

// A managed shared-memory segment: red-black-tree best fit, inter-process
// mutex family, the default offset pointer and the set index.
using YShmSegment = boost::interprocess::managed_shared_memory;
using YShmSegmentManager = YShmSegment::segment_manager;
// The allocator of char over a segment; two compare equal when they name the
// same segment manager, that is the same segment in this process.
using YShmAllocator = boost::interprocess::allocator<char, YShmSegmentManager>;

// The reference count of a block is changed from every process that maps it.
static_assert(std::atomic<std::int32_t>::is_always_lock_free,
              "block reference counts must be lock-free to work across processes");

template <>
struct YBlockAllocWord<YShmAllocator> {
    boost::interprocess::offset_ptr<YShmSegmentManager> manager;
    void store(const YShmAllocator& alloc) noexcept { manager = alloc.get_segment_manager(); }
    // The allocator of the segment the block lies in, whatever the holder's.
    YShmAllocator load(const YShmAllocator&) const noexcept { return YShmAllocator(manager.get()); }
};

extern template class YBasicImageData<YShmAllocator>;
using YShmImageData = YBasicImageData<YShmAllocator>;

}  // namespace halvren::image
