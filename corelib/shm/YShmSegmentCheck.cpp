#include <halvren/YShmSegmentCheck.h>

#include "YShmSegmentCheck_p.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <halvren/YException.h>
#include <halvren/YShmImageData.h>

namespace halvren::shm::detail {

namespace {

using Lock = image::detail::YSegmentLockFamily::mutex_type;
using RecursiveLock = image::detail::YSegmentLockFamily::recursive_mutex_type;
using Algorithm = image::YShmSegmentManager::memory_algorithm;

static_assert(sizeof(AlgorithmView) == sizeof(Algorithm), "the best-fit header's layout changed");
static_assert(sizeof(ManagerView) == sizeof(image::YShmSegmentManager),
              "the segment manager's layout changed");
static_assert(sizeof(Lock) == sizeof(pthread_mutex_t) && sizeof(RecursiveLock) == sizeof(pthread_mutex_t),
              "the segment's locks are no POSIX mutexes");

constexpr std::size_t kindAt = offsetof(pthread_mutex_t, __data.__kind);

// The kind word of a fresh lock of that type, as the maker wrote it.
template <class L>
int kindOfFresh() {
    L fresh;
    int kind = 0;
    std::memcpy(&kind, reinterpret_cast<const unsigned char*>(&fresh) + kindAt, sizeof kind);
    return kind;
}

int kindOf(const unsigned char* lock) {
    int kind = 0;
    std::memcpy(&kind, lock + kindAt, sizeof kind);
    return kind;
}

[[noreturn]] void damaged(const std::string& name, const std::string& what) {
    throw YRuntimeException("The shared-memory segment " + name + " is damaged: " + what);
}

// Each link of the tree whose view lies at viewAt in the segment of size
// bytes must end inside the segment manager's part; a tree is empty exactly
// when it has no root.
void checkTree(const TreeView& tree, std::size_t viewAt, std::size_t size, const std::string& name,
               const char* which) {
    if (tree.count > size / 16)
        damaged(name, std::string("the ") + which + " count " + std::to_string(tree.count) +
                          " exceeds what the segment holds");
    for (int k = 0; k < 3; ++k) {
        const std::uintptr_t raw = tree.links[k];
        if (k == 0 && (raw == 1) != (tree.count == 0))
            damaged(name, std::string("the ") + which + " tree's root does not match its count");
        if (raw == 1) continue;
        const std::uintptr_t fieldAt = viewAt + offsetof(TreeView, links) + k * sizeof(std::uintptr_t);
        const std::uintptr_t target = fieldAt + (raw & ~std::uintptr_t(7));
        if (target < managerAt || target >= size)
            damaged(name, std::string("a link of the ") + which + " tree points outside the segment");
    }
}

}  // namespace

void checkSegmentHeader(const void* bytes, std::size_t size, const std::string& name) {
    if (size < managerAt + sizeof(ManagerView))
        damaged(name, std::to_string(size) + " bytes are too few for a segment");
    const auto* base = static_cast<const unsigned char*>(bytes);
    std::uint32_t state = 0;
    std::memcpy(&state, base, sizeof state);
    if (state != madeState)
        damaged(name, "its state word says it was never finished (" + std::to_string(state) + ")");
    ManagerView m;
    std::memcpy(&m, base + managerAt, sizeof m);
    const AlgorithmView& a = m.algorithm;
    if (a.size != size - managerAt)
        damaged(name, "its header gives " + std::to_string(a.size) + " bytes, the object has " +
                          std::to_string(size - managerAt));
    if (a.extraHeaderBytes != sizeof(image::YShmSegmentManager) - sizeof(Algorithm))
        damaged(name, "its header gives " + std::to_string(a.extraHeaderBytes) +
                          " bytes of manager header, not " +
                          std::to_string(sizeof(image::YShmSegmentManager) - sizeof(Algorithm)));
    if (a.allocated > a.size)
        damaged(name, std::to_string(a.allocated) + " bytes allocated of " + std::to_string(a.size));
    static const int lockKind = kindOfFresh<Lock>(), recursiveKind = kindOfFresh<RecursiveLock>();
    if (kindOf(a.lock) != lockKind || kindOf(m.indexLock) != recursiveKind)
        damaged(name, "a lock of its header is of a kind no segment uses");
    checkTree(a.freeBlocks,
              managerAt + offsetof(ManagerView, algorithm) + offsetof(AlgorithmView, freeBlocks), size, name,
              "free-block");
    checkTree(m.named, managerAt + offsetof(ManagerView, named), size, name, "named-object");
    checkTree(m.unique, managerAt + offsetof(ManagerView, unique), size, name, "unique-object");
}

}  // namespace halvren::shm::detail

namespace halvren::shm {

void checkSegmentObject(const std::string& name) {
    const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return;
        throw YRuntimeException("Cannot open the shared-memory object " + name + ": " + std::strerror(error));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw YRuntimeException("Cannot read the size of the shared-memory object " + name + ": " +
                                std::strerror(error));
    }
    const std::size_t size = std::size_t(st.st_size);
    if (size < detail::managerAt + sizeof(detail::ManagerView)) {
        ::close(fd);
        detail::damaged(name, std::to_string(size) + " bytes are too few for a segment");
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    const int error = errno;
    ::close(fd);
    if (map == MAP_FAILED)
        throw YRuntimeException("Cannot map the shared-memory object " + name + ": " + std::strerror(error));
    try {
        detail::checkSegmentHeader(map, size, name);
    } catch (...) {
        ::munmap(map, size);
        throw;
    }
    ::munmap(map, size);
}

}  // namespace halvren::shm
