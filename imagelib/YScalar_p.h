#pragma once
// A value of any of the twelve element types, carried without loss past the
// dispatch on the pixel type, so that the pixel loops are typed over the pixel
// type alone. Integers travel as 64 bits (signed or unsigned, as the source
// type), floating values as double (a float exactly), a float also as itself,
// so that its bits (a signalling NaN's) reach a float pixel unchanged. Each loop converts the
// carried value with the same rules as from its source type: a conversion of
// a value into an element type depends only on whether the source is integer
// or floating and on the value itself.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <halvren/YConversionRules.h>
#include "YPixelRules_p.h"

namespace halvren::imglib::detail {

struct YScalar {
    enum Kind : std::uint8_t { SIGNED, UNSIGNED, FLOATING };
    // Which 32- and 64-bit integer type the source was: together with the
    // pixel type it picks the integer comparison type (see YIntCompare).
    enum Width : std::uint8_t { NARROW, U32, I64, U64 };
    Kind kind;
    Width width;
    datatypes::Type type;  // the source's element type
    std::uint32_t typeBits;
    std::int64_t s;
    std::uint64_t u;
    double f;
    float f32 = 0.0f;  // the value itself when the source is a float

    template <class V>
    static YScalar of(YStorage<V> v) noexcept {
        constexpr datatypes::Type t = YElement<V>::type;
        constexpr std::uint32_t b = YElement<V>::bits;
        if constexpr (std::is_same_v<V, float>) {
            return {FLOATING, NARROW, t, b, 0, 0, static_cast<double>(v), v};
        } else if constexpr (isFloating<V>) {
            return {FLOATING, NARROW, t, b, 0, 0, static_cast<double>(v)};
        } else {
            constexpr Width w = std::is_same_v<V, unsigned long long> ? U64
                                : std::is_same_v<V, long long>        ? I64
                                : std::is_same_v<V, unsigned int>     ? U32
                                                                      : NARROW;
            if constexpr (std::is_signed_v<YStorage<V>>)
                return {SIGNED, w, t, b, static_cast<std::int64_t>(v), 0, 0.0};
            else
                return {UNSIGNED, w, t, b, 0, static_cast<std::uint64_t>(v), 0.0};
        }
    }

    // The value as element type P, as convertValue converts it from its source type.
    template <class P>
    YStorage<P> as() const noexcept {
        switch (kind) {
            case SIGNED:
                return datatypes::convertValue<long long, P>(s);
            case UNSIGNED:
                return datatypes::convertValue<unsigned long long, P>(u);
            default:
                if (typeBits == 32) return datatypes::convertValue<float, P>(f32);
                return datatypes::convertValue<double, P>(f);
        }
    }

    // The integer's bits (two's complement for a negative value).
    std::uint64_t bits() const noexcept { return kind == SIGNED ? static_cast<std::uint64_t>(s) : u; }
};

// How "pixel < v" and "pixel > v" are decided for pixels of element type P and
// a carried value v, exactly as the comparison type YCompareType<P, V> of the
// source type V decides them.
//
// Every pair compares the two numbers as they are, except an integer pair
// whose comparison type is unsigned: there a negative number counts by its
// two's complement bits. A negative value beside unsigned pixels is just a
// larger number; only signed pixels against an unsigned 32- or 64-bit
// comparison need the loop in that type (unsignedBits is 32 or 64 then).
template <class P>
struct YPixelLimit {
    int unsignedBits;  // 0, 32 or 64
    long double real;  // the number to compare with when unsignedBits is 0

    static YPixelLimit of(const YScalar& v) noexcept {
        if constexpr (isFloating<P>) {
            return {0, v.kind == YScalar::FLOATING ? static_cast<long double>(v.f)
                       : v.kind == YScalar::SIGNED ? static_cast<long double>(v.s)
                                                   : static_cast<long double>(v.u)};
        } else {
            if (v.kind == YScalar::FLOATING) return {0, static_cast<long double>(v.f)};
            const bool u64 = std::is_same_v<P, unsigned long long> || v.width == YScalar::U64;
            const bool i64 = std::is_same_v<P, long long> || v.width == YScalar::I64;
            const bool u32 = std::is_same_v<P, unsigned int> || v.width == YScalar::U32;
            const int ub = u64 ? 64 : (!i64 && u32) ? 32 : 0;
            if (ub != 0 && isSignedElement<P>) return {ub, 0.0L};
            if (ub == 64) return {0, static_cast<long double>(v.bits())};
            if (ub == 32) return {0, static_cast<long double>(static_cast<std::uint32_t>(v.bits()))};
            return {
                0, v.kind == YScalar::SIGNED ? static_cast<long double>(v.s) : static_cast<long double>(v.u)};
        }
    }
};

// For floating pixels and an exact number v: the smallest pixel value not
// below v (p < v <=> p < t, v <= p <=> t <= p) and the largest not above it;
// NaN stays NaN, so that every comparison with it fails as with v itself.
template <class P>
YStorage<P> floatingAtLeast(const YScalar& v, long double real) noexcept {
    if (v.kind == YScalar::FLOATING) {
        if constexpr (std::is_same_v<P, float>)
            return floatAtLeast(v.f);
        else
            return v.f;
    }
    return pixelsBelow<P>(real).t;
}
template <class P>
YStorage<P> floatingAtMost(const YScalar& v, long double real) noexcept {
    if (v.kind == YScalar::FLOATING) {
        if constexpr (std::is_same_v<P, float>)
            return floatAtMost(v.f);
        else
            return v.f;
    }
    return pixelsAbove<P>(real).t;
}

}  // namespace halvren::imglib::detail
