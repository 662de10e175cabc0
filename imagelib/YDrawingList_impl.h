/*
 * Stores drawing records of different sizes one after another in a byte array and finds them
 * through a table of offsets. pushBack() has _increase() make room in both arrays, then copies the
 * record in and advances the counters. Copies go through _copyFrom(), moves and assignments
 * through _swapContents(), which leaves the allocator alone and therefore needs equal allocators
 * on both sides. Before a list in foreign memory is used, _liesWithin() has to vouch for its
 * arrays, since _isWellFormed() reads through them.
 */
#pragma once
// Member bodies of YDrawingList; included only by instantiation files.

#include <cstring>
#include <utility>

#include <halvren/YException.h>
#include <yimage/YDrawingList.h>
#include <yimage/YDrawingString.h>

namespace halvren::imglib {

namespace detail {
// ceil(old x 1.3), in integers so that 10 grows to 13 and not to 14.
inline std::uint32_t grownCapacity(std::uint32_t old, std::uint32_t first) {
    if (old == 0) return first;
    // Adding 9 before dividing rounds up: 10 gives 139 / 10 = 13, and 1024 gives 13321 / 10 =
    // 1332. The result always exceeds old, which the loop in _increase() needs to come to an end.
    // The 64-bit product cannot wrap before the check.
    const std::uint64_t grown = (std::uint64_t(old) * 13 + 9) / 10;
    if (grown > 0xffffffffULL) throw YOutOfRangeException("YDrawingList cannot grow beyond 4 GiB");
    return static_cast<std::uint32_t>(grown);
}
}  // namespace detail

template <class Alloc>
YDrawingList<Alloc>::YDrawingList(const Alloc& alloc)
    : _alloc(alloc),
      _offsets(),
      _primitives(),
      _numberOfItemsUsed(0),
      _numberOfItems(0),
      _primitiveArrayUsedSize(0),
      _primitiveArraySize(0) {}

// The delegated constructor has completed when _copyFrom() runs, so if that throws, the destructor
// runs and frees what was allocated.
template <class Alloc>
YDrawingList<Alloc>::YDrawingList(const YDrawingList& other) : YDrawingList(other._alloc) {
    _copyFrom(other);
}

template <class Alloc>
template <class A2>
YDrawingList<Alloc>::YDrawingList(const YDrawingList<A2>& other, const Alloc& alloc) : YDrawingList(alloc) {
    _copyFrom(other);
}

// Swapping with a new empty list leaves the source empty but usable, with its allocator.
template <class Alloc>
YDrawingList<Alloc>::YDrawingList(YDrawingList&& other) noexcept : YDrawingList(other._alloc) {
    _swapContents(other);
}

template <class Alloc>
YDrawingList<Alloc>::~YDrawingList() {
    _free();
}

template <class Alloc>
void YDrawingList<Alloc>::swap(YDrawingList& other) noexcept {
    using std::swap;
    // Arrays and allocator change sides together, so each array is still freed by the allocator it
    // came from.
    swap(_alloc, other._alloc);
    _swapContents(other);
}

template <class Alloc>
YDrawingList<Alloc>& YDrawingList<Alloc>::operator=(YDrawingList other) {
    // The parameter is already a private copy or a moved list, so its arrays can be taken over if
    // the allocators are equal. Otherwise they are copied once more with this list's allocator,
    // and a failure there leaves the list unchanged.
    if (_alloc == other._alloc) {
        _swapContents(other);
    } else {
        YDrawingList copy(other, _alloc);
        _swapContents(copy);
    }
    return *this;
}

template <class Alloc>
void YDrawingList<Alloc>::clear() noexcept {
    // Gives the memory back, not just the items. _free() leaves the pointers as they are, so they
    // must be reset here or the destructor would free them again.
    _free();
    _offsets = OffsetPointer();
    _primitives = BytePointer();
    _numberOfItemsUsed = _numberOfItems = _primitiveArrayUsedSize = _primitiveArraySize = 0;
}

template <class Alloc>
void YDrawingList<Alloc>::pushBack(const YDrawingPrimitive& p) {
    const std::uint32_t bytes = YDrawingPrimitive::recordSize(p.type());
    if (bytes == 0) return;
    // May throw, and so comes before the counters change: a failed append leaves the items as they
    // were.
    _increase(bytes);
    // The new record starts where the used bytes end. With records of 40 and then 48 bytes the
    // offsets are 0 and 40, and 88 bytes are used.
    std::to_address(_offsets)[_numberOfItemsUsed] = static_cast<std::int32_t>(_primitiveArrayUsedSize);
    std::memcpy(std::to_address(_primitives) + _primitiveArrayUsedSize, &p, bytes);
    ++_numberOfItemsUsed;
    _primitiveArrayUsedSize += bytes;
}

template <class Alloc>
YDrawingPrimitive& YDrawingList<Alloc>::operator[](std::uint32_t i) {
    // The reference returned points into the byte array; it is invalid once pushBack() has to
    // enlarge that array or clear() is called.
    if (i >= _numberOfItemsUsed) throw YOutOfRangeException("Error: Access to YDrawingList is out of range");
    return *reinterpret_cast<YDrawingPrimitive*>(std::to_address(_primitives) + std::to_address(_offsets)[i]);
}

template <class Alloc>
const YDrawingPrimitive& YDrawingList<Alloc>::operator[](std::uint32_t i) const {
    if (i >= _numberOfItemsUsed) throw YOutOfRangeException("Error: Access to YDrawingList is out of range");
    return *reinterpret_cast<const YDrawingPrimitive*>(std::to_address(_primitives) +
                                                       std::to_address(_offsets)[i]);
}

template <class Alloc>
void YDrawingList<Alloc>::_increase(std::uint32_t bytes) {
    if (_numberOfItemsUsed == _numberOfItems) {
        const std::uint32_t capacity = detail::grownCapacity(_numberOfItems, 10);
        OffsetAlloc offsetAlloc(_alloc);
        OffsetPointer table = offsetAlloc.allocate(capacity);
        // On the first growth there is no old table, and memcpy must not be given a null pointer.
        if (_numberOfItemsUsed)
            std::memcpy(std::to_address(table), std::to_address(_offsets),
                        4 * std::size_t(_numberOfItemsUsed));
        // Needs the old capacity, so _numberOfItems is updated only afterwards. The table is
        // complete before the bytes are handled, so a failure there leaves a valid list with a
        // larger table.
        if (_offsets != OffsetPointer()) offsetAlloc.deallocate(_offsets, _numberOfItems);
        _offsets = table;
        _numberOfItems = capacity;
    }
    // Used size never exceeds capacity, so the unsigned difference cannot wrap.
    if (_primitiveArraySize - _primitiveArrayUsedSize < bytes) {
        std::uint32_t capacity = _primitiveArraySize;
        // One step may not be enough: with 1000 of 1024 bytes used and 400 needed, 1332 leaves
        // 332, so a second step goes to 1732.
        do {
            capacity = detail::grownCapacity(capacity, 1024);
        } while (capacity - _primitiveArrayUsedSize < bytes);
        BytePointer array = _alloc.allocate(capacity);
        if (_primitiveArrayUsedSize)
            std::memcpy(std::to_address(array), std::to_address(_primitives), _primitiveArrayUsedSize);
        if (_primitives != BytePointer()) _alloc.deallocate(_primitives, _primitiveArraySize);
        _primitives = array;
        _primitiveArraySize = capacity;
    }
}

template <class Alloc>
bool YDrawingList<Alloc>::_isWellFormed() const noexcept {
    if (_numberOfItemsUsed > _numberOfItems || _primitiveArrayUsedSize > _primitiveArraySize) return false;
    // An array pointer is set exactly when its capacity is not zero.
    if ((_numberOfItems != 0) != (_offsets != OffsetPointer())) return false;
    if ((_primitiveArraySize != 0) != (_primitives != BytePointer())) return false;
    const char* bytes = std::to_address(_primitives);
    std::uint64_t expected = 0;
    for (std::uint32_t i = 0; i < _numberOfItemsUsed; ++i) {
        // Each offset must equal the sum of the sizes before it, which rules out gaps and
        // overlaps. The 8 bytes of the record header must fit before the kind is read.
        if (std::uint64_t(std::uint32_t(_offset(i))) != expected || expected + 8 > _primitiveArrayUsedSize)
            return false;
        std::int32_t kind;
        std::memcpy(&kind, bytes + expected, sizeof kind);
        const std::uint32_t size = YDrawingPrimitive::recordSize(kind);
        if (size == 0 || expected + size > _primitiveArrayUsedSize) return false;
        if (kind == YDrawingPrimitive::STRING) {
            // The length of a text is read 24 bytes into its record; 0 and maxLength are both
            // allowed.
            std::int32_t length;
            std::memcpy(&length, bytes + expected + 24, sizeof length);
            if (length < 0 || length > YDrawingString::maxLength) return false;
        }
        expected += size;
    }
    // Leftover bytes after the last record also count as an error; an empty list passes with 0 on
    // both sides.
    return expected == _primitiveArrayUsedSize;
}

namespace detail {
inline bool blockWithin(const void* p, std::uint64_t bytes, const void* begin, const void* end) noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(p), lo = reinterpret_cast<std::uintptr_t>(begin),
               hi = reinterpret_cast<std::uintptr_t>(end);
    // Subtracting from the end avoids a + bytes, which could wrap. For the range 1000 to 2000, a
    // block of 200 bytes at 1900 fails because only 100 are left.
    return a >= lo && a <= hi && bytes <= hi - a;
}
}  // namespace detail

