// Arithmetic of YImage with images and scalars, and the inverse.
#include <halvren/YDispatch.h>
#include <yimage/YImage.h>
#include "YImageChecks_p.h"
#include "YImage_operators_p.h"

namespace halvren::imglib {

using image::YHeapImage;

// The image forms leave the arithmetic, and the choice of the result's element type, to the
// store's own operators. The compound ones touch nothing but _imageData, so the other members of
// this image stay as they are.
YImage& YImage::operator+=(const YImage& other) {
    _imageData += other._imageData;
    return *this;
}
YImage& YImage::operator-=(const YImage& other) {
    _imageData -= other._imageData;
    return *this;
}
YImage& YImage::operator*=(const YImage& other) {
    _imageData *= other._imageData;
    return *this;
}
YImage& YImage::operator/=(const YImage& other) {
    _imageData /= other._imageData;
    return *this;
}
// The new image is built from the computed store alone; nothing else of either operand is handed
// on.
YImage YImage::operator+(const YImage& other) const { return YImage(_imageData + other._imageData); }
YImage YImage::operator-(const YImage& other) const { return YImage(_imageData - other._imageData); }
YImage YImage::operator*(const YImage& other) const { return YImage(_imageData * other._imageData); }
YImage YImage::operator/(const YImage& other) const { return YImage(_imageData / other._imageData); }
// Negation is a product with an int, so the element type of the result follows the store's rule
// for an int factor.
YImage YImage::operator-() const { return YImage(_imageData * int(-1)); }

// Compound forms: the store puts a fresh result in place of its pixels.
template <class T, YImage::IfElement<T>>
YImage& YImage::operator+=(const T& value) {
    _imageData += value;
    return *this;
}
template <class T, YImage::IfElement<T>>
YImage& YImage::operator-=(const T& value) {
    _imageData -= value;
    return *this;
}
template <class T, YImage::IfElement<T>>
YImage& YImage::operator*=(const T& value) {
    _imageData *= value;
    return *this;
}
template <class T, YImage::IfElement<T>>
YImage& YImage::operator/=(const T& value) {
    _imageData /= value;
    return *this;
}

// New-image forms: the result starts from this store (the whole-byte check
// comes first) and takes the computed store; the metadata stays empty.
#define Y_NEW_IMAGE_OP(OP)                             \
    template <class T, YImage::IfElement<T>>           \
    YImage YImage::operator OP(const T& value) const { \
        YImage result(_imageData);                     \
        result._imageData = _imageData OP value;       \
        return result;                                 \
    }
// Each use defines one member template; the macro ends with the function's closing brace, so no
// semicolon follows.
Y_NEW_IMAGE_OP(+)
Y_NEW_IMAGE_OP(-)
Y_NEW_IMAGE_OP(*)
Y_NEW_IMAGE_OP(/)
#undef Y_NEW_IMAGE_OP

YImage YImage::inverse() const { return inverse<int>(1); }

// Computes numerator / pixel, and 0 where |pixel| times the largest value of the result type does
// not exceed |numerator|, which covers pixels of 0. Integer quotients truncate toward zero: for
// int32 pixels and the int numerator 100, the pixels 7, -7, 0 give 14, -14, 0. With the numerator
// 1 of inverse(), int32 pixels other than 1 and -1 therefore become 0.
template <class T, YImage::IfElement<T>>
YImage YImage::inverse(T numerator) const {
    // Both checks come before the dispatch, since fire reads the buffer as an array of the stored
    // type.
    detail::requireElementType(_imageData);
    detail::requireRawPixels(_imageData);
    using Fn = detail::Inverse;
    // The numerator keeps its type in the YScalar because that type helps choose the result's: the
    // higher-ranking of it and the pixel type.
    return YImage(
        datatypes::UnaryDispatcher<Fn, const YHeapImage, YHeapImage, datatypes::AllElementTypes>::Go(
            _imageData, Fn{detail::YScalar::of<T>(datatypes::YStorage<T>(numerator))}));
}

#define Y_INST(T)                                         \
    template YImage& YImage::operator+=<T>(const T&);     \
    template YImage& YImage::operator-=<T>(const T&);     \
    template YImage& YImage::operator*=<T>(const T&);     \
    template YImage& YImage::operator/=<T>(const T&);     \
    template YImage YImage::operator+<T>(const T&) const; \
    template YImage YImage::operator-<T>(const T&) const; \
    template YImage YImage::operator*<T>(const T&) const; \
    template YImage YImage::operator/<T>(const T&) const; \
    template YImage YImage::inverse<T>(T) const;
// Instantiates the scalar operators and inverse for the element types, as their bodies are visible
// in this source file alone.
Y_ALL_TYPES(Y_INST)
#undef Y_INST

}  // namespace halvren::imglib
