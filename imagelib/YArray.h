#pragma once
// A growable array of plain records (element storage, count, capacity), on the
// heap or in a managed shared-memory segment. Copies between the two forms
// copy the elements byte for byte.

#include <cstdint>
#include <memory>
#include <type_traits>

#include <yimage/YImageExport.h>

namespace halvren::imglib {

template <class T, class Alloc>
class YArray {
    static_assert(std::is_trivially_copyable_v<T>, "YArray holds plain records");
    template <class, class>
    friend class YArray;

public:
    using allocator_type = Alloc;
    using ElementAlloc = typename std::allocator_traits<Alloc>::template rebind_alloc<T>;
    using Pointer = typename std::allocator_traits<ElementAlloc>::pointer;

    explicit YArray(const Alloc& alloc = Alloc());
    YArray(const YArray& other);
    template <class A2>
    YArray(const YArray<T, A2>& other, const Alloc& alloc);
    YArray(YArray&& other) noexcept;
    ~YArray();
    YArray& operator=(YArray other) noexcept;
    void swap(YArray& other) noexcept;

    std::uint32_t size() const noexcept { return _size; }
    std::uint32_t capacity() const noexcept { return _capacity; }
    bool empty() const noexcept { return _size == 0; }
    T* data() noexcept { return std::to_address(_data); }
    const T* data() const noexcept { return std::to_address(_data); }
    // Unchecked; at() throws YOutOfRangeException.
    T& operator[](std::uint32_t i) noexcept { return data()[i]; }
    const T& operator[](std::uint32_t i) const noexcept { return data()[i]; }
    T& at(std::uint32_t i);
    const T& at(std::uint32_t i) const;

    void pushBack(const T& value);
    // New elements are value-initialised.
    void resize(std::uint32_t n);
    void reserve(std::uint32_t n);
    void clear() noexcept;
    // True when the elements, at the array's capacity, lie inside [begin, end)
    // and the count stays within the capacity.
    bool _liesWithin(const void* begin, const void* end) const noexcept;

private:
    void _free() noexcept;

    Alloc _alloc;
    Pointer _data;
    std::uint32_t _size;
    std::uint32_t _capacity;
};

}  // namespace halvren::imglib
