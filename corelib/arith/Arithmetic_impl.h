#pragma once
// Bodies of the arithmetic pixel loops; included only by the instantiation
// files (one per left element type).
//
// Element rules:
// - the result element type is the higher-ranking operand's;
// - integer +, -, x: the exact result modulo 2^w of the result type, computed
//   in unsigned arithmetic of at least 32 bits (no signed overflow anywhere);
// - integer /: in the usual arithmetic conversions of the two element types
//   (int32, uint32, int64 or uint64, char and bool counting as int), truncated
//   toward zero, then reduced to the result type; the most negative value
//   divided by -1 gives that same value;
// - a BOOL result (two BOOL operands) is 1 where the int32 value is not 0;
// - with a floating operand: both operands as double, one operation, rounded
//   once to the float or double result. Where both operands are float (or
//   integers a float holds exactly) and the result is float, float arithmetic
//   gives the identical value and is used instead;
// - division stores 0 (+0.0) where the divisor's magnitude, at its own exact
//   value, is not above the double 1e-16 (NaN included); nothing is divided
//   by zero, so no trap and no floating-point exception.

#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <halvren/YSimd.h>

#include "Arithmetic_p.h"

namespace halvren::image {
namespace arith {

using datatypes::YElement;
using datatypes::YStorage;

// The double nearest to 1e-16 (slightly below it).
inline constexpr double kDivisionGuard = 1e-16;
// The largest float not above it: a float exceeds kDivisionGuard exactly when
// it exceeds this, so float divisors are tested without widening.
inline constexpr float kFloatDivisionGuard = 0x1.cd2b28p-54f;
static_assert(double(kFloatDivisionGuard) <= kDivisionGuard && double(0x1.cd2b2ap-54f) > kDivisionGuard);

template <class A, class B>
inline constexpr bool ranksAbove = datatypes::ranksAbove(YElement<A>::type, YElement<A>::bits,
                                                         YElement<B>::type, YElement<B>::bits);
// The result element type of left TL and right TR: the right one on a tie
// (the same type then).
template <class TL, class TR>
using Winner = std::conditional_t<ranksAbove<TL, TR>, TL, TR>;

template <class T>
inline constexpr bool isFloat = std::is_floating_point_v<T>;
// Integer element types whose every value a float holds exactly.
template <class T>
inline constexpr bool exactInFloat = !isFloat<T> && sizeof(YStorage<T>) <= 2;
template <class T>
inline constexpr bool floatOperand = std::is_same_v<T, float> || exactInFloat<T>;

// Working type of a floating pair. The double rounded once to float equals the
// float operation whenever both operands are exact floats (53 >= 2 x 24 + 2).
template <class TL, class TR, class W = Winner<TL, TR>>
using FloatWork =
    std::conditional_t<std::is_same_v<W, float> && floatOperand<TL> && floatOperand<TR>, float, double>;

// Computation type of an integer quotient.
template <class TL, class TR>
struct IntegerQuotient {
    template <class T>
    static constexpr bool either = std::is_same_v<TL, T> || std::is_same_v<TR, T>;
    using type =
        std::conditional_t<either<unsigned long long>, unsigned long long,
                           std::conditional_t<either<long long>, long long,
                                              std::conditional_t<either<unsigned int>, unsigned int, int>>>;
};

// W is the result type; a scalar loop may name a stand-in of the same width
// (integers) or the right operand's stand-in type (see UnaryOperate).
template <class Op, class TL, class TR, class W = Winner<TL, TR>>
struct Rule {
    using LS = YStorage<TL>;
    using RS = YStorage<TR>;
    using WS = YStorage<W>;
    static constexpr bool floating = isFloat<TL> || isFloat<TR>;

    // Whether a quotient is formed for divisor d.
    static bool divides(RS d) noexcept {
        if constexpr (std::is_same_v<TR, float>) {
            return std::fabs(d) > kFloatDivisionGuard;
        } else if constexpr (std::is_same_v<TR, double>) {
            return std::fabs(d) > kDivisionGuard;
        } else {
            return d != 0;
        }
    }

    template <class V>
    static V combine(V x, V y) noexcept {
        if constexpr (std::is_same_v<Op, Add>)
            return x + y;
        else if constexpr (std::is_same_v<Op, Sub>)
            return x - y;
        else if constexpr (std::is_same_v<Op, Mul>)
            return x * y;
        else
            return x / y;
    }