template <class Alloc>
bool YDrawingList<Alloc>::_liesWithin(const void* begin, const void* end) const noexcept {
    // Looks at the members alone and does not read the arrays. An array with capacity 0 is not
    // checked for its position.
    if (_numberOfItemsUsed > _numberOfItems || _primitiveArrayUsedSize > _primitiveArraySize) return false;
    if (_numberOfItems &&
        !detail::blockWithin(std::to_address(_offsets), 4 * std::uint64_t(_numberOfItems), begin, end))
        return false;
    if (_primitiveArraySize &&
        !detail::blockWithin(std::to_address(_primitives), _primitiveArraySize, begin, end))
        return false;
    return true;
}

template <class Alloc>
void YDrawingList<Alloc>::_free() noexcept {
    if (_offsets != OffsetPointer()) OffsetAlloc(_alloc).deallocate(_offsets, _numberOfItems);
    if (_primitives != BytePointer()) _alloc.deallocate(_primitives, _primitiveArraySize);
}

template <class Alloc>
void YDrawingList<Alloc>::_swapContents(YDrawingList& other) noexcept {
    using std::swap;
    // Callers make sure that both allocators are equal or, as swap() does, exchange them too.
    swap(_offsets, other._offsets);
    swap(_primitives, other._primitives);
    swap(_numberOfItemsUsed, other._numberOfItemsUsed);
    swap(_numberOfItems, other._numberOfItems);
    swap(_primitiveArrayUsedSize, other._primitiveArrayUsedSize);
    swap(_primitiveArraySize, other._primitiveArraySize);
}

