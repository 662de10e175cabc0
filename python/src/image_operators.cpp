// YImage: + - * / with an image or a number on the right, their in-place forms
// and negation. Image-with-image forms and negation let the interpreter lock
// go and work on copies; the in-place forms change the image and keep it.

#include <yimage/YImage.h>
#include "YPyThreads_p.h"
#include "yimage_p.h"

namespace halvren::python {

namespace {
// One operator of the library: with an image, an int and a double.
struct Plus {
    // B is YImage, an integer or a double; one template name for the three lets binary and inPlace
    // stay free of operator details, and overload resolution picks the library's operator.
    template <class B>
    static YImage apply(const YImage& a, const B& b) {
        return a + b;
    }
    template <class B>
    static void applyInPlace(YImage& a, const B& b) {
        a += b;
    }
};
struct Minus {
    template <class B>
    static YImage apply(const YImage& a, const B& b) {
        return a - b;
    }
    template <class B>
    static void applyInPlace(YImage& a, const B& b) {
        a -= b;
    }
};
struct Times {
    template <class B>
    static YImage apply(const YImage& a, const B& b) {
        return a * b;
    }
    template <class B>
    static void applyInPlace(YImage& a, const B& b) {
        a *= b;
    }
};
struct Divide {
    template <class B>
    static YImage apply(const YImage& a, const B& b) {
        return a / b;
    }
    template <class B>
    static void applyInPlace(YImage& a, const B& b) {
        a /= b;
    }
};

// The image case is tried first and runs on copies without the interpreter lock. The number cases
// use a directly and keep the lock, so they need no copy.
template <class Op>
YImage binary(const YImage& a, py::handle b) {
    if (const YImage* other = imageFromPy(b)) {
        // Made before the lock is released and destroyed after it is taken back; for a + a both
        // sides are copied from the same object.
        const Held<YImage> left(a), right(*other);
        py::gil_scoped_release unlocked;
        return Op::apply(*left, *right);
    }
    // An integer stays an integer: image * 2 and image * 2.0 reach different overloads.
    const Number n = classifyNumber(b);
    if (n.kind == Number::INTEGER) return Op::apply(a, n.i);
    if (n.kind == Number::FLOAT) return Op::apply(a, n.d);
    throw YRuntimeException("value neither float nor integer");
}

// Takes self as a Python object, not as a YImage, so that the same object can be handed back.
template <class Op>
py::object inPlace(py::object self, py::handle b) {
    // A reference to the wrapped image, not a copy, so the change is seen through every Python
    // name for it.
    YImage& a = self.cast<YImage&>();
    if (const YImage* other = imageFromPy(b)) {
        Op::applyInPlace(a, *other);
    } else {
        const Number n = classifyNumber(b);
        if (n.kind == Number::INTEGER)
            Op::applyInPlace(a, n.i);
        else if (n.kind == Number::FLOAT)
            Op::applyInPlace(a, n.d);
        else
            throw YRuntimeException("value neither float nor integer");
    }
    // Python assigns the result of an in-place operator to the left-hand name. Returning self
    // keeps that name on the same object; after b = a and a += 1, b is still a.
    return self;
}

template <class Op>
void bind(py::class_<YImage>& cls, const char* name, const char* inPlaceName) {
    // Op is a template argument, so each operator gets its own plain function pointer to register.
    cls.def(name, &binary<Op>, py::is_operator());
    cls.def(inPlaceName, &inPlace<Op>, py::is_operator());
}
}  // namespace

void initImageOperators(py::class_<YImage>& cls) {
    bind<Plus>(cls, "__add__", "__iadd__");
    bind<Minus>(cls, "__sub__", "__isub__");
    bind<Times>(cls, "__mul__", "__imul__");
    bind<Divide>(cls, "__truediv__", "__itruediv__");
    cls.def(
        "__neg__",
        [](const YImage& a) {
            // Negation follows the image case of binary, with one operand to copy.
            const Held<YImage> copy(a);
            py::gil_scoped_release unlocked;
            return -*copy;
        },
        py::is_operator());
}

}  // namespace halvren::python