    // left op right; for Div the caller has made sure that b divides.
    static WS apply(LS a, RS b) noexcept {
        if constexpr (floating) {
            using F = FloatWork<TL, TR, W>;
            return static_cast<WS>(combine<F>(static_cast<F>(a), static_cast<F>(b)));
        } else if constexpr (std::is_same_v<W, bool>) {
            return combine<int>(a, b) != 0 ? 1 : 0;
        } else if constexpr (std::is_same_v<Op, Div>) {
            using C = typename IntegerQuotient<TL, TR>::type;
            const C x = static_cast<C>(a);
            const C y = static_cast<C>(b);
            if constexpr (exactInFloat<TL> && exactInFloat<TR>) {
                // |x|, |y| <= 2^16: the float quotient, truncated, is the exact
                // integer quotient (its error stays below 1/|y|), and it
                // vectorises where integer division does not.
                return static_cast<WS>(static_cast<int>(static_cast<float>(x) / static_cast<float>(y)));
            } else if constexpr (std::is_same_v<C, int>) {
                // The same holds for 32-bit operands in double. x / -1 is
                // taken as -x modulo 2^32 (INT_MIN stays INT_MIN), and the
                // quotient formed is x / 1, which is always in range.
                // Selections are bit masks: the compiler would otherwise turn
                // them into branches, and the loop would not vectorise.
                const unsigned minusOne = 0u - unsigned(y == -1);
                const int divisor = static_cast<int>((unsigned(y) & ~minusOne) | (1u & minusOne));
                const unsigned q = static_cast<unsigned>(
                    static_cast<int>(static_cast<double>(x) / static_cast<double>(divisor)));
                return static_cast<WS>(static_cast<int>(((0u - unsigned(x)) & minusOne) | (q & ~minusOne)));
            } else if constexpr (std::is_same_v<C, unsigned>) {
                // Unsigned 32-bit operands enter double through the signed
                // conversion, offset by 2^31 (exact). A divisor of 1 gives x
                // itself and the quotient is formed with 2, so that it stays
                // below 2^31 and its truncation to int is in range.
                const unsigned one = 0u - unsigned(y == 1u);
                const unsigned divisor = y + (one & 1u);
                const double xd = static_cast<double>(static_cast<int>(x ^ 0x80000000u)) + 2147483648.0;
                const double yd = static_cast<double>(static_cast<int>(divisor ^ 0x80000000u)) + 2147483648.0;
                const unsigned q = static_cast<unsigned>(static_cast<int>(xd / yd));
                return static_cast<WS>((x & one) | (q & ~one));
            } else if constexpr (std::is_signed_v<C>) {
                // x / -1 is -x, taken modulo 2^width: the most negative value stays.
                using U = std::make_unsigned_t<C>;
                const bool minusOne = y == C(-1);
                const C q = x / (minusOne ? C(1) : y);
                return static_cast<WS>(minusOne ? static_cast<C>(U(0) - static_cast<U>(x)) : q);
            } else {
                return static_cast<WS>(x / y);
            }
        } else {
            // The low bits of +, - and x depend only on the low bits of the
            // operands: compute in unsigned arithmetic of the result width, but
            // never below unsigned int (no promotion to signed int).
            using U = std::conditional_t<(sizeof(WS) < sizeof(unsigned)), unsigned, std::make_unsigned_t<WS>>;
            return static_cast<WS>(combine<U>(static_cast<U>(a), static_cast<U>(b)));
        }
    }
};

// v where keep holds, else fallback, as a bit mask rather than a branch, so
// that the compiler keeps the division loops free of jumps and vectorises them.
template <class T>
inline T keepIf(bool keep, T v, T fallback = T(0)) noexcept {
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        const U mask = U(0) - U(keep);
        return static_cast<T>((U(v) & mask) | (U(fallback) & ~mask));
    } else {
        using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
        return std::bit_cast<T>(keepIf(keep, std::bit_cast<U>(v), std::bit_cast<U>(fallback)));
    }
}

// The loops are built twice on x86-64, for the baseline and for AVX2, and the
// one for the processor runs (division, bound by the divider, gains most);
// HALVREN_SIMD=portable keeps the baseline (halvren/YSimd.h). Both give the
// same values: no contraction, the same IEEE operations.
#if defined(__x86_64__) && !defined(__clang__)
#define Y_ARITH_AVX2 1
template <class F>
__attribute__((target("avx2"), flatten)) void runAvx2(const F& f) {
    f();
}
#endif
template <class F>
__attribute__((flatten)) void runBaseline(const F& f) {
    f();
}
template <class F>
void runLoops(const F& f) {
#ifdef Y_ARITH_AVX2
    if (simdUsable(SimdSet::Avx2)) {
        runAvx2(f);
        return;
    }
#endif
    runBaseline(f);
}

// Pixel by pixel. Where a divisor fails the guard, 0 / 1 is computed instead:
// the quotient is 0 (+0.0), nothing is divided by zero, and the loop has no
// branch, so it vectorises.
template <class R>
inline void divideLoop(const typename R::LS* __restrict a, const typename R::RS* __restrict b,
                       typename R::WS* __restrict d, std::uint64_t n) {
    using RS = typename R::RS;
    for (std::uint64_t i = 0; i < n; ++i) {
        const RS divisor = b[i];
        const bool ok = R::divides(divisor);
        d[i] = R::apply(keepIf(ok, a[i]), keepIf(ok, divisor, RS(1)));
    }
}

// By a scalar that passes the guard.
template <class R>
inline void divideByLoop(const typename R::LS* __restrict a, typename R::RS s, typename R::WS* __restrict d,
                         std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) d[i] = R::apply(a[i], s);
}

}  // namespace arith

