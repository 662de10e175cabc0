#include "bin/HugePageBlocks.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

void ostrel::setUpLargeBlocks() noexcept {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(HUGE_PAGE_BLOCK_BYTES));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define OSTREL_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifndef OSTREL_SANITIZER_ALLOCATOR

// The C library's aligned allocation (what its posix_memalign calls).
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);

extern "C" int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    const int savedErrno = errno;
    constexpr std::size_t hugePage = std::size_t(2) << 20;
    const bool large = size >= ostrel::HUGE_PAGE_BLOCK_BYTES;
    // A large block from a huge page's start: the bytes before its first
    // whole huge page would be small pages, each its own fault.
    void* p = __libc_memalign(large && alignment < hugePage ? hugePage : alignment, size);
    if (!p) {
        errno = savedErrno;
        return ENOMEM;
    }
    if (large) {
        const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t first = (begin + hugePage - 1) & ~std::uintptr_t(hugePage - 1);
        const std::uintptr_t last = (begin + size) & ~std::uintptr_t(hugePage - 1);
        // Advice only: a kernel without transparent huge pages says no.
        if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
    errno = savedErrno;
    *block = p;
    return 0;
}

bool ostrel::hugePageBlocksBuilt() noexcept { return true; }

#else

bool ostrel::hugePageBlocksBuilt() noexcept { return false; }

#endif
