#pragma once
// Rules shared by the per-pixel operations of YImage: how two values of
// different element types compare, which pixel type ranks higher, and how an
// integer pixel type meets a floating limit without losing exactness.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "YDataTypes.h"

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

// For integer pixels of element type P and a floating bound v, "pixel < v"
// holds for none, all, or exactly the pixels below an integer t of P (and
// "pixel > v" likewise for the pixels above t).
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
    const long double c = std::ceil(v);
    if (c <= static_cast<long double>(std::numeric_limits<S>::min())) return {YHits::NONE, 0};
    if (c > static_cast<long double>(std::numeric_limits<S>::max())) return {YHits::ALL, 0};
    return {YHits::SOME, static_cast<S>(c)};
}

template <class P>
YIntBound<P> pixelsAbove(long double v) noexcept {
    using S = YStorage<P>;
    if (std::isnan(v)) return {YHits::NONE, 0};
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

}  // namespace halvren::imglib::detail
