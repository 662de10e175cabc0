// The value rules of the module: numbers, texts, image arguments, returned
// views and the argument error of hand-parsed calls.

#include <cstring>
#include <limits>

#include <halvren/YCheckedSize.h>
#include <yimage/YImage.h>
#include "yimage_p.h"

namespace halvren::python {

namespace {
// numpy.integer and numpy.floating, taken once when the module loads; the
// module keeps them for the life of the process.
PyObject* numpyInteger = nullptr;
PyObject* numpyFloating = nullptr;

// A null type, as before initValueRules has run, counts as no match. The instance check itself can
// raise, and that Python error is passed on.
bool isInstance(py::handle h, PyObject* type) {
    if (!type) return false;
    const int r = PyObject_IsInstance(h.ptr(), type);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The value of a Python integer when it fits 32 signed bits.
std::optional<int> int32Of(PyObject* integer) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(integer, &overflow);
    // A result of -1 is ambiguous: it can be the real value, an overflow (flagged without a Python
    // error) or a failure. Only the last leaves an error set.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(v);
}
}  // namespace

// Until this has run, classifyNumber does not recognise numpy integers. release() gives up the
// references without dropping them, so the raw pointers stay valid.
void initValueRules() {
    py::module_ numpy = py::module_::import("numpy");
    numpyInteger = py::object(numpy.attr("integer")).release().ptr();
    numpyFloating = py::object(numpy.attr("floating")).release().ptr();
}

Number classifyNumber(py::handle h) {
    Number n;
    if (!h) return n;
    if (PyLong_Check(h.ptr())) {
        if (auto v = int32Of(h.ptr())) {
            n.kind = Number::INTEGER;
            n.i = *v;
        }
        // An int that does not fit leaves here as OTHER: 2147483647 is an INTEGER, 2147483648 is
        // not, and it is not retried as a float.
        return n;
    }
    // numpy.float64 derives from Python's float and is taken here; numpy.float32 goes on to the
    // numpyFloating test.
    if (PyFloat_Check(h.ptr())) {
        n.kind = Number::FLOAT;
        n.d = PyFloat_AS_DOUBLE(h.ptr());
        return n;
    }
    if (isInstance(h, numpyInteger)) {
        py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(h.ptr()));
        if (!index) throw py::error_already_set();
        if (auto v = int32Of(index.ptr())) {
            n.kind = Number::INTEGER;
            n.i = *v;
        }
        return n;
    }
    if (isInstance(h, numpyFloating)) {
        const double d = PyFloat_AsDouble(h.ptr());
        if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        n.kind = Number::FLOAT;
        n.d = d;
    }
    return n;
}

std::optional<double> numberAsDouble(py::handle h) {
    const Number n = classifyNumber(h);
    if (n.kind == Number::INTEGER) return static_cast<double>(n.i);
    if (n.kind == Number::FLOAT) return n.d;
    return std::nullopt;
}

std::optional<std::string> wholeTextFromPy(py::handle h) {
    if (!h) return std::nullopt;
    const char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyUnicode_Check(h.ptr())) {
        // The buffer belongs to the str object, so it is copied below and not freed. A str with a
        // lone surrogate has no UTF-8 form and raises instead of returning nothing.
        bytes = PyUnicode_AsUTF8AndSize(h.ptr(), &size);
        if (!bytes) throw py::error_already_set();
    } else if (PyBytes_Check(h.ptr())) {
        bytes = PyBytes_AS_STRING(h.ptr());
        size = PyBytes_GET_SIZE(h.ptr());
    } else {
        return std::nullopt;
    }
    return std::string(bytes, static_cast<std::size_t>(size));
}

std::optional<std::string> textFromPy(py::handle h) {
    std::optional<std::string> text = wholeTextFromPy(h);
    // strlen stops at the first NUL, so the five bytes of b"ab\0cd" become "ab"; text without a
    // NUL keeps its length.
    if (text) text->resize(std::strlen(text->c_str()));
    return text;
}

py::object textToPy(const std::string& text) {
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    if (s) return py::reinterpret_steal<py::object>(s);
    // The failed decoding left a Python error set, which would surface in a later, unrelated call
    // if it stayed.
    PyErr_Clear();
    return py::bytes(text.data(), text.size());
}

// The pointer is borrowed from the Python object, so the caller must keep that object alive while
// using it.
YImage* imageFromPy(py::handle h) {
    if (!h || h.is_none() || !py::isinstance<YImage>(h)) return nullptr;
    return h.cast<YImage*>();
}

void checkImageSize(long long width, long long height, std::uint32_t bits) {
    if (width < 0 || height < 0)
        throw YOutOfRangeException("Image size " + std::to_string(width) + " x " + std::to_string(height) +
                                   " is negative");
    // Negative sizes are ruled out first, because the unsigned conversion would make them huge. At
    // 32 bits, 16384 x 8192 gives exactly 2^32 and is refused, while 16384 x 8191 passes; a zero
    // side passes too.
    const auto total = checkedProduct({std::uint64_t(width), std::uint64_t(height), bits});
    if (!total || *total >= (std::uint64_t(1) << 32))
        throw YOutOfRangeException("Image size " + std::to_string(width) + " x " + std::to_string(height) +
                                   " of " + std::to_string(bits) + " bits reaches 2^32 bits");
}

void argumentError(const std::string& forms) {
    throw py::type_error("arguments did not match any overloaded call:\n" + forms);
}

py::object adoptParent(py::object view, py::handle owner) {
    static const char* const parent = "__ostrel__parent__";
    // Storing the owner as an attribute keeps it alive as long as the view. Casting by reference
    // can return an existing Python object, which then keeps the parent it already has.
    if (!py::hasattr(view, parent)) view.attr(parent) = owner;
    return view;
}

}  // namespace halvren::python
