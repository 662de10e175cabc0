#include "YBasicImageData_impl.h"

#include <malloc.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>

#include <halvren/YBlockPool.h>

namespace halvren::image {

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kHugeThreshold = std::size_t(4) << 20;
// Unfilled blocks of 2 MiB and more go to the pool when released: a frame of
// a megapixel of 16-bit pixels, the room an HDF5 data set keeps for its
// chunks. Freed instead, the C library may give the top of its heap back to
// the kernel, and the next such block would be cleared by the kernel afresh.
constexpr std::size_t kKeptThreshold = std::size_t(2) << 20;
// What the pool of released unfilled blocks may hold at most.
constexpr std::size_t kKeptBlocks = 4;
constexpr std::size_t kKeptBytes = std::size_t(256) << 20;

char* allocateBlock(std::size_t n) {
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

// Unfilled blocks of kKeptThreshold bytes and more: those images hold now, and up to kKeptBlocks released
// ones (kKeptBytes together), each handed to the next unfilled block of its
// size. A block is kept only once the last image holding it has let it go.
class RecycledBlocks {
public:
    char* take(std::size_t n) {
        char* p = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // The most recently released block of the size: the warmest.
            for (std::size_t i = _count; i-- > 0;) {
                if (_kept[i].bytes != n) continue;
                p = _kept[i].p;
                _remove(i);
                break;
            }
        }
        if (!p) p = allocateBlock(n);
        try {
            std::lock_guard<std::mutex> lock(_mutex);
            _live.insert(p);
        } catch (...) {
            std::free(p);
            throw;
        }
        return p;
    }

    // Takes back p when it is an unfilled block; false for any other block.
    bool give(char* p, std::size_t n) noexcept {
        std::array<char*, kKeptBlocks + 1> dropped{};
        std::size_t nDropped = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_live.erase(p) == 0) return false;
            if (n > kKeptBytes) {
                dropped[nDropped++] = p;
            } else {
                // The oldest blocks make room.
                while (_count > 0 && (_count == kKeptBlocks || _keptBytes + n > kKeptBytes)) {
                    dropped[nDropped++] = _kept[0].p;
                    _remove(0);
                }
                _kept[_count++] = Kept{p, n};
                _keptBytes += n;
            }
        }
        for (std::size_t i = 0; i < nDropped; ++i) std::free(dropped[i]);
        return true;
    }

    void releaseKept() noexcept {
        std::array<char*, kKeptBlocks> dropped{};
        std::size_t nDropped = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            while (_count > 0) {
                dropped[nDropped++] = _kept[0].p;
                _remove(0);
            }
        }
        for (std::size_t i = 0; i < nDropped; ++i) std::free(dropped[i]);
    }

private:
    struct Kept {
        char* p;
        std::size_t bytes;
    };
    void _remove(std::size_t i) noexcept {
        _keptBytes -= _kept[i].bytes;
        for (std::size_t j = i + 1; j < _count; ++j) _kept[j - 1] = _kept[j];
        --_count;
    }

    std::mutex _mutex;
    std::unordered_set<char*> _live;
    std::array<Kept, kKeptBlocks> _kept{};
    std::size_t _count = 0;
    std::size_t _keptBytes = 0;
};

// Never destroyed: images in static storage may free their blocks after any
// destructor of this file has run.
RecycledBlocks& recycled() {
    static RecycledBlocks* const pool = new RecycledBlocks;
    return *pool;
}
}  // namespace

char* YBlockMemory<std::allocator<char>>::allocate(std::allocator<char>&, std::size_t n) {
    return allocateBlock(n);
}

char* YBlockMemory<std::allocator<char>>::allocateUnfilled(std::allocator<char>&, std::size_t n) {
    // Small blocks are the C library's to reuse.
    if (n < kKeptThreshold) return allocateBlock(n);
    return recycled().take(n);
}

char* YBlockMemory<std::allocator<char>>::allocateZeroed(std::allocator<char>&, std::size_t n, std::size_t) {
    // The C library maps a block this large afresh and hands it over as the
    // kernel does, cleared, without writing it (it clears only memory it
    // reuses); smaller blocks it clears as needed.
    void* p = std::calloc(1, n);
    if (!p) throw std::bad_alloc();
    if (n >= kHugeThreshold) {
        // Huge pages for the whole 2 MiB pages inside, as for other large
        // blocks: a reader of the untouched pages then maps the kernel's
        // zero huge page, a writer a huge page.
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t first = (at + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
        const std::uintptr_t end = (at + n) & ~std::uintptr_t(kHugePage - 1);
        if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
    return static_cast<char*>(p);
}

void YBlockMemory<std::allocator<char>>::deallocate(std::allocator<char>&, char* p, std::size_t n) noexcept {
    if (n >= kKeptThreshold && recycled().give(p, n)) return;
    std::free(p);
}

namespace {
struct Holders {
    std::mutex lock;
    std::unordered_set<void (*)() noexcept> release;
};
Holders& holders() {
    static Holders* const list = new Holders;  // never destroyed: registered from static caches
    return *list;
}
}  // namespace

void addKeptBlockHolder(void (*release)() noexcept) {
    Holders& h = holders();
    const std::lock_guard<std::mutex> guard(h.lock);
    h.release.insert(release);
}

void releaseKeptBlocks() noexcept {
    {
        // The holders' blocks first: what they let go is then freed below.
        Holders& h = holders();
        const std::lock_guard<std::mutex> guard(h.lock);
        for (auto release : h.release) release();
    }
    recycled().releaseKept();
    malloc_trim(0);
}

template class YBasicImageData<std::allocator<char>>;

}  // namespace halvren::image
