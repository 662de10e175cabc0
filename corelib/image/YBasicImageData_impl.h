/*
 * Keeps image bytes in a reference-counted block: a header with the count, capacity, size and
 * owning allocator, then the bytes themselves. Copies within equal allocators share the block,
 * while crossing to an unequal one copies the bytes. data() and resize() pass through _privatize()
 * before a write, so other holders do not see the change. Replacement blocks are allocated and
 * filled before _release() drops the old one, so a failed allocation leaves the object as it was.
 */
#pragma once
// Member bodies of YBasicImageData; included only by instantiation files.

#include <iostream>
#include <utility>

#include <halvren/YBasicImageData.h>

namespace halvren::image {

template <class Alloc>
YBasicImageData<Alloc>::YBasicImageData(const Alloc& alloc) : _alloc(alloc), _block() {}

template <class Alloc>
YBasicImageData<Alloc>::YBasicImageData(std::uint32_t n, const Alloc& alloc) : _alloc(alloc), _block() {
    // A length of zero makes no block at all, so data() and cdata() then return null.
    if (n > 0) _block = _allocate(n, n);
}

template <class Alloc>
YBasicImageData<Alloc>::YBasicImageData(std::uint32_t n, YUnfilled, const Alloc& alloc)
    : _alloc(alloc), _block() {
    if (n > 0) _block = _allocate(n, n, _Fill::Unfilled);
}

template <class Alloc>
YBasicImageData<Alloc>::YBasicImageData(std::uint32_t n, YZeroed, const Alloc& alloc)
    : _alloc(alloc), _block() {
    if (n > 0) _block = _allocate(n, n, _Fill::Zeroed);
}

template <class Alloc>
YBasicImageData<Alloc>::YBasicImageData(const YBasicImageData& other) noexcept
    : _alloc(other._alloc), _block(other._block) {
    // The source still holds its own reference, so the count cannot fall to zero while this one is
    // added.
    if (hasBlock()) _header()->refCount.fetch_add(1);
}

template <class Alloc>
YBasicImageData<Alloc>::YBasicImageData(const YBasicImageData& other, const Alloc& alloc)
    : _alloc(alloc), _block() {
    if (!other.hasBlock()) return;
    if (alloc == other._alloc) {
        _block = other._block;
        _header()->refCount.fetch_add(1);
    } else {
        _copyFrom(other.cdataRaw(), other.size());
    }
}

template <class Alloc>
YBasicImageData<Alloc>::YBasicImageData(YBasicImageData&& other) noexcept
    : _alloc(other._alloc), _block(other._block) {
    other._block = pointer();
}

template <class Alloc>
YBasicImageData<Alloc>::YBasicImageData(YBasicImageData&& other, const Alloc& alloc)
    : _alloc(alloc), _block() {
    if (!other.hasBlock()) return;
    if (alloc == other._alloc) {
        _block = other._block;
        other._block = pointer();
    } else {
        // The source keeps its block on this path, because its bytes were copied and not taken.
        _copyFrom(other.cdataRaw(), other.size());
    }
}

template <class Alloc>
YBasicImageData<Alloc>::~YBasicImageData() {
    _release();
}

template <class Alloc>
YBasicImageData<Alloc>& YBasicImageData<Alloc>::operator=(const YBasicImageData& other) {
    // Keeps its own allocator: shares within one allocator, copies across.
    YBasicImageData tmp(other, _alloc);
    // Only the blocks change places, since tmp was built with _alloc. Its destructor then drops
    // the old block; on self-assignment the count merely goes up and down again.
    std::swap(_block, tmp._block);
    return *this;
}

template <class Alloc>
YBasicImageData<Alloc>& YBasicImageData<Alloc>::operator=(YBasicImageData&& other) {
    if (this == &other) return *this;
    if (_alloc == other._alloc) {
        // The source receives this object's former block and is not left empty.
        swap(other);
    } else {
        YBasicImageData tmp(other, _alloc);
        std::swap(_block, tmp._block);
    }
    return *this;
}

template <class Alloc>
const char* YBasicImageData<Alloc>::cdata() const noexcept {
    if (!hasBlock() || _header()->size == 0) return nullptr;
    return _bytes();
}

template <class Alloc>
char* YBasicImageData<Alloc>::data() {
    if (!hasBlock()) return nullptr;
    // Detaching may move the bytes, so a pointer taken earlier from cdata() can refer to the block
    // that stays with the other holders.
    _privatize();
    return _header()->size == 0 ? nullptr : _bytes();
}

template <class Alloc>
void YBasicImageData<Alloc>::_privatize() {
    if (!hasBlock() || _header()->refCount.load() == 1) return;
    const std::uint32_t n = _header()->size;
    // The copy keeps the full capacity and not just the size, so space set aside by reserve()
    // survives detaching.
    pointer fresh = _allocate(_header()->capacity, n);
    if (n) std::memcpy(reinterpret_cast<char*>(std::to_address(fresh)) + headerBytes, _bytes(), n);
    _release();
    _block = fresh;
}

template <class Alloc>
void YBasicImageData<Alloc>::resize(std::uint32_t n) {
    // With size 6 and capacity 8, resize(10) moves 6 bytes into a block of capacity 10, while
    // resize(3) keeps the block and only lowers the size. resize(0) also keeps an existing block.
    if (n > 0 && (!hasBlock() || _header()->capacity < n)) {
        const std::uint32_t old = size();
        pointer fresh = _allocate(n, old);
        if (old) std::memcpy(reinterpret_cast<char*>(std::to_address(fresh)) + headerBytes, _bytes(), old);
        _release();
        _block = fresh;
    }
    if (!hasBlock()) return;
    _privatize();
    _header()->size = n;
}

template <class Alloc>
void YBasicImageData<Alloc>::reserve(std::uint32_t n) {
    // A block that is large enough stays as it is, even if shared; only growth gives this object a
    // block of its own.
    if (n == 0 || (hasBlock() && _header()->capacity >= n)) return;
    const std::uint32_t old = size();
    pointer fresh = _allocate(n, old);
    if (old) std::memcpy(reinterpret_cast<char*>(std::to_address(fresh)) + headerBytes, _bytes(), old);
    _release();
    _block = fresh;
}

template <class Alloc>
void YBasicImageData<Alloc>::clear() noexcept {
    _release();
}

template <class Alloc>
void YBasicImageData<Alloc>::swap(YBasicImageData& other) noexcept {
    using std::swap;
    swap(_alloc, other._alloc);
    swap(_block, other._block);
}

template <class Alloc>
typename YBasicImageData<Alloc>::pointer YBasicImageData<Alloc>::_allocate(std::uint32_t capacity,
                                                                           std::uint32_t size, _Fill fill) {
    Alloc a(_alloc);
    // The capacity is widened before the addition, so where size_t has 64 bits a capacity near the
    // 32-bit limit cannot wrap when the header is added.
    const std::size_t bytes = headerBytes + std::size_t(capacity);
    pointer block = fill == _Fill::Unfilled ? YBlockMemory<Alloc>::allocateUnfilled(a, bytes)
                    : fill == _Fill::Zeroed ? YBlockMemory<Alloc>::allocateZeroed(a, bytes, headerBytes)
                                            : YBlockMemory<Alloc>::allocate(a, bytes);
    _Data64* h = reinterpret_cast<_Data64*>(std::to_address(block));
    ::new (static_cast<void*>(h)) _Data64{};
    h->allocWord.store(_alloc);
    h->refCount.store(1);
    h->capacity = capacity;
    h->size = size;
    return block;
}

template <class Alloc>
void YBasicImageData<Alloc>::_release() noexcept {
    if (!hasBlock()) return;
    _Data64* h = _header();
    pointer block = _block;
    // The handle is emptied first, so the object holds no block whatever happens to the old one.
    _block = pointer();
    // fetch_sub returns the count before the decrement: 2 means another holder remains, 1 means
    // this was the last.
    if (h->refCount.fetch_sub(1) == 1) {
        // The last holder frees the block through the allocator that made it.
        Alloc owner = h->allocWord.load(_alloc);
        // The length must be read before the header that stores it is destroyed.
        const std::size_t bytes = headerBytes + std::size_t(h->capacity);
        h->~_Data64();
        // This function is noexcept, so a std::exception escaping from here would end the program;
        // it is reported instead.
        try {
            YBlockMemory<Alloc>::deallocate(owner, block, bytes);
        } catch (const std::exception& e) {
            std::cerr << "YBasicImageData: freeing a block failed: " << e.what() << '\n';
        }
    }
}

template <class Alloc>
void YBasicImageData<Alloc>::_copyFrom(const char* bytes, std::uint32_t n) {
    pointer fresh = _allocate(n, n);
    if (n) std::memcpy(reinterpret_cast<char*>(std::to_address(fresh)) + headerBytes, bytes, n);
    _release();
    _block = fresh;
}

}  // namespace halvren::image
