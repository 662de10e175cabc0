#pragma once
// Test support for image arithmetic: the operators by number (0 +, 1 -, 2 *,
// 3 /).

#include <type_traits>

#include <halvren/YBasicImage.h>
#include <halvren/YDispatch.h>

namespace arithtest {

using halvren::datatypes::Type;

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
