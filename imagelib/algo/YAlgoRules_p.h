#pragma once
// Rules that depend only on element types, shared by the region statistics,
// the window filters, the interval counts and the fill, slice and extract
// operations: when a mask element masks its pixel, how a value becomes a
// pixel of another type, how two middle values of a median are averaged, how
// floating values are ordered for a selection, and where an exact interval
// bound falls among the pixels of a type.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "YConversionRules.h"
#include "YDataTypes.h"

namespace halvren::imglib::detail {

using datatypes::YElement;
using datatypes::YStorage;

static_assert(std::numeric_limits<long double>::digits >= 64,
              "exact comparisons and medians need a long double with a 64-bit mantissa");

template <class T>
inline constexpr bool isFloatElement = std::is_floating_point_v<T>;
// char is signed everywhere; bool counts by its unsigned byte.
template <class T>
inline constexpr bool isSignedElement = std::is_signed_v<YStorage<T>> && !std::is_floating_point_v<T>;

// ---------------------------------------------------------------------------
// Mask test. An integer (or bool) element masks its pixel when any of its bits
// is set; a floating element masks when it is an ordered number unequal to
// zero, so +0.0, -0.0 and NaN leave the pixel selected.
template <class M>
inline bool masks(YStorage<M> v) noexcept {
    if constexpr (isFloatElement<M>)
        return (v < 0) | (v > 0);
    else
        return v != 0;
}

// out[i] = 1 where the mask element i selects its pixel, 0 where it masks it.
template <class M>
void selectRow(const char* row, std::int64_t n, std::uint8_t* out) noexcept {
    const YStorage<M>* m = reinterpret_cast<const YStorage<M>*>(row);
    for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(!masks<M>(m[i]));
}

// ---------------------------------------------------------------------------
// Value conversion into a pixel of type TD. Integer targets follow the
// foundation's rules (low bits, sign extension, truncation toward zero with
// its intermediate for floating values). Into bool a value gives 1 when it is
// not zero, where a floating 0.0, -0.0 and NaN count as zero; a bool byte is
// copied unchanged into a bool pixel and counts as 0 or 1 elsewhere.
template <class TS, class TD>
inline YStorage<TD> toPixel(YStorage<TS> v) noexcept {
    if constexpr (std::is_same_v<TD, bool>) {
        if constexpr (std::is_same_v<TS, bool>)
            return v;
        else if constexpr (isFloatElement<TS>)
            return static_cast<std::uint8_t>((v < 0) | (v > 0));
        else
            return static_cast<std::uint8_t>(v != 0);
    } else if constexpr (std::is_same_v<TS, bool>) {
        return static_cast<YStorage<TD>>(v != 0 ? 1 : 0);
    } else {
        return datatypes::convertValue<TS, TD>(v);
    }
}

// An extended-precision value (the mean of two floating middle values) into a
// pixel of type TD: rounded once to float or double, truncated toward zero
// into integers with the foundation's intermediate, zero or NaN into false.
template <class TD>
inline YStorage<TD> extendedToPixel(long double v) noexcept {
    if constexpr (std::is_same_v<TD, bool>)
        return static_cast<std::uint8_t>((v < 0) | (v > 0));
    else if constexpr (isFloatElement<TD>)
        return static_cast<TD>(v);
    else
        return datatypes::floatToInteger<TD, long double>(v);
}

// ---------------------------------------------------------------------------
// Medians. Values are ordered by the ordinary less-than of their type, except
// that a NaN ranks above every number (all NaNs alike), so that a selection
// stays well defined on floating images holding NaN.
template <class T>
struct YMedianLess {
    bool operator()(YStorage<T> a, YStorage<T> b) const noexcept {
        if constexpr (isFloatElement<T>)
            return a < b || (std::isnan(b) && !std::isnan(a));
        else
            return a < b;
    }
};

// Order keys: unsigned integers of the element's width that sort like
// YMedianLess (signed values with the sign bit flipped, floating values by
// sign and magnitude, every NaN as the largest key, -0.0 as +0.0).
template <class T>
using YOrderKey = std::conditional_t<
    sizeof(YStorage<T>) == 1, std::uint8_t,
    std::conditional_t<sizeof(YStorage<T>) == 2, std::uint16_t,
                       std::conditional_t<sizeof(YStorage<T>) == 4, std::uint32_t, std::uint64_t>>>;

template <class T>
inline YOrderKey<T> orderKey(YStorage<T> v) noexcept {
    using K = YOrderKey<T>;
    constexpr K top = K(K(1) << (8 * sizeof(K) - 1));
    if constexpr (isFloatElement<T>) {
        if (std::isnan(v)) return static_cast<K>(~K(0));
        if (v == 0) return top;
        K u;
        std::memcpy(&u, &v, sizeof u);
        return (u & top) ? static_cast<K>(~u) : static_cast<K>(u | top);
    } else if constexpr (isSignedElement<T>) {
        return static_cast<K>(static_cast<K>(v) ^ top);
    } else {
        return static_cast<K>(v);
    }
}

template <class T>
inline YStorage<T> fromOrderKey(YOrderKey<T> k) noexcept {
    using K = YOrderKey<T>;
    constexpr K top = K(K(1) << (8 * sizeof(K) - 1));
    if constexpr (isFloatElement<T>) {
        const K u = (k & top) ? static_cast<K>(k & ~top) : static_cast<K>(~k);
        T v;
        std::memcpy(&v, &u, sizeof v);
        return v;
    } else if constexpr (isSignedElement<T>) {
        return static_cast<YStorage<T>>(static_cast<K>(k ^ top));
    } else {
        return static_cast<YStorage<T>>(k);
    }
}

// The median of a region in the arithmetic of the image's element type, before
// it is converted to the caller's result type.
struct YMedianValue {
    enum Kind { SIGNED, UNSIGNED, EXTENDED } kind;
    std::int64_t s;
    std::uint64_t u;
    long double f;
};

template <class T>
inline YMedianValue medianValue(YStorage<T> v) noexcept {
    if constexpr (isFloatElement<T>)
        return {YMedianValue::EXTENDED, 0, 0, static_cast<long double>(v)};
    else if constexpr (isSignedElement<T>)
        return {YMedianValue::SIGNED, static_cast<std::int64_t>(v), 0, 0.0L};
    else
        return {YMedianValue::UNSIGNED, 0, static_cast<std::uint64_t>(v), 0.0L};
}

// The mean of the two middle values of an even count, never overflowing:
// integers exactly, truncated toward zero (rounded down for unsigned types);
// floating values as (a + b) * 0.5 in long double, not rounded to the pixel type.
template <class T>
inline YMedianValue medianMean(YStorage<T> a, YStorage<T> b) noexcept {
    if constexpr (isFloatElement<T>) {
        return {YMedianValue::EXTENDED, 0, 0,
                (static_cast<long double>(a) + static_cast<long double>(b)) * 0.5L};
    } else if constexpr (isSignedElement<T>) {
        const __int128 sum = static_cast<__int128>(a) + static_cast<__int128>(b);
        return {YMedianValue::SIGNED, static_cast<std::int64_t>(sum / 2), 0, 0.0L};
    } else {
        const unsigned __int128 sum = static_cast<unsigned __int128>(a) + static_cast<unsigned __int128>(b);
        return {YMedianValue::UNSIGNED, 0, static_cast<std::uint64_t>(sum / 2), 0.0L};
    }
}

// A median as the result type TD: integers keep their low bits (sign-extended
// from signed images), floating values are rounded once, bool tests for zero.
template <class TD>
inline YStorage<TD> medianToPixel(const YMedianValue& m) noexcept {
    switch (m.kind) {
        case YMedianValue::SIGNED:
            return toPixel<long long, TD>(m.s);
        case YMedianValue::UNSIGNED:
            return toPixel<unsigned long long, TD>(m.u);
        default:
            return extendedToPixel<TD>(m.f);
    }
}

// ---------------------------------------------------------------------------
// Exact bounds. For pixels of element type P and an exact real bound v
// (long double holds every value of the twelve types), "pixel < v" holds for
// the pixels below a threshold t of P, and "pixel > v" for those above one.
// hits tells when no pixel or every pixel passes whatever its value.
enum class YBoundKind { NONE, ALL, SOME };
template <class P>
struct YBound {
    YBoundKind hits;
    YStorage<P> t;
};

template <class P>
YBound<P> boundBelow(long double v) noexcept {
    using S = YStorage<P>;
    if (std::isnan(v)) return {YBoundKind::NONE, S(0)};
    if constexpr (isFloatElement<P>) {
        // The smallest P not below v: pixel < v exactly when pixel < t.
        S t = static_cast<S>(v);
        if (static_cast<long double>(t) < v) t = std::nextafter(t, std::numeric_limits<S>::infinity());
        return {YBoundKind::SOME, t};
    } else {
        const long double c = std::ceil(v);
        if (c <= static_cast<long double>(std::numeric_limits<S>::min())) return {YBoundKind::NONE, S(0)};
        if (c > static_cast<long double>(std::numeric_limits<S>::max())) return {YBoundKind::ALL, S(0)};
        return {YBoundKind::SOME, static_cast<S>(c)};
    }
}

template <class P>
YBound<P> boundAbove(long double v) noexcept {
    using S = YStorage<P>;
    if (std::isnan(v)) return {YBoundKind::NONE, S(0)};
    if constexpr (isFloatElement<P>) {
        // The largest P not above v: pixel > v exactly when pixel > t.
        S t = static_cast<S>(v);
        if (static_cast<long double>(t) > v) t = std::nextafter(t, -std::numeric_limits<S>::infinity());
        return {YBoundKind::SOME, t};
    } else {
        const long double f = std::floor(v);
        if (f >= static_cast<long double>(std::numeric_limits<S>::max())) return {YBoundKind::NONE, S(0)};
        if (f < static_cast<long double>(std::numeric_limits<S>::min())) return {YBoundKind::ALL, S(0)};
        return {YBoundKind::SOME, static_cast<S>(f)};
    }
}

// Two integer element types compare in the type of the usual arithmetic
// conversions once both are widened to at least int: signed 32 bits,
// unsigned 32 bits with an unsigned int, signed 64 bits with a long long,
// unsigned 64 bits with an unsigned long long. A negative value meets an
// unsigned comparison by its two's complement bits.
template <class A, class B>
struct YIntegerCompare {
    static constexpr bool u64 =
        std::is_same_v<A, unsigned long long> || std::is_same_v<B, unsigned long long>;
    static constexpr bool i64 = std::is_same_v<A, long long> || std::is_same_v<B, long long>;
    static constexpr bool u32 = std::is_same_v<A, unsigned int> || std::is_same_v<B, unsigned int>;
    using type = std::conditional_t<
        u64, std::uint64_t,
        std::conditional_t<i64, std::int64_t, std::conditional_t<u32, std::uint32_t, std::int32_t>>>;
};

}  // namespace halvren::imglib::detail
