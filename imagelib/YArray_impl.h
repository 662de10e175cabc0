/*
 * Keeps one block of raw element storage, obtained from the stored allocator, with a count that
 * never passes its capacity. Growth goes through reserve, which moves the elements to a larger
 * block; pushBack and resize call it before they write. Copying builds a new block, while moving
 * and swapping hand over the block together with its allocator.
 */
#pragma once
// Member bodies of YArray; included only by instantiation files.

#include <algorithm>
#include <cstring>

#include <halvren/YException.h>
#include <yimage/YArray.h>

namespace halvren::imglib {

template <class T, class Alloc>
YArray<T, Alloc>::YArray(const Alloc& alloc) : _alloc(alloc), _data(), _size(0), _capacity(0) {}

template <class T, class Alloc>
YArray<T, Alloc>::YArray(const YArray& other) : YArray(other, other._alloc) {}

// The new array's capacity is the source's count, not its capacity. The count is checked first
// because a count beyond the capacity would make the copy read past the source's block.
template <class T, class Alloc>
template <class A2>
YArray<T, Alloc>::YArray(const YArray<T, A2>& other, const Alloc& alloc) : YArray(alloc) {
    if (other._size > other._capacity) throw YRuntimeException("YArray: more elements than capacity");
    reserve(other._size);
    if (other._size) std::memcpy(data(), other.data(), std::size_t(other._size) * sizeof(T));
    _size = other._size;
}

template <class T, class Alloc>
YArray<T, Alloc>::YArray(YArray&& other) noexcept
    : _alloc(other._alloc), _data(other._data), _size(other._size), _capacity(other._capacity) {
    other._data = Pointer();
    other._size = other._capacity = 0;
}

template <class T, class Alloc>
YArray<T, Alloc>::~YArray() {
    _free();
}

// The parameter is already a copy or a moved-from value, so swapping suffices; the old block is
// freed when the parameter dies.
template <class T, class Alloc>
YArray<T, Alloc>& YArray<T, Alloc>::operator=(YArray other) noexcept {
    swap(other);
    return *this;
}

template <class T, class Alloc>
void YArray<T, Alloc>::swap(YArray& other) noexcept {
    using std::swap;
    swap(_alloc, other._alloc);
    swap(_data, other._data);
    swap(_size, other._size);
    swap(_capacity, other._capacity);
}

template <class T, class Alloc>
T& YArray<T, Alloc>::at(std::uint32_t i) {
    if (i >= _size) throw YOutOfRangeException("YArray index " + std::to_string(i) + " out of range");
    return data()[i];
}

template <class T, class Alloc>
const T& YArray<T, Alloc>::at(std::uint32_t i) const {
    if (i >= _size) throw YOutOfRangeException("YArray index " + std::to_string(i) + " out of range");
    return data()[i];
}

template <class T, class Alloc>
void YArray<T, Alloc>::pushBack(const T& value) {
    // Capacity goes 0, 8, 16 and so on, doubled in 64 bits so that 0x80000000 is clamped to
    // 0xffffffff instead of wrapping to 0. At that limit reserve changes nothing and the second
    // test throws.
    if (_size == _capacity) {
        const std::uint64_t grown = std::max<std::uint64_t>(8, std::uint64_t(_capacity) * 2);
        reserve(static_cast<std::uint32_t>(std::min<std::uint64_t>(grown, 0xffffffffULL)));
        if (_size == _capacity) throw YOutOfRangeException("YArray cannot hold more elements");
    }
    data()[_size++] = value;
}

// Shrinking only lowers the count; the block and its capacity stay.
template <class T, class Alloc>
void YArray<T, Alloc>::resize(std::uint32_t n) {
    reserve(n);
    for (std::uint32_t i = _size; i < n; ++i) data()[i] = T();
    _size = n;
}

template <class T, class Alloc>
void YArray<T, Alloc>::reserve(std::uint32_t n) {
    if (n <= _capacity) return;
    ElementAlloc alloc(_alloc);
    Pointer fresh = alloc.allocate(n);
    if (_size) std::memcpy(std::to_address(fresh), data(), std::size_t(_size) * sizeof(T));
    // The old block is released only after the new one is allocated and filled, so a failed
    // allocation leaves the array unchanged.
    _free();
    _data = fresh;
    _capacity = n;
}

template <class T, class Alloc>
void YArray<T, Alloc>::clear() noexcept {
    _free();
    _data = Pointer();
    _size = _capacity = 0;
}

template <class T, class Alloc>
bool YArray<T, Alloc>::_liesWithin(const void* begin, const void* end) const noexcept {
    if (_size > _capacity) return false;
    if (_capacity == 0) return true;
    const auto a = reinterpret_cast<std::uintptr_t>(data()), lo = reinterpret_cast<std::uintptr_t>(begin),
               hi = reinterpret_cast<std::uintptr_t>(end);
    // Testing a <= hi first keeps hi - a from wrapping. For 8 elements of 4 bytes, a block
    // starting 32 bytes before the end passes, one starting 31 bytes before it fails.
    return a >= lo && a <= hi && std::uint64_t(_capacity) * sizeof(T) <= hi - a;
}

// Leaves the pointer and the counts as they were, so a caller that keeps the array must set them
// anew.
template <class T, class Alloc>
void YArray<T, Alloc>::_free() noexcept {
    if (_data != Pointer()) ElementAlloc(_alloc).deallocate(_data, _capacity);
}

}  // namespace halvren::imglib
