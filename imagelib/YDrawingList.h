#pragma once
// A list of overlay records packed back to back into one byte array, with a
// table of record offsets beside it. The heap form and the shared-memory form
// have the same layout, so a list copied between them is two block copies.

#include <cstdint>
#include <memory>
#include <type_traits>

#include <yimage/YDrawingPrimitive.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

// The heap form is the default: YDrawingList<> is what callers name.
template <class Alloc = std::allocator<char>>
class YDrawingList {
    template <class>
    friend class YDrawingList;

public:
    using allocator_type = Alloc;
    using OffsetAlloc = typename std::allocator_traits<Alloc>::template rebind_alloc<std::int32_t>;
    using OffsetPointer = typename std::allocator_traits<OffsetAlloc>::pointer;
    using BytePointer = typename std::allocator_traits<Alloc>::pointer;

    explicit YDrawingList(const Alloc& alloc = Alloc());
    YDrawingList(const YDrawingList& other);
    template <class A2>
    YDrawingList(const YDrawingList<A2>& other, const Alloc& alloc);
    YDrawingList(YDrawingList&& other) noexcept;
    ~YDrawingList();

    void swap(YDrawingList& other) noexcept;
    YDrawingList& operator=(YDrawingList other);
    template <class A2, class = std::enable_if_t<!std::is_same_v<A2, Alloc>>>
    YDrawingList& operator=(const YDrawingList<A2>& other) {
        YDrawingList copy(other, _alloc);
        _swapContents(copy);
        return *this;
    }

    void clear() noexcept;
    // Appends a copy of the record. p must be the record its kind names (a
    // YDrawingPixel for PIXEL, ...); a kind that is none of the four is ignored.
    void pushBack(const YDrawingPrimitive& p);
    std::uint32_t size() const noexcept { return _numberOfItemsUsed; }
    // Bytes both arrays take at their present capacities.
    std::uint64_t memsize() const noexcept {
        return std::uint64_t(_primitiveArraySize) + 4 * std::uint64_t(_numberOfItems);
    }
    YDrawingPrimitive& operator[](std::uint32_t i);
    const YDrawingPrimitive& operator[](std::uint32_t i) const;

    // Growth step of pushBack: room for one more record of the given bytes.
    void _increase(std::uint32_t bytes);
    // True when counters, offsets, kinds and text lengths are consistent: every
    // record lies inside the used part of the array, right after the one before.
    bool _isWellFormed() const noexcept;
    // True when both arrays, at their capacities, lie inside [begin, end) and
    // the counters stay within the capacities: a list built by another
    // process in a segment can be copied without reading outside it.
    bool _liesWithin(const void* begin, const void* end) const noexcept;
    // Byte offset of record i (no check).
    std::int32_t _offset(std::uint32_t i) const noexcept { return std::to_address(_offsets)[i]; }

private:
    void _free() noexcept;
    void _swapContents(YDrawingList& other) noexcept;
    template <class A2>
    void _copyFrom(const YDrawingList<A2>& other);

    Alloc _alloc;
    OffsetPointer _offsets;
    BytePointer _primitives;
    std::uint32_t _numberOfItemsUsed;
    std::uint32_t _numberOfItems;
    std::uint32_t _primitiveArrayUsedSize;
    std::uint32_t _primitiveArraySize;
};

extern template class YDrawingList<std::allocator<char>>;

}  // namespace halvren::imglib