template <class Op>
template <class TL, class TR>
void BinaryOperate<Op>::fire(const YPixelRun& left, const YPixelRun& right) const {
    arith::runLoops([&] { loops<TL, TR>(left, right); });
}

template <class Op>
template <class TL, class TR>
__attribute__((always_inline)) inline void BinaryOperate<Op>::loops(const YPixelRun& left,
                                                                    const YPixelRun& right) const {
    using R = arith::Rule<Op, TL, TR>;
    const auto* a = static_cast<const typename R::LS*>(left.pixels);
    const auto* b = static_cast<const typename R::RS*>(right.pixels);
    auto* __restrict d = static_cast<typename R::WS*>(out);
    if constexpr (std::is_same_v<Op, Div>) {
        arith::divideLoop<R>(a, b, d, n);
    } else {
        for (std::uint64_t i = 0; i < n; ++i) d[i] = R::apply(a[i], b[i]);
    }
}

namespace arith {

// n pixels of a op s by the rule R: the loop of UnaryOperate, inlined into
// each of its builds.
template <class Op, class R>
__attribute__((always_inline)) inline void scalarLoop(const typename R::LS* __restrict a, typename R::RS s,
                                                      typename R::WS* __restrict d, std::uint64_t n) {
    if constexpr (std::is_same_v<Op, Div>) {
        // The guard looks at the scalar alone: one decision for the image.
        if (!R::divides(s)) {
            if (n) std::memset(d, 0, n * sizeof(typename R::WS));
        } else {
            divideByLoop<R>(a, s, d, n);
        }
    } else {
        for (std::uint64_t i = 0; i < n; ++i) d[i] = R::apply(a[i], s);
    }
}

// Unsigned integer type of a width in bits.
template <std::uint32_t Bits>
using UnsignedOf =
    std::conditional_t<Bits == 8, unsigned char,
                       std::conditional_t<Bits == 16, unsigned short,
                                          std::conditional_t<Bits == 32, unsigned int, unsigned long long>>>;

// Integer +, - or x into a result of the given width: the low bits of the
// scalar and of the result are all that count.
template <class Op, class T, std::uint32_t Bits>
__attribute__((always_inline)) inline void widthLoop(const YStorage<T>* a, std::uint64_t raw, void* d,
                                                     std::uint64_t n) {
    using U = UnsignedOf<Bits>;
    scalarLoop<Op, Rule<Op, T, U, U>>(a, static_cast<U>(raw), static_cast<U*>(d), n);
}

// Integer division with a result of the image's type T by a scalar standing
// in as type S (of the same quotient type, the value unchanged).
template <class T, class S>
__attribute__((always_inline)) inline void quotientLoop(const YStorage<T>* a, std::uint64_t raw, void* d,
                                                        std::uint64_t n) {
    using R = Rule<Div, T, S, T>;
    scalarLoop<Div, R>(a, static_cast<YStorage<S>>(raw), static_cast<YStorage<T>*>(d), n);
}

}  // namespace arith

// The loop is chosen by the scalar's type at run time, and several scalar
// types share one loop where the rules give the same values:
// - with a floating operand the result is float or double, and the scalar
//   enters the work as the double it converts to (or as float, where it is a
//   float or an integer a float holds: then float work may be used);
// - integer +, - and x depend only on the low bits of the operands and the
//   width of the result, not on its signedness;
// - integer division depends on the scalar's type only through the quotient
//   type where the result has the image's type; else it keeps the scalar's.
template <class Op>
template <class T>
void UnaryOperate<Op>::fire(const YPixelRun& image) const {
    arith::runLoops([&] { loops<T>(image); });
}

