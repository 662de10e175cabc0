#pragma once
// How the region kernels read pixels and masks, for every element type:
// the pixel value as a double, the mask test (the low five bits of the mask
// element, of its magnitude for the signed types; bool true; a floating
// element unequal to zero, NaN never masking) and the mask zero test. Reads
// outside an image give the defaults: pixel 0, mask element 1 (masked).

#include <cstdint>
#include <type_traits>

namespace ostrel::roi {

inline constexpr std::uint32_t MASKED_PIXEL_BITS = 0x1F;

template <class T>
inline constexpr T imageDefault = T(0);
template <class T>
inline constexpr T maskDefault = T(1);

// The element as a double: exact up to 32 bits, nearest (ties to even) for the
// 64-bit integers, unsigned values never negative.
template <class T>
constexpr double pixelValue(T v) noexcept {
    if constexpr (std::is_same_v<T, bool>)
        return v ? 1.0 : 0.0;
    else
        return static_cast<double>(v);
}

// True when the mask element m leaves its pixel out.
template <class T>
constexpr bool maskTest(T m) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return m;
    } else if constexpr (std::is_floating_point_v<T>) {
        return m < 0 || m > 0;  // NaN compares unordered: not masked
    } else if constexpr (std::is_signed_v<T>) {
        // The magnitude by two's-complement negation in the widened type: the
        // most negative value keeps its bits, a multiple of 32, so it does not mask.
        using Wide = std::conditional_t<(sizeof(T) <= 4), std::uint32_t, std::uint64_t>;
        using SignedWide = std::conditional_t<(sizeof(T) <= 4), std::int32_t, std::int64_t>;
        const Wide bits = static_cast<Wide>(static_cast<SignedWide>(m));
        const Wide magnitude = static_cast<SignedWide>(m) < 0 ? Wide(0) - bits : bits;
        return (magnitude & MASKED_PIXEL_BITS) != 0;
    } else {
        return (static_cast<std::uint64_t>(m) & MASKED_PIXEL_BITS) != 0;
    }
}

// True when the pixel passes the mask zero test (the spot bitmap of the line
// family): the element is zero, +0.0, -0.0 or NaN.
template <class T>
constexpr bool maskZero(T m) noexcept {
    if constexpr (std::is_floating_point_v<T>)
        return !(m < 0 || m > 0);
    else
        return m == T(0);
}

}  // namespace ostrel::roi
