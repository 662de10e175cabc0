#pragma once
// Test support for image arithmetic: a run-time walk over the twelve element
// types and the eight operators by number (0 +, 1 -, 2 *, 3 /).

#include <type_traits>

#include "YBasicImage.h"

namespace arithtest {

using halvren::datatypes::Type;

// Calls f(std::type_identity<T>{}) for the element type T of (type, bits);
// returns false when there is none.
template <class F>
bool visitElementType(Type type, unsigned bits, F&& f) {
    bool found = false;
#define Y_VISIT(T)                                                 \
    if (!found && type == halvren::datatypes::YElement<T>::type && \
        bits == halvren::datatypes::YElement<T>::bits) {           \
        found = true;                                              \
        f(std::type_identity<T>{});                                \
    }
    Y_ALL_TYPES(Y_VISIT)
#undef Y_VISIT
    return found;
}

// left op right as a new image; right is an image or a scalar.
template <class Image, class R>
Image apply(int op, const Image& left, const R& right) {
    switch (op) {
        case 0:
            return left + right;
        case 1:
            return left - right;
        case 2:
            return left * right;
        default:
            return left / right;
    }
}

// left op= right.
template <class Image, class R>
void applyInPlace(int op, Image& left, const R& right) {
    switch (op) {
        case 0:
            left += right;
            break;
        case 1:
            left -= right;
            break;
        case 2:
            left *= right;
            break;
        default:
            left /= right;
            break;
    }
}

}  // namespace arithtest
