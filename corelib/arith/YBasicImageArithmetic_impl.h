#pragma once
// The arithmetic operators of YBasicImage, generic over the allocator;
// included only by the files that instantiate them for one allocator form.
//
// Every operator builds its result as a new image with a buffer of its own and
// filter -1; a compound operator then exchanges it with the image, so copies
// that shared the former buffer keep their pixels and a failure changes
// nothing. Checks run in this order: the left (or only) operand's pixel type,
// the right operand's, the shapes, then whether the operands hold their pixels
// raw and in full.

#include <string>

#include <halvren/YBasicImage.h>
#include <halvren/YException.h>
#include "Arithmetic_p.h"

namespace halvren::image {
namespace arith {

// Product of the extents, 1 for an empty shape; saturates instead of wrapping.
template <class Shape>
std::uint64_t shapePixels(const Shape& shape) noexcept {
    std::uint64_t n = 1;
    for (unsigned e : shape) {
        if (__builtin_mul_overflow(n, std::uint64_t(e), &n)) return ~std::uint64_t(0);
    }
    return n;
}

template <class A, class B>
bool sameShape(const A& a, const B& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t d = 0; d < a.size(); ++d) {
        if (a[d] != b[d]) return false;
    }
    return true;
}

// Refuses an operand whose bytes are not `pixels` raw pixels of its type.
template <class Alloc>
void requireRawPixels(const YBasicImage<Alloc>& image, std::uint64_t pixels, const char* which) {
    if (image.filter() != YCompression::NONE)
        throw YRuntimeException(std::string("Image arithmetic needs raw pixels; the ") + which +
                                " operand is compressed (filter " + std::to_string(int(image.filter())) +
                                ")");
    std::uint64_t bits;
    if (__builtin_mul_overflow(pixels, std::uint64_t(image.typeBits()), &bits) ||
        image.usedBytes() * 8 < bits)
        throw YRuntimeException(std::string("The ") + which + " operand's buffer holds " +
                                std::to_string(image.usedBytes()) + " bytes, fewer than its shape needs");
}

template <class Alloc>
YPixelRun pixelRun(const YBasicImage<Alloc>& image) noexcept {
    return {image.type(), image.typeBits(), const_cast<char*>(image.cdata())};
}

// The result image: the given pixel type and allocator, and either no pixels
// (shape and buffer empty) or the buffer for `shape`.
template <class Alloc>
YBasicImage<Alloc> resultImage(const Alloc& alloc, datatypes::Type type, std::uint32_t bits,
                               const typename YBasicImage<Alloc>::Shape& shape, bool withPixels) {
    YBasicImage<Alloc> result(alloc, type, bits);
    if (withPixels) result.resize(shape);
    return result;
}

// left op right. The result lies with the winning operand's allocator, or
// with the left one's for a compound operator (an image in one segment never
// holds storage of another).
template <class Op, class Alloc>
YBasicImage<Alloc> withImage(const YBasicImage<Alloc>& left, const YBasicImage<Alloc>& right, bool compound) {
    detail::requireElementType(left.type(), left.typeBits());
    detail::requireElementType(right.type(), right.typeBits());
    if (!sameShape(left.shape(), right.shape())) throw YRuntimeException("Images shapes do not coincide");
    // Two operands without pixels give a result without pixels; an operand
    // without pixels beside one with pixels is a buffer short of its shape.
    const std::uint64_t n = shapePixels(left.shape());
    const bool withPixels = n != 0 && !(left.empty() && right.empty());
    if (withPixels) {
        requireRawPixels(left, n, "left");
        requireRawPixels(right, n, "right");
    }
    const bool leftWins = datatypes::ranksAbove(left.type(), left.typeBits(), right.type(), right.typeBits());
    const YBasicImage<Alloc>& winner = leftWins ? left : right;
    YBasicImage<Alloc> result = resultImage(compound ? left.allocator() : winner.allocator(), winner.type(),
                                            winner.typeBits(), winner.shape(), withPixels);
    if (withPixels) detail::binaryPixels<Op>(pixelRun(left), pixelRun(right), result.data(), n);
    return result;
}

// image op scalar; the result lies with the image's allocator. The scalar is
// taken at the call, also when it refers into the image.
template <class Op, class Alloc>
YBasicImage<Alloc> withScalar(const YBasicImage<Alloc>& image, const YScalarOperand& scalar) {
    detail::requireElementType(image.type(), image.typeBits());
    const std::uint64_t n = shapePixels(image.shape());
    const bool withPixels = n != 0 && !image.empty();
    if (withPixels) requireRawPixels(image, n, "image");
    const auto st = scalar.type;
    const auto sb = scalar.bits;
    const bool scalarWins = datatypes::ranksAbove(st, sb, image.type(), image.typeBits());
    YBasicImage<Alloc> result = resultImage(image.allocator(), scalarWins ? st : image.type(),
                                            scalarWins ? sb : image.typeBits(), image.shape(), withPixels);
    if (withPixels) detail::scalarPixels<Op>(pixelRun(image), scalar, result.data(), n);
    return result;
}

}  // namespace arith

