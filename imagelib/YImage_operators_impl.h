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

template <class N>
template <class P>
image::YHeapImage Inverse<N>::fire(const image::YHeapImage& img) const {
    using R = typename YHigherRank<P, N>::type;
    using S = datatypes::YStorage<P>;
    using RS = datatypes::YStorage<R>;
    const std::allocator<char> heap;
    const std::uint64_t n = img.size();
    if (n == 0) return image::YHeapImage(heap, datatypes::YElement<R>::type, datatypes::YElement<R>::bits);
    image::YHeapImage out(img.shape(), heap, datatypes::YElement<R>::type, datatypes::YElement<R>::bits);
    const S* s = reinterpret_cast<const S*>(img.cdata());
    RS* d = reinterpret_cast<RS*>(out.data());

    // B = |numerator| as a double (a uint64 numerator exactly); L = limit of R.
    long double b;
    if constexpr (std::is_same_v<N, unsigned long long>) {
        b = static_cast<long double>(numerator);
    } else {
        b = std::fabs(static_cast<long double>(static_cast<double>(numerator)));
    }
    constexpr long double limit = inverseLimit<R>();

    if constexpr (isFloating<R>) {
        // int32 and int64 numerators are rounded to R first; others enter exactly.
        long double num;
        if constexpr (std::is_same_v<N, int> || std::is_same_v<N, long long>) {
            num = static_cast<long double>(static_cast<RS>(numerator));
        } else {
            num = static_cast<long double>(numerator);
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            const long double a = magnitude<P>(s[i]);
            d[i] = a * limit > b ? static_cast<RS>(num / static_cast<long double>(s[i])) : RS(0);
        }
    } else {
        // Both integers: the exact quotient truncated toward zero, stored by its low bits.
        const std::uint64_t numMag = integerMagnitude<N>(numerator);
        const bool numNeg = isNegative<N>(numerator);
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

}  // namespace halvren::imglib::detail
