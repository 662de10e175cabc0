#pragma once
// The value rules between Python and the libraries: what counts as an integer,
// a float or a text, and the converters of the optional values and of text
// arguments. Included (through yimage_p.h) by every binding file, so that each
// caster below is the same in all of them.

#include <pybind11/pybind11.h>

#include <boost/optional.hpp>
#include <optional>
#include <string>

namespace halvren::python {

namespace py = pybind11;

// An integer is a Python int (bool included) or a numpy integer scalar whose
// value fits 32 signed bits; a float is a Python float or a numpy floating
// scalar. Integers outside 32 bits count as neither, like a Python 2 long.
struct Number {
    enum Kind { INTEGER, FLOAT, OTHER } kind = OTHER;
    int i = 0;
    double d = 0;
};
Number classifyNumber(py::handle h);
// The integer or float as a double; nothing for any other object.
std::optional<double> numberAsDouble(py::handle h);

// str (as UTF-8) or bytes, cut before the first NUL; nothing for other objects.
std::optional<std::string> textFromPy(py::handle h);
// str (as UTF-8) or bytes with every byte kept, a NUL included; nothing for
// other objects.
std::optional<std::string> wholeTextFromPy(py::handle h);
// str when the bytes are valid UTF-8, else bytes holding them unchanged.
py::object textToPy(const std::string& text);

// A text argument or result (file names, formats, names): accepts str and
// bytes, never None.
struct Text {
    std::string value;
};

// A name the library checks itself (channel names, file names sent to a
// detector): like Text, but not cut at a NUL, so that the library's check sees
// every byte and refuses such a name instead of using the part before it.
struct WholeText {
    std::string value;
};

}  // namespace halvren::python

namespace pybind11::detail {

template <>
struct type_caster<halvren::python::Text> {
    PYBIND11_TYPE_CASTER(halvren::python::Text, const_name("str"));
    bool load(handle src, bool) {
        auto text = halvren::python::textFromPy(src);
        if (!text) return false;
        value.value = std::move(*text);
        return true;
    }
    static handle cast(const halvren::python::Text& t, return_value_policy, handle) {
        return halvren::python::textToPy(t.value).release();
    }
};

template <>
struct type_caster<halvren::python::WholeText> {
    PYBIND11_TYPE_CASTER(halvren::python::WholeText, const_name("str"));
    bool load(handle src, bool) {
        auto text = halvren::python::wholeTextFromPy(src);
        if (!text) return false;
        value.value = std::move(*text);
        return true;
    }
};

// Optional values: None is the empty optional, and an empty optional is None.
template <>
struct type_caster<boost::optional<std::string>> {
    PYBIND11_TYPE_CASTER(boost::optional<std::string>, const_name("object"));
    bool load(handle src, bool) {
        if (src.is_none()) {
            value = boost::none;
            return true;
        }
        auto text = halvren::python::textFromPy(src);
        if (!text) return false;
        value = std::move(*text);
        return true;
    }
    static handle cast(const boost::optional<std::string>& v, return_value_policy, handle) {
        if (!v) return none().release();
        return halvren::python::textToPy(*v).release();
    }
};

// Float fields: a float (tested first) or an integer; stored as T.
template <class T>
struct optional_float_caster {
    PYBIND11_TYPE_CASTER(boost::optional<T>, const_name("object"));
    bool load(handle src, bool) {
        if (src.is_none()) {
            value = boost::none;
            return true;
        }
        const auto n = halvren::python::classifyNumber(src);
        if (n.kind == halvren::python::Number::FLOAT)
            value = static_cast<T>(n.d);
        else if (n.kind == halvren::python::Number::INTEGER)
            value = static_cast<T>(n.i);
        else
            return false;
        return true;
    }
    static handle cast(const boost::optional<T>& v, return_value_policy, handle) {
        if (!v) return none().release();
        return PyFloat_FromDouble(static_cast<double>(*v));
    }
};
template <>
struct type_caster<boost::optional<float>> : optional_float_caster<float> {};
template <>
struct type_caster<boost::optional<double>> : optional_float_caster<double> {};

// Integer fields: an integer (tested first), or a float truncated toward
// zero; a float outside the 32-bit range, or not a number, is refused.
template <>
struct type_caster<boost::optional<int>> {
    PYBIND11_TYPE_CASTER(boost::optional<int>, const_name("object"));
    bool load(handle src, bool) {
        if (src.is_none()) {
            value = boost::none;
            return true;
        }
        const auto n = halvren::python::classifyNumber(src);
        if (n.kind == halvren::python::Number::INTEGER) {
            value = n.i;
        } else if (n.kind == halvren::python::Number::FLOAT) {
            if (!(n.d > -2147483649.0 && n.d < 2147483648.0)) return false;
            value = static_cast<int>(n.d);
        } else {
            return false;
        }
        return true;
    }
    static handle cast(const boost::optional<int>& v, return_value_policy, handle) {
        if (!v) return none().release();
        return PyLong_FromLong(*v);
    }
};

}  // namespace pybind11::detail
