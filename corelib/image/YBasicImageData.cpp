#include "YBasicImageData_impl.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace halvren::image {

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kHugeThreshold = std::size_t(4) << 20;
}  // namespace

char* YBlockMemory<std::allocator<char>>::allocate(std::allocator<char>&, std::size_t n) {
    if (n < kHugeThreshold) {
        void* p = std::malloc(n);
        if (!p) throw std::bad_alloc();
        return static_cast<char*>(p);
    }
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, n) != 0) throw std::bad_alloc();
    // Advice only: a kernel without transparent huge pages just says no.
    madvise(p, n & ~(kHugePage - 1), MADV_HUGEPAGE);
    return static_cast<char*>(p);
}

void YBlockMemory<std::allocator<char>>::deallocate(std::allocator<char>&, char* p, std::size_t) noexcept {
    std::free(p);
}

template class YBasicImageData<std::allocator<char>>;

}  // namespace halvren::image
