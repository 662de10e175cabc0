#pragma once
// Rules of the pixel operations of YImage that depend only on element types:
// how two values of different element types compare, which pixel type ranks
// higher, how a pixel type meets a floating limit without losing exactness,
// when a mask element masks its pixel, how a value becomes a pixel of another
// type, and how medians order and average values.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include <halvren/YConversionRules.h>
#include <halvren/YDataTypes.h>

namespace halvren::imglib::detail {

using datatypes::YElement;
using datatypes::YStorage;

static_assert(std::numeric_limits<long double>::digits >= 64,
              "exact comparisons with 64-bit integers need a 64-bit mantissa");

template <class T>
inline constexpr bool isFloating = std::is_floating_point_v<T>;
template <class T>
inline constexpr bool is64BitInteger = std::is_same_v<T, long long> || std::is_same_v<T, unsigned long long>;
// Element types whose every value a float holds exactly.
template <class T>
inline constexpr bool fitsFloat = std::is_same_v<T, float> || (!isFloating<T> && sizeof(YStorage<T>) <= 2);

// Two integer element types (bool and char included) compare as signed 32
// bits, unsigned 32 bits when one is uint32 and neither is 64 bits wide,
// signed 64 bits when one is int64 and neither is uint64, unsigned 64 bits
// when one is uint64. A negative value takes part in an unsigned comparison by
// its two's complement bits.
template <class A, class B>
struct YIntCompare {
    static constexpr bool u64 =
        std::is_same_v<A, unsigned long long> || std::is_same_v<B, unsigned long long>;
    static constexpr bool i64 = std::is_same_v<A, long long> || std::is_same_v<B, long long>;
    static constexpr bool u32 = std::is_same_v<A, unsigned int> || std::is_same_v<B, unsigned int>;
    using type = std::conditional_t<
        u64, std::uint64_t,
        std::conditional_t<i64, std::int64_t, std::conditional_t<u32, std::uint32_t, std::int32_t>>>;
};

// With a floating type on either side the two values compare as the real
// numbers they are: in float or double where both convert exactly, else in
// the 64-bit mantissa of long double.
template <class A, class B>
using YExactCompare =
    std::conditional_t<fitsFloat<A> && fitsFloat<B>, float,
                       std::conditional_t<is64BitInteger<A> || is64BitInteger<B>, long double, double>>;

template <class A, class B>
using YCompareType =
    std::conditional_t<isFloating<A> || isFloating<B>, YExactCompare<A, B>, typename YIntCompare<A, B>::type>;

// A stored value of element type T as the comparison type C.
template <class C, class T>
inline C asCompare(YStorage<T> v) noexcept {
    return static_cast<C>(v);
}

struct LessThan {
    template <class C>
    static bool test(C pixel, C bound) noexcept {
        return pixel < bound;
    }
};
struct GreaterThan {
    template <class C>
    static bool test(C pixel, C bound) noexcept {
        return pixel > bound;
    }
};

// Pixel types rank by type code, then by bits; the higher of two is the
// result type of operations that combine them.
template <class A, class B>
struct YHigherRank {
    static constexpr bool bWins =
        YElement<A>::type < YElement<B>::type ||
        (YElement<A>::type == YElement<B>::type && YElement<A>::bits < YElement<B>::bits);
    using type = std::conditional_t<bWins, B, A>;
};

// For pixels of element type P and an exact bound v (long double holds every
// value of the twelve types), "pixel < v" holds for none, all, or exactly the
// pixels below a value t of P (and "pixel > v" likewise for the pixels above
// t).
enum class YHits { NONE, ALL, SOME };
template <class P>
struct YIntBound {
    YHits hits;
    YStorage<P> t;
};

template <class P>
YIntBound<P> pixelsBelow(long double v) noexcept {
    using S = YStorage<P>;
    if (std::isnan(v)) return {YHits::NONE, 0};
    if constexpr (isFloating<P>) {
        // Floating pixels: the smallest P not below v, so pixel < v exactly
        // when pixel < t.
        S t = static_cast<S>(v);
        if (static_cast<long double>(t) < v) t = std::nextafter(t, std::numeric_limits<S>::infinity());
        return {YHits::SOME, t};
    }
    const long double c = std::ceil(v);
    if (c <= static_cast<long double>(std::numeric_limits<S>::min())) return {YHits::NONE, 0};
    if (c > static_cast<long double>(std::numeric_limits<S>::max())) return {YHits::ALL, 0};
    return {YHits::SOME, static_cast<S>(c)};
}

template <class P>
YIntBound<P> pixelsAbove(long double v) noexcept {
    using S = YStorage<P>;
    if (std::isnan(v)) return {YHits::NONE, 0};
    if constexpr (isFloating<P>) {
        // The largest P not above v: pixel > v exactly when pixel > t.
        S t = static_cast<S>(v);
        if (static_cast<long double>(t) > v) t = std::nextafter(t, -std::numeric_limits<S>::infinity());
        return {YHits::SOME, t};
    }
    const long double f = std::floor(v);
    if (f >= static_cast<long double>(std::numeric_limits<S>::max())) return {YHits::NONE, 0};
    if (f < static_cast<long double>(std::numeric_limits<S>::min())) return {YHits::ALL, 0};
    return {YHits::SOME, static_cast<S>(f)};
}

// For float pixels and a double bound v, float bounds that decide exactly:
// p < v  <=>  p < floatAtLeast(v)   and   v <= p  <=>  floatAtLeast(v) <= p,
// p > v  <=>  p > floatAtMost(v)    and   p <= v  <=>  p <= floatAtMost(v).
// The smallest float not below v (and the largest not above it); NaN stays NaN.
inline float floatAtLeast(double v) noexcept {
    if (std::isnan(v) || std::isinf(v)) return static_cast<float>(v);
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::max();
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}
inline float floatAtMost(double v) noexcept {
    if (std::isnan(v) || std::isinf(v)) return static_cast<float>(v);
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
    if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    float f = static_cast<float>(v);
    if (static_cast<double>(f) > v) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}
template <class P, class V>
inline constexpr bool floatAgainstDouble = std::is_same_v<P, float>&& std::is_same_v<V, double>;

// char is signed everywhere; bool counts by its unsigned byte.
template <class T>
inline constexpr bool isSignedElement = std::is_signed_v<YStorage<T>> && !std::is_floating_point_v<T>;

// ---------------------------------------------------------------------------
// Mask test. An integer (or bool) element masks its pixel when any of its bits
// is set; a floating element masks when it is an ordered number unequal to
// zero, so +0.0, -0.0 and NaN leave the pixel selected.
template <class M>
inline bool masks(YStorage<M> v) noexcept {
    if constexpr (isFloating<M>)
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
        else if constexpr (isFloating<TS>)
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
    else if constexpr (isFloating<TD>)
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
        if constexpr (isFloating<T>)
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
    if constexpr (isFloating<T>) {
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
    if constexpr (isFloating<T>) {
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
    if constexpr (isFloating<T>)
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
    if constexpr (isFloating<T>) {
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

}  // namespace halvren::imglib::detail
