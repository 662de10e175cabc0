#pragma once
// The layout of a managed segment's header as the checks of
// YShmSegmentCheck.h read it: Boost's, checked against Boost's types when
// this library is built.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <halvren/YShmImageData.h>
#include <halvren/YShmSegmentCheck.h>

namespace halvren::shm::detail {

// Where the segment manager begins: after the word that says whether the
// segment is made.
constexpr std::size_t managerAt = boost::interprocess::ipcdetail::shmem_open_or_create<
    image::YShmSegmentManager::memory_algorithm>::type::ManagedOpenOrCreateUserOffset;
// That word's value once the maker has finished.
constexpr std::uint32_t madeState = 2;

// An intrusive tree's count and header node (parent, leftmost, rightmost) as
// offset pointers: each holds the distance from itself, 1 for none, with the
// node's colour in its low bits.
struct TreeView {
    std::size_t count;
    std::uintptr_t links[3];
};
// The best-fit allocator's header: its lock, the tree of free blocks, the
// bytes of header that follow it, the bytes allocated and the segment's size.
struct AlgorithmView {
    unsigned char lock[sizeof(image::detail::YSegmentLockFamily::mutex_type)];
    TreeView freeBlocks;
    std::size_t extraHeaderBytes;
    std::size_t allocated;
    std::size_t size;
};
// The segment manager: the allocator, then the index's lock and its trees of
// named and unique objects.
struct ManagerView {
    AlgorithmView algorithm;
    unsigned char indexLock[sizeof(image::detail::YSegmentLockFamily::recursive_mutex_type)];
    TreeView named;
    TreeView unique;
};

// checkSegmentObject, then use(check) on the read-only mapping of the check
// while it lasts; not called for a missing object. A fault found while a
// user of the segment held one of its locks is looked at again for a while
// (it may be a change half done).
std::size_t checkSegmentObject(const std::string& name,
                               const std::function<void(const YShmSegmentCheck&)>& use,
                               YShmSegmentCheck::Extent extent = YShmSegmentCheck::Extent::Whole);

// The whole check of a segment this process has mapped for reading and
// writing and that others may be using at the same time: under its index's
// and allocator's locks (each waited for at most its time-out,
// YTimeoutException), so that no change is half done while it is read.
void checkSegmentInUse(image::YShmSegmentManager& manager, std::size_t size, const std::string& name);

}  // namespace halvren::shm::detail