// Arrays of the source's capacities, filled with its used bytes; this list
// must be empty.
template <class Alloc>
template <class A2>
void YDrawingList<Alloc>::_copyFrom(const YDrawingList<A2>& other) {
    // The arrays are allocated by capacity but filled by used size, so a larger used size would
    // write past their end.
    if (other._numberOfItemsUsed > other._numberOfItems ||
        other._primitiveArrayUsedSize > other._primitiveArraySize)
        throw YRuntimeException("YDrawingList: counters exceed the capacities of the list");
    OffsetAlloc offsetAlloc(_alloc);
    if (other._numberOfItems) {
        _offsets = offsetAlloc.allocate(other._numberOfItems);
        // Set right after the allocation, so that clear() and the destructor pass the matching
        // size when they free the table.
        _numberOfItems = other._numberOfItems;
    }
    if (other._primitiveArraySize) {
        try {
            _primitives = _alloc.allocate(other._primitiveArraySize);
        } catch (...) {
            // Frees the offset table and resets the pointers, so the destructor finds nothing left
            // to free.
            clear();
            throw;
        }
        _primitiveArraySize = other._primitiveArraySize;
    }
    if (other._numberOfItemsUsed)
        std::memcpy(std::to_address(_offsets), std::to_address(other._offsets),
                    4 * std::size_t(other._numberOfItemsUsed));
    if (other._primitiveArrayUsedSize)
        std::memcpy(std::to_address(_primitives), std::to_address(other._primitives),
                    other._primitiveArrayUsedSize);
    // The used counters follow last, once the bytes they describe are in place.
    _numberOfItemsUsed = other._numberOfItemsUsed;
    _primitiveArrayUsedSize = other._primitiveArrayUsedSize;
}

}  // namespace halvren::imglib