#define Y_ARITH_IMAGE_OPS(OP, TAG)                                                       \
    template <class Alloc>                                                               \
    YBasicImage<Alloc>& YBasicImage<Alloc>::operator OP##=(const YBasicImage& other) {   \
        YBasicImage result = arith::withImage<TAG>(*this, other, true);                  \
        swap(result);                                                                    \
        return *this;                                                                    \
    }                                                                                    \
    template <class Alloc>                                                               \
    YBasicImage<Alloc> YBasicImage<Alloc>::operator OP(const YBasicImage& other) const { \
        return arith::withImage<TAG>(*this, other, false);                               \
    }                                                                                    \
    template <class Alloc>                                                               \
    template <class S, class>                                                            \
    YBasicImage<Alloc>& YBasicImage<Alloc>::operator OP##=(const S& scalar) {            \
        YBasicImage result = arith::withScalar<TAG>(*this, scalarOperand(scalar));       \
        swap(result);                                                                    \
        return *this;                                                                    \
    }                                                                                    \
    template <class Alloc>                                                               \
    template <class S, class>                                                            \
    YBasicImage<Alloc> YBasicImage<Alloc>::operator OP(const S& scalar) const {          \
        return arith::withScalar<TAG>(*this, scalarOperand(scalar));                     \
    }
Y_ARITH_IMAGE_OPS(+, Add)
Y_ARITH_IMAGE_OPS(-, Sub)
Y_ARITH_IMAGE_OPS(*, Mul)
Y_ARITH_IMAGE_OPS(/, Div)
#undef Y_ARITH_IMAGE_OPS

}  // namespace halvren::image

// Explicit instances of all arithmetic members for the allocator form ALLOC:
// 8 with an image, 96 with a scalar.
#define Y_ARITH_INSTANTIATE_SCALAR(ALLOC, S)                                      \
    template YBasicImage<ALLOC>& YBasicImage<ALLOC>::operator+=<S>(const S&);     \
    template YBasicImage<ALLOC>& YBasicImage<ALLOC>::operator-=<S>(const S&);     \
    template YBasicImage<ALLOC>& YBasicImage<ALLOC>::operator*=<S>(const S&);     \
    template YBasicImage<ALLOC>& YBasicImage<ALLOC>::operator/=<S>(const S&);     \
    template YBasicImage<ALLOC> YBasicImage<ALLOC>::operator+<S>(const S&) const; \
    template YBasicImage<ALLOC> YBasicImage<ALLOC>::operator-<S>(const S&) const; \
    template YBasicImage<ALLOC> YBasicImage<ALLOC>::operator*<S>(const S&) const; \
    template YBasicImage<ALLOC> YBasicImage<ALLOC>::operator/<S>(const S&) const;
#define Y_ARITH_INSTANTIATE(ALLOC)                                                              \
    template YBasicImage<ALLOC>& YBasicImage<ALLOC>::operator+=(const YBasicImage<ALLOC>&);     \
    template YBasicImage<ALLOC>& YBasicImage<ALLOC>::operator-=(const YBasicImage<ALLOC>&);     \
    template YBasicImage<ALLOC>& YBasicImage<ALLOC>::operator*=(const YBasicImage<ALLOC>&);     \
    template YBasicImage<ALLOC>& YBasicImage<ALLOC>::operator/=(const YBasicImage<ALLOC>&);     \
    template YBasicImage<ALLOC> YBasicImage<ALLOC>::operator+(const YBasicImage<ALLOC>&) const; \
    template YBasicImage<ALLOC> YBasicImage<ALLOC>::operator-(const YBasicImage<ALLOC>&) const; \
    template YBasicImage<ALLOC> YBasicImage<ALLOC>::operator*(const YBasicImage<ALLOC>&) const; \
    template YBasicImage<ALLOC> YBasicImage<ALLOC>::operator/(const YBasicImage<ALLOC>&) const; \
    Y_ARITH_INSTANTIATE_SCALAR(ALLOC, bool)                                                     \
    Y_ARITH_INSTANTIATE_SCALAR(ALLOC, char)                                                     \
    Y_ARITH_INSTANTIATE_SCALAR(ALLOC, signed char)                                              \
    Y_ARITH_INSTANTIATE_SCALAR(ALLOC, short)                                                    \
    Y_ARITH_INSTANTIATE_SCALAR(ALLOC, int)                                                      \
    Y_ARITH_INSTANTIATE_SCALAR(ALLOC, long long)                                                \
    Y_ARITH_INSTANTIATE_SCALAR(ALLOC, unsigned char)                                            \
    Y_ARITH_INSTANTIATE_SCALAR(ALLOC, unsigned short)                                           \
    Y_ARITH_INSTANTIATE_SCALAR(ALLOC, unsigned int)                                             \
    Y_ARITH_INSTANTIATE_SCALAR(ALLOC, unsigned long long)                                       \
    Y_ARITH_INSTANTIATE_SCALAR(ALLOC, float)                                                    \
    Y_ARITH_INSTANTIATE_SCALAR(ALLOC, double)
