#pragma once
// Value conversion between the twelve element types. These helpers are the one
// place where the system turns floating values into integers.
//
// Floating to integer truncates toward zero into a signed intermediate
// (16 bits for 8-bit targets and short, 32 bits for int and unsigned short,
// 64 bits for long long and unsigned int); a value that does not fit the
// intermediate, NaN and the infinities become its most negative value, and the
// target keeps the low bits. unsigned long long takes values from 2^63 up as
// (value - 2^63) with the top bit set. Every range is checked before a cast.

#include <cstdint>
#include <limits>
#include <type_traits>

#include <halvren/YDataTypes.h>

namespace halvren::datatypes {

template <class I, class F = double>
inline I truncateToIntermediate(F v) noexcept {
    constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
    if (v >= lo && v < -lo) return static_cast<I>(v);
    return std::numeric_limits<I>::min();
}

template <class T>
struct YFloatIntermediate;
template <>
struct YFloatIntermediate<char> {
    using type = std::int16_t;
};
template <>
struct YFloatIntermediate<signed char> {
    using type = std::int16_t;
};
template <>
struct YFloatIntermediate<unsigned char> {
    using type = std::int16_t;
};
template <>
struct YFloatIntermediate<short> {
    using type = std::int16_t;
};
template <>
struct YFloatIntermediate<int> {
    using type = std::int32_t;
};
template <>
struct YFloatIntermediate<unsigned short> {
    using type = std::int32_t;
};
template <>
struct YFloatIntermediate<long long> {
    using type = std::int64_t;
};
template <>
struct YFloatIntermediate<unsigned int> {
    using type = std::int64_t;
};

// A floating value (double, or a wider F) as the integer element type T (not bool).
template <class T, class F = double>
inline YStorage<T> floatToInteger(F v) noexcept {
    if constexpr (std::is_same_v<T, unsigned long long>) {
        constexpr F two63 = 9223372036854775808.0;
        if (v >= two63)
            return static_cast<unsigned long long>(truncateToIntermediate<std::int64_t, F>(v - two63)) |
                   (1ULL << 63);
        return static_cast<unsigned long long>(truncateToIntermediate<std::int64_t, F>(v));
    } else {
        using I = typename YFloatIntermediate<T>::type;
        return static_cast<YStorage<T>>(truncateToIntermediate<I, F>(v));
    }
}

// The truth value of a pixel: not zero (a NaN is true, -0.0 is false).
template <class S>
inline std::uint8_t toBool(S v) noexcept {
    return v != 0 ? 1 : 0;
}

// One stored value of element type TS as element type TD.
template <class TS, class TD>
inline YStorage<TD> convertValue(YStorage<TS> v) noexcept {
    if constexpr (std::is_same_v<TD, bool>) {
        return toBool(v);
    } else if constexpr (std::is_floating_point_v<TS> && !std::is_floating_point_v<TD>) {
        return floatToInteger<TD>(static_cast<double>(v));
    } else {
        // Integer to integer keeps the low bits (sign-extended from signed
        // sources); integer to floating rounds to nearest; float to double is exact.
        return static_cast<YStorage<TD>>(v);
    }
}

}  // namespace halvren::datatypes