template <class Op>
template <class T>
__attribute__((always_inline)) inline void UnaryOperate<Op>::loops(const YPixelRun& image) const {
    using datatypes::FLOAT;
    using datatypes::YElement;
    using datatypes::YStorage;
    using TS = YStorage<T>;
    const auto* a = static_cast<const TS*>(image.pixels);
    void* const d = out;
    const bool scalarFloating = scalar.type == FLOAT;
    if (arith::isFloat<T> || scalarFloating) {
        // The scalar as double: an integer rounded as static_cast rounds it.
        const double sd = scalarFloating                   ? scalar.f
                          : scalar.type == datatypes::INT  ? static_cast<double>(scalar.s)
                          : scalar.type == datatypes::CHAR ? static_cast<double>(scalar.s)
                                                           : static_cast<double>(scalar.u);
        const bool doubleResult = std::is_same_v<T, double> || (scalarFloating && scalar.bits == 64);
        if (doubleResult) {
            using R = arith::Rule<Op, T, double, double>;
            arith::scalarLoop<Op, R>(a, sd, static_cast<double*>(d), n);
            return;
        }
        if constexpr (!std::is_same_v<T, double>) {
            // A float result: T is float or the scalar is a float.
            const bool floatScalar = scalarFloating || scalar.bits <= 16;
            if (floatScalar) {
                using R = arith::Rule<Op, T, float, float>;
                arith::scalarLoop<Op, R>(a, static_cast<float>(sd), static_cast<float*>(d), n);
                return;
            }
            if constexpr (std::is_same_v<T, float>) {
                using R = arith::Rule<Op, T, double, float>;
                arith::scalarLoop<Op, R>(a, sd, static_cast<float*>(d), n);
                return;
            }
        }
        return;
    }
    if constexpr (!arith::isFloat<T>) {
        // The integer's bits (two's complement for a negative value).
        const std::uint64_t raw = scalar.type == datatypes::INT || scalar.type == datatypes::CHAR
                                      ? static_cast<std::uint64_t>(scalar.s)
                                      : scalar.u;
        const bool scalarWins =
            datatypes::ranksAbove(scalar.type, scalar.bits, YElement<T>::type, YElement<T>::bits);
        if constexpr (std::is_same_v<Op, Div>) {
            if (!scalarWins) {
                // A result of the image's type: the quotient type follows from
                // the scalar's 32- and 64-bit class alone, and every path
                // forms the exact quotient in it.
                if constexpr (std::is_same_v<T, bool>) {
                    using R = arith::Rule<Op, bool, bool>;
                    arith::scalarLoop<Op, R>(a, static_cast<YStorage<bool>>(raw), static_cast<TS*>(d), n);
                    return;
                } else {
                    const bool isU = scalar.type == datatypes::UINT, isI = scalar.type == datatypes::INT;
                    if (isU && scalar.bits == 64)
                        return arith::quotientLoop<T, unsigned long long>(a, raw, d, n);
                    if (isI && scalar.bits == 64) return arith::quotientLoop<T, long long>(a, raw, d, n);
                    if (isU && scalar.bits == 32) return arith::quotientLoop<T, unsigned int>(a, raw, d, n);
                    if constexpr (arith::exactInFloat<T>) {
                        // Both at most 16 bits wide: the float quotient.
                        if (isI || scalar.type == datatypes::CHAR)
                            return arith::quotientLoop<T, short>(a, raw, d, n);
                        return arith::quotientLoop<T, unsigned short>(a, raw, d, n);
                    } else {
                        return arith::quotientLoop<T, int>(a, raw, d, n);
                    }
                }
            }
            // A result of the scalar's type: the scalar keeps its own.
#define Y_SCALAR_CASE(S)                                                                                    \
    if constexpr (arith::ranksAbove<S, T>) {                                                                \
        if (scalar.type == YElement<S>::type && scalar.bits == YElement<S>::bits) {                         \
            using R = arith::Rule<Op, T, S>;                                                                \
            arith::scalarLoop<Op, R>(a, static_cast<YStorage<S>>(raw), static_cast<typename R::WS*>(d), n); \
            return;                                                                                         \
        }                                                                                                   \
    }
            Y_INTEGER_TYPES(Y_SCALAR_CASE)
#undef Y_SCALAR_CASE
        } else {
            if constexpr (std::is_same_v<T, bool>) {
                if (!scalarWins) {
                    // Two BOOL operands: a BOOL result.
                    using R = arith::Rule<Op, bool, bool>;
                    arith::scalarLoop<Op, R>(a, static_cast<YStorage<bool>>(raw), static_cast<TS*>(d), n);
                    return;
                }
            }
            // Only a wider INT outranks an INT image.
            constexpr bool intImage = YElement<T>::type == datatypes::INT;
            constexpr std::uint32_t ownBits = YElement<T>::bits;
            switch (scalarWins ? scalar.bits : ownBits) {
                case 8:
                    if constexpr (!intImage || ownBits <= 8) return arith::widthLoop<Op, T, 8>(a, raw, d, n);
                    break;
                case 16:
                    if constexpr (!intImage || ownBits <= 16)
                        return arith::widthLoop<Op, T, 16>(a, raw, d, n);
                    break;
                case 32:
                    if constexpr (!intImage || ownBits <= 32)
                        return arith::widthLoop<Op, T, 32>(a, raw, d, n);
                    break;
                default:
                    return arith::widthLoop<Op, T, 64>(a, raw, d, n);
            }
        }
    }
}

}  // namespace halvren::image
