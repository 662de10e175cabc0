#pragma once
// A read-only view of extents or coordinates: accepts any contiguous vector of
// unsigned int (heap or segment allocator) or a braced list.

#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace halvren::image {

class YIndexView {
public:
    template <class V, class = std::enable_if_t<
                           std::is_convertible_v<decltype(std::declval<const V&>().data()), const unsigned*>>>
    YIndexView(const V& v) noexcept : _ptr(v.data()), _n(v.size()) {}
    // A braced list lives until the end of the full expression, which is as
    // long as a view is used: views are arguments, never stored.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
    YIndexView(std::initializer_list<unsigned> list) noexcept : _ptr(list.begin()), _n(list.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    YIndexView(const unsigned* ptr, std::size_t n) noexcept : _ptr(ptr), _n(n) {}

    const unsigned* data() const noexcept { return _ptr; }
    std::size_t size() const noexcept { return _n; }
    unsigned operator[](std::size_t i) const noexcept { return _ptr[i]; }
    const unsigned* begin() const noexcept { return _ptr; }
    const unsigned* end() const noexcept { return _ptr + _n; }

private:
    const unsigned* _ptr;
    std::size_t _n;
};

}  // namespace halvren::image
