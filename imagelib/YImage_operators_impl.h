#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

#include "YImage_operators_p.h"

namespace halvren::imglib::detail {

// The largest value of an element type as a double (64-bit integers rounded).
template <class R>
constexpr long double inverseLimit() {
    if constexpr (std::is_same_v<R, bool>) {
        return 1;
    } else {
        return static_cast<long double>(
            static_cast<double>(std::numeric_limits<datatypes::YStorage<R>>::max()));
    }
}

// |v| exactly, for any stored element value.
template <class T>
long double magnitude(datatypes::YStorage<T> v) {
    if constexpr (isFloating<T>) {
        return std::fabs(static_cast<long double>(v));
    } else if constexpr (std::is_signed_v<datatypes::YStorage<T>>) {
        return v < 0 ? -static_cast<long double>(v) : static_cast<long double>(v);
    } else {
        return static_cast<long double>(v);
    }
}

// |v| of an integer as 64 unsigned bits, and its sign.
template <class T>
std::uint64_t integerMagnitude(datatypes::YStorage<T> v) {
    if constexpr (std::is_signed_v<datatypes::YStorage<T>>) {
        return v < 0 ? std::uint64_t(0) - std::uint64_t(std::int64_t(v)) : std::uint64_t(v);
    } else {
        return std::uint64_t(v);
    }
}
template <class T>
bool isNegative(datatypes::YStorage<T> v) {
    if constexpr (std::is_signed_v<datatypes::YStorage<T>>) {
        return v < 0;
    } else {
        return false;
    }
}

// What the loops need of the numerator.
struct YInverseNumerator {
    long double b;            // |numerator| as a double (a uint64 numerator exactly)
    long double asFloat;      // the numerator of a float quotient
    long double asDouble;     // the numerator of a double quotient
    std::uint64_t magnitude;  // |numerator| of an integer quotient
    bool negative;
};

// int32 and int64 numerators are rounded to the floating result type first;
// others enter exactly. One body for every pixel and result type.
__attribute__((noinline)) inline YInverseNumerator inverseNumerator(const YScalar& v) {
    const bool u64 = v.type == datatypes::UINT && v.typeBits == 64;
    const bool rounded = v.type == datatypes::INT && v.typeBits >= 32;
    const long double exact = v.kind == YScalar::SIGNED     ? static_cast<long double>(v.s)
                              : v.kind == YScalar::UNSIGNED ? static_cast<long double>(v.u)
                                                            : static_cast<long double>(v.f);
    const double asDouble = v.kind == YScalar::FLOATING ? v.f
                            : v.kind == YScalar::SIGNED ? static_cast<double>(v.s)
                                                        : static_cast<double>(v.u);
    YInverseNumerator out{};
    out.b = u64 ? static_cast<long double>(v.u) : std::fabs(static_cast<long double>(asDouble));
    out.asFloat = rounded ? static_cast<long double>(static_cast<float>(v.s)) : exact;
    out.asDouble = rounded ? static_cast<long double>(static_cast<double>(v.s)) : exact;
    out.negative = v.kind == YScalar::SIGNED && v.s < 0;
    out.magnitude = v.kind == YScalar::SIGNED ? (v.s < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(v.s)
                                                         : static_cast<std::uint64_t>(v.s))
                                              : v.u;
    return out;
}

// The inverse of pixels of type P into pixels of the result type R; kept out
// of line, so that each pair is built once.
template <class P, class R>
__attribute__((noinline)) image::YHeapImage inverseInto(const image::YHeapImage& img,
                                                        const YInverseNumerator& v) {
    using S = datatypes::YStorage<P>;
    using RS = datatypes::YStorage<R>;
    const std::allocator<char> heap;
    const std::uint64_t n = img.size();
    if (n == 0) return image::YHeapImage(heap, datatypes::YElement<R>::type, datatypes::YElement<R>::bits);
    image::YHeapImage out(img.shape(), heap, datatypes::YElement<R>::type, datatypes::YElement<R>::bits);
    const S* s = reinterpret_cast<const S*>(img.cdata());
    RS* d = reinterpret_cast<RS*>(out.data());
    const long double b = v.b;
    constexpr long double limit = inverseLimit<R>();

    if constexpr (isFloating<R>) {
        const long double num = std::is_same_v<R, float> ? v.asFloat : v.asDouble;
        for (std::uint64_t i = 0; i < n; ++i) {
            const long double a = magnitude<P>(s[i]);
            d[i] = a * limit > b ? static_cast<RS>(num / static_cast<long double>(s[i])) : RS(0);
        }
    } else {
        // Both integers: the exact quotient truncated toward zero, stored by its low bits.
        const std::uint64_t numMag = v.magnitude;
        const bool numNeg = v.negative;
        for (std::uint64_t i = 0; i < n; ++i) {
            const long double a = magnitude<P>(s[i]);
            if (!(a * limit > b)) {
                d[i] = RS(0);
                continue;
            }
            const std::uint64_t q = numMag / integerMagnitude<P>(s[i]);
            const std::uint64_t bits = numNeg != isNegative<P>(s[i]) ? std::uint64_t(0) - q : q;
            if constexpr (std::is_same_v<R, bool>) {
                d[i] = bits != 0;
            } else {
                d[i] = static_cast<RS>(bits);
            }
        }
    }
    return out;
}

template <class R>
inline constexpr int rankOf = int(datatypes::YElement<R>::type) * 128 + int(datatypes::YElement<R>::bits);
template <class A, class B>
inline constexpr bool rankedBelow = rankOf<A> < rankOf<B>;

template <class P>
image::YHeapImage Inverse::fire(const image::YHeapImage& img) const {
    // The result type: the numerator's where it ranks higher, else P.
    const int numRank = int(numerator.type) * 128 + int(numerator.typeBits);
    const YInverseNumerator v = inverseNumerator(numerator);
    if (numRank > rankOf<P>) {
#define Y_RESULT(R)                                                 \
    if constexpr (rankedBelow<P, R>) {                              \
        if (numRank == rankOf<R>) return inverseInto<P, R>(img, v); \
    }
        Y_ALL_TYPES(Y_RESULT)
#undef Y_RESULT
    }
    return inverseInto<P, P>(img, v);
}

}  // namespace halvren::imglib::detail
