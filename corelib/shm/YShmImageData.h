#pragma once
// The shared-memory form of the byte buffer: the segment type, its allocator,
// and the block's allocator word, which names the segment manager that made
// the block so that the last holder, in any process, frees it there.

#include <halvren/YInterprocessSettings.h>

#include <atomic>
#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/managed_shared_memory.hpp>
#include <boost/interprocess/offset_ptr.hpp>
#include <boost/interprocess/sync/interprocess_mutex.hpp>
#include <boost/interprocess/sync/interprocess_recursive_mutex.hpp>
#include <cstdint>

#include <halvren/YBasicImageData.h>

namespace halvren::image {

namespace detail {

// Throws YTimeoutException: a lock of a segment was not had in time.
[[noreturn]] HALVREN_EXPORT void throwSegmentLockTimeout();

// Runs f; a time-out of Boost's while locking (see YInterprocessSettings.h)
// becomes the library's YTimeoutException.
template <class F>
void lockTimeoutsAsOurs(F&& f) {
    try {
        f();
    } catch (const boost::interprocess::interprocess_exception& e) {
        if (e.get_error_code() == boost::interprocess::timeout_when_locking_error) throwSegmentLockTimeout();
        throw;
    }
}

// A lock of Boost's whose time-out throws YTimeoutException. It adds nothing
// to the lock's bytes: a segment is laid out as with Boost's own locks.
template <class Lock>
struct YSegmentLock : Lock {
    void lock() {
        lockTimeoutsAsOurs([this] { Lock::lock(); });
    }
};

// The locks of a segment: its allocator's and its index's.
struct YSegmentLockFamily {
    using mutex_type = YSegmentLock<boost::interprocess::interprocess_mutex>;
    using recursive_mutex_type = YSegmentLock<boost::interprocess::interprocess_recursive_mutex>;
};

}  // namespace detail

// A managed shared-memory segment: red-black-tree best fit, Boost's
// inter-process locks (whose time-out throws YTimeoutException), the default
// offset pointer and the set index. Laid out as Boost's
// managed_shared_memory: either maps the other's segments.
using YShmSegment = boost::interprocess::basic_managed_shared_memory<
    char, boost::interprocess::rbtree_best_fit<detail::YSegmentLockFamily>, boost::interprocess::iset_index>;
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
