#pragma once
// Element arithmetic of images: the four operation tags, the rank of pixel
// types, and the pixel-loop functors behind the operators of YBasicImage.
//
// The loops work on raw typed pixel runs and know nothing of allocators, so
// one set of instances serves the heap and the shared-memory image alike.
// fire is declared here and instantiated in one file per left (or image)
// element type; the dispatch to those instances lives in YArithmetic.cpp.

#include <cstdint>
#include <type_traits>

#include <halvren/YDataTypes.h>
#include "AsType_p.h"

namespace halvren::datatypes {

// Whether the pixel type (t1, bits1) ranks strictly above (t2, bits2): the
// type code decides first (NONE < BOOL < CHAR < UINT < INT < FLOAT), then the
// width. So INT of any width outranks UINT of any width.
constexpr bool ranksAbove(Type t1, std::uint32_t bits1, Type t2, std::uint32_t bits2) noexcept {
    return static_cast<std::int32_t>(t1) > static_cast<std::int32_t>(t2) || (t1 == t2 && bits1 > bits2);
}

}  // namespace halvren::datatypes

namespace halvren::image {

// The element operations: left + right, left - right, left x right, and
// left / right with the division guard (0 where |right| <= 1e-16 or NaN).
struct Add {};
struct Sub {};
struct Mul {};
struct Div {};

// Image with image: n pixels of left op right into out, whose element type is
// that of the higher-ranking operand (the right one on a tie).
template <class Op>
struct BinaryOperate {
    void* out;
    std::uint64_t n;
    template <class TL, class TR>
    void fire(const YPixelRun& left, const YPixelRun& right) const;
    // The loops of fire, built for each vector instruction set it may run on.
    template <class TL, class TR>
    void loops(const YPixelRun& left, const YPixelRun& right) const;
};

// A scalar operand of any element type: its pixel type and its value, an
// integer as 64 bits (signed or unsigned as its type), a floating value as
// double (a float exactly). The loops convert it as they would from its type.
struct YScalarOperand {
    datatypes::Type type;
    std::uint32_t bits;
    std::int64_t s;
    std::uint64_t u;
    double f;
};

template <class S>
YScalarOperand scalarOperand(const S& v) noexcept {
    using E = datatypes::YElement<S>;
    using St = datatypes::YStorage<S>;
    const St stored = static_cast<St>(v);
    if constexpr (std::is_floating_point_v<S>)
        return {E::type, E::bits, 0, 0, static_cast<double>(stored)};
    else if constexpr (std::is_signed_v<St>)
        return {E::type, E::bits, static_cast<std::int64_t>(stored), 0, 0.0};
    else
        return {E::type, E::bits, 0, static_cast<std::uint64_t>(stored), 0.0};
}

// Image with a scalar: n pixels of pixel op scalar into out, whose element
// type is the scalar's when it ranks strictly above the image's, else the
// image's. Typed over the image's element type only.
template <class Op>
struct UnaryOperate {
    YScalarOperand scalar;
    void* out;
    std::uint64_t n;
    template <class T>
    void fire(const YPixelRun& image) const;
    // The loops of fire, built for each vector instruction set it may run on.
    template <class T>
    void loops(const YPixelRun& image) const;
};

namespace detail {
// Runs the loop of the operands' element types (both already checked to be
// among the twelve); out holds n pixels of the result type.
template <class Op>
void binaryPixels(const YPixelRun& left, const YPixelRun& right, void* out, std::uint64_t n);
template <class Op>
void scalarPixels(const YPixelRun& image, const YScalarOperand& scalar, void* out, std::uint64_t n);
// Throws the missing-implementation failure when (type, bits) names none of
// the twelve element types ("Unknown data type" for a code above FLOAT).
void requireElementType(datatypes::Type type, std::uint32_t bits);
}  // namespace detail

}  // namespace halvren::image
