#pragma once
// Reference-counted copy-on-write byte buffer under every image, generic over
// an allocator of char (the heap, or a managed shared-memory segment).

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include <halvren/YExport.h>

namespace halvren::image {

// What a block records about the allocator that made it. The heap form keeps
// the word but never uses it; the shared-memory form stores the segment
// manager there, so that any process can free the block.
template <class Alloc>
struct YBlockAllocWord {
    std::uint32_t unused;
    void store(const Alloc&) noexcept {}
    Alloc load(const Alloc& holder) const noexcept { return holder; }
};

// Where blocks come from. The generic form uses the allocator; the heap form
// aligns large blocks to 2 MiB and asks the kernel for huge pages, which
// halves the cost of first touching a fresh frame.
template <class Alloc>
struct YBlockMemory {
    using Traits = std::allocator_traits<Alloc>;
    static typename Traits::pointer allocate(Alloc& a, std::size_t n) { return Traits::allocate(a, n); }
    static typename Traits::pointer allocateUnfilled(Alloc& a, std::size_t n) { return allocate(a, n); }
    // A block whose bytes from `from` on are zero.
    static typename Traits::pointer allocateZeroed(Alloc& a, std::size_t n, std::size_t from) {
        const typename Traits::pointer p = allocate(a, n);
        std::memset(reinterpret_cast<char*>(std::to_address(p)) + from, 0, n - from);
        return p;
    }
    static void deallocate(Alloc& a, typename Traits::pointer p, std::size_t n) {
        Traits::deallocate(a, p, n);
    }
};
template <>
struct HALVREN_EXPORT YBlockMemory<std::allocator<char>> {
    static char* allocate(std::allocator<char>&, std::size_t n);
    // A large block whose bytes may be left over from an earlier image: one
    // of a few released blocks of the same size when there is one (its pages
    // are already mapped, so the kernel zeroes nothing), else a new block.
    // Such a block goes back to that small pool when it is freed.
    static char* allocateUnfilled(std::allocator<char>&, std::size_t n);
    // A block of zero bytes. A large one is mapped afresh and left as the
    // kernel hands it over, cleared: nothing here writes its pages (a reader
    // of pages never written finds the kernel's shared zero page).
    static char* allocateZeroed(std::allocator<char>&, std::size_t n, std::size_t from);
    static void deallocate(std::allocator<char>&, char* p, std::size_t n) noexcept;
};

// Asks for a buffer whose bytes are not set, for a caller that writes every
// one of them before anything reads it (a reader decoding a whole frame).
struct YUnfilled {
    explicit YUnfilled() = default;
};
inline constexpr YUnfilled unfilled{};

// Asks for a buffer of zero bytes, for a caller that needs them so (an
// all-zero mask): on the heap a large one is the pages the system hands over
// cleared, which nothing clears again.
struct YZeroed {
    explicit YZeroed() = default;
};
inline constexpr YZeroed zeroed{};

template <class Alloc>
class YBasicImageData {
    template <class>
    friend class YBasicImageData;

public:
    using allocator_type = Alloc;
    using Traits = std::allocator_traits<Alloc>;
    using pointer = typename Traits::pointer;

    // Block header; the bytes follow it in the same allocation.
    struct _Data64 {
        YBlockAllocWord<Alloc> allocWord;
        std::atomic<std::int32_t> refCount;
        std::uint32_t capacity;
        std::uint32_t size;
    };
    static constexpr std::size_t headerBytes = (sizeof(_Data64) + 15) & ~std::size_t(15);

    // Two constructors rather than a default argument, the first a template:
    // an allocator that cannot be made from nothing (shared memory) then only
    // loses it, whichever compiler asks whether the type is
    // default-constructible or instantiates the class explicitly.
    template <class A = Alloc, class = std::enable_if_t<std::is_default_constructible_v<A>>>
    YBasicImageData() : YBasicImageData(A()) {}
    explicit YBasicImageData(const Alloc& alloc);
    YBasicImageData(std::uint32_t n, const Alloc& alloc = Alloc());
    // n bytes the caller fills: on the heap they may come recycled from a
    // released image of the same size.
    YBasicImageData(std::uint32_t n, YUnfilled, const Alloc& alloc = Alloc());
    // n zero bytes.
    YBasicImageData(std::uint32_t n, YZeroed, const Alloc& alloc = Alloc());
    YBasicImageData(const YBasicImageData& other) noexcept;
    YBasicImageData(const YBasicImageData& other, const Alloc& alloc);
    YBasicImageData(YBasicImageData&& other) noexcept;
    YBasicImageData(YBasicImageData&& other, const Alloc& alloc);
    // From a buffer of the other allocator form: always copies the bytes.
    template <class A2, class = std::enable_if_t<!std::is_same_v<A2, Alloc>>>
    YBasicImageData(const YBasicImageData<A2>& other, const Alloc& alloc) : _alloc(alloc), _block() {
        if (other.hasBlock()) _copyFrom(other.cdataRaw(), other.size());
    }
    ~YBasicImageData();

    YBasicImageData& operator=(const YBasicImageData& other);
    YBasicImageData& operator=(YBasicImageData&& other);

    char* data();
    const char* data() const noexcept { return cdata(); }
    const char* cdata() const noexcept;
    std::uint32_t size() const noexcept { return hasBlock() ? _header()->size : 0; }
    std::uint32_t capacity() const noexcept { return hasBlock() ? _header()->capacity : 0; }
    bool empty() const noexcept { return size() == 0; }
    bool ownData() const noexcept { return !hasBlock() || _header()->refCount.load() == 1; }
    bool hasBlock() const noexcept { return _block != pointer(); }
    std::int32_t refCount() const noexcept { return hasBlock() ? _header()->refCount.load() : 0; }
    Alloc alloc() const { return _alloc; }

    template <class A2>
    bool operator==(const YBasicImageData<A2>& other) const noexcept {
        if (hasBlock() != other.hasBlock()) return false;
        if (!hasBlock()) return true;
        if (size() != other.size()) return false;
        return size() == 0 || std::memcmp(cdataRaw(), other.cdataRaw(), size()) == 0;
    }

    void resize(std::uint32_t n);
    void reserve(std::uint32_t n);
    void clear() noexcept;
    void swap(YBasicImageData& other) noexcept;
    void _privatize();

private:
    _Data64* _header() const noexcept { return reinterpret_cast<_Data64*>(std::to_address(_block)); }
    // Bytes of the block, also when its size is 0 (null without a block).
    const char* cdataRaw() const noexcept {
        return hasBlock() ? reinterpret_cast<const char*>(std::to_address(_block)) + headerBytes : nullptr;
    }
    char* _bytes() const noexcept { return reinterpret_cast<char*>(std::to_address(_block)) + headerBytes; }
    // Where a new block's bytes come from: a fresh block, possibly a
    // recycled one (unfilled), or zero bytes.
    enum class _Fill { Fresh, Unfilled, Zeroed };
    pointer _allocate(std::uint32_t capacity, std::uint32_t size, _Fill fill = _Fill::Fresh);
    void _release() noexcept;
    void _copyFrom(const char* bytes, std::uint32_t n);

    Alloc _alloc;
    pointer _block;
};

extern template class YBasicImageData<std::allocator<char>>;
using YImageData = YBasicImageData<std::allocator<char>>;

}  // namespace halvren::image
