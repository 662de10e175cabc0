#pragma once
// Argument parsing of the constructors and methods that take their arguments
// by position or keyword and have several forms, tried in the order of their
// docstring lines.

#include <optional>
#include <string>
#include <vector>

#include "yimage_p.h"

namespace halvren::python::forms {

// The arguments of one form, by parameter name; null where left out. Nothing
// when they do not fit: too many, an unknown or repeated keyword, a required
// parameter missing, or any keyword where the form takes none.
inline std::optional<std::vector<py::object>> bind(const py::args& args, const py::kwargs& kwargs,
                                                   const std::vector<const char*>& names,
                                                   std::size_t required, bool keywords = true) {
    if (args.size() > names.size()) return std::nullopt;
    if (!keywords && kwargs.size() > 0) return std::nullopt;
    std::vector<py::object> bound(names.size());
    for (std::size_t i = 0; i < args.size(); ++i) bound[i] = args[i];
    for (auto item : kwargs) {
        const auto key = textFromPy(item.first);
        std::size_t i = 0;
        while (i < names.size() && !(key && *key == names[i])) ++i;
        if (i == names.size() || bound[i]) return std::nullopt;
        bound[i] = py::reinterpret_borrow<py::object>(item.second);
    }
    for (std::size_t i = 0; i < required; ++i)
        if (!bound[i]) return std::nullopt;
    return bound;
}

// Whether an optional parameter was left out or given as None.
inline bool absentOrNone(const py::object& o) { return !o || o.is_none(); }

// An int parameter: a Python int (bool included) or numpy integer of 32 bits.
inline std::optional<int> integer(const py::object& o) {
    const Number n = classifyNumber(o);
    if (n.kind != Number::INTEGER) return std::nullopt;
    return n.i;
}

// A bool parameter: True, False or an integer, by its truth.
inline std::optional<bool> boolean(const py::object& o) {
    if (PyBool_Check(o.ptr())) return o.ptr() == Py_True;
    if (const auto i = integer(o)) return *i != 0;
    return std::nullopt;
}

// An index handed to the library as an unsigned number: a Python int (or
// any object with __index__ but a float). Numbers outside 0 to 2^32 - 1,
// negative ones included, become 2^32 - 1, an index no source holds; they are
// not counted from the end.
inline std::optional<unsigned> index(const py::object& o) {
    if (!o || PyFloat_Check(o.ptr()) || !PyIndex_Check(o.ptr())) return std::nullopt;
    const py::object value = py::reinterpret_steal<py::object>(PyNumber_Index(o.ptr()));
    if (!value) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || v < 0 || v > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
    return static_cast<unsigned>(v);
}

// A text parameter (str or bytes, never None).
inline std::optional<std::string> text(const py::object& o) { return o ? textFromPy(o) : std::nullopt; }

// The binding's argument error for a call that fits none of the forms of
// `qualified` ("Class.method"), showing its docstring.
[[noreturn]] inline void refuse(const char* qualified, const char* doc) {
    argumentError(std::string(qualified) + "\n" + doc);
}

}  // namespace halvren::python::forms
