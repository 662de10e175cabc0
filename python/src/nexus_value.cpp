// YAbstractNeXusData, YNeXusData and YNeXusAttribute: the nodes that carry a
// value, read as Python scalars, texts or numpy arrays and written from Python
// ints, floats, texts, flat lists and tuples, or numpy arrays.

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <halvren/YCompression.h>
#include <halvren/YConversionRules.h>
#include <halvren/YDispatch.h>
#include "nexus_p.h"

namespace halvren::python {

namespace {
using image::YHeapImage;

// Serves both as the docstring of the bound method and as the last line of the refusal message.
const char* const setValueDoc = "setValue(self, value: object)";

// The type named is that of the whole argument, so a list with one bad item is reported as 'list'.
// The note follows the closing quote directly and so has to begin with a space.
[[noreturn]] void refuseValue(py::handle value, const char* note = "") {
    throw py::type_error(std::string("YAbstractNeXusData.setValue(): argument 1 has unexpected type '") +
                         Py_TYPE(value.ptr())->tp_name + "'" + note + "\n" + setValueDoc);
}

// A Python or numpy integer that does not fit 32 signed bits: refused rather
// than cut to its low bits.
bool isWideInteger(py::handle h) {
    // This looks at the type, not at the size: 5 would give true as well. The answer means "too
    // wide" only because callers ask after classifyNumber has declined the value as a number.
    if (PyLong_Check(h.ptr())) return true;
    // Looked up on the first call that gets here. The reference is released into a plain pointer,
    // so no destructor touches Python objects when the process ends.
    static PyObject* numpyInteger = py::object(py::module_::import("numpy").attr("integer")).release().ptr();
    const int r = PyObject_IsInstance(h.ptr(), numpyInteger);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}
const char* const wideNote = " (an integer outside the signed 32-bit range)";

std::uint32_t countOf(std::size_t n) {
    // Without the check a count of 4294967296 would be cut to 0 by the cast and pass for an empty
    // list.
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw YOutOfRangeException("A list of " + std::to_string(n) +
                                   " values is too long for a NeXus value");
    return static_cast<std::uint32_t>(n);
}

// The items of a list or tuple (or a subclass of either), top level only.
void setList(const AbstractDataRef& self, py::handle value) {
    const auto sequence = py::reinterpret_borrow<py::sequence>(value);
    const std::size_t n = sequence.size();
    // An empty list has no item to take a type from, so it is written as int with count 0. The
    // local only gives the reference something to bind to; ints[0] of an empty vector would be
    // undefined.
    if (n == 0) {
        const int none = 0;
        self.value().setValue(none, 0u);
        return;
    }
    bool wide = false;
    {
        // Each of the three passes needs the whole list to be of its kind. [1, 2] ends here as
        // ints, while [1, 2.5] leaves this pass at its second item and the float pass at its
        // first. Nothing is written to the node until a pass is complete.
        std::vector<int> ints;
        ints.reserve(n);
        for (py::handle item : sequence) {
            const Number number = classifyNumber(item);
            if (number.kind != Number::INTEGER) {
                wide = number.kind == Number::OTHER && isWideInteger(item);
                break;
            }
            ints.push_back(number.i);
        }
        // Equal sizes mean that the loop ran to its end without a break.
        if (ints.size() == n) {
            self.value().setValue(ints[0], countOf(n));
            return;
        }
    }
    {
        std::vector<float> floats;
        floats.reserve(n);
        for (py::handle item : sequence) {
            const Number number = classifyNumber(item);
            if (number.kind != Number::FLOAT) break;
            // Values are stored in 32 bits, so digits beyond single precision are lost.
            floats.push_back(datatypes::convertValue<double, float>(number.d));
        }
        if (floats.size() == n) {
            self.value().setValue(floats[0], countOf(n));
            return;
        }
    }
    {
        std::vector<std::string> texts;
        texts.reserve(n);
        for (py::handle item : sequence) {
            auto text = textFromPy(item);
            if (!text) break;
            texts.push_back(std::move(*text));
        }
        if (texts.size() == n) {
            self.value().setValue(texts[0], countOf(n));
            return;
        }
    }
    // The int pass stopped at the first item that was no integer, so in [1.5, 2**40] it never saw
    // the wide one. This scan changes only the wording of the error.
    if (!wide)
        for (py::handle item : sequence)
            if (classifyNumber(item).kind == Number::OTHER && isWideInteger(item)) wide = true;
    refuseValue(value, wide ? wideNote : "");
}

void setValue(const AbstractDataRef& self, py::handle value) {
    self.node();  // a freed node raises before anything is converted
    const Number number = classifyNumber(value);
    if (number.kind == Number::INTEGER) {
        self.value().setValue(number.i);
        return;
    }
    if (number.kind == Number::FLOAT) {
        self.value().setValue(datatypes::convertValue<double, float>(number.d));
        return;
    }
    // Has to follow the number checks, since isWideInteger is true for small integers too.
    if (isWideInteger(value)) refuseValue(value, wideNote);
    if (auto text = textFromPy(value)) {
        self.value().setValue(*text);
        return;
    }
    // Other iterables, such as a range, go on to arrayToImage, which takes numpy arrays only, and
    // end in the refusal below.
    if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
        setList(self, value);
        return;
    }
    // Type NONE is a placeholder: on success arrayToImage replaces the store with one typed after
    // the array's dtype.
    YHeapImage store(std::allocator<char>(), datatypes::NONE, 0);
    if (arrayToImage(value, store)) {
        // The conversion may have let other threads run: look at the node again.
        self.value().data() = std::move(store);
        return;
    }
    // A pending Python error tells the real cause, so it goes out before the general type error
    // can hide it.
    if (PyErr_Occurred()) throw py::error_already_set();
    refuseValue(value);
}

// A new, writable array holding a copy of the value.
py::object arrayOf(const YHeapImage& value) {
    // Bools are refused here, but a single one without shape can still be read through value(),
    // which takes the scalarOf path.
    if (value.type() == datatypes::BOOL) throw YRuntimeException("Unknown numpy datatype");
    // imageToArray returns a read-only array that shares the buffer. The copy has its own memory,
    // so edits in Python do not reach the node.
    return imageToArray(value).attr("copy")();
}

// Copies bytes because the buffer need not be aligned for T. The caller must have checked that
// sizeof(T) bytes are there.
template <class T>
T elementOf(const YHeapImage& value) {
    T v;
    std::memcpy(&v, value.cdata(), sizeof v);
    return v;
}

// Takes its own handle by value, so that removing the compression filter works on this object and
// not on the caller's.
py::object scalarOf(YHeapImage value) {
    if (value.filter() != image::YCompression::NONE) value.setFilter(image::YCompression::NONE);
    const datatypes::Type type = value.type();
    const std::uint32_t bits = value.typeBits();
    // Text of 80 bits is 10 bytes wide; other widths round up, so 1 bit still needs (1 + 7) / 8 =
    // 1 byte.
    const std::uint64_t width = type == datatypes::CHAR ? bits / 8 : (bits + 7) / 8;
    // The memchr, bytes[0] and elementOf reads below all rely on this bound.
    if (value.usedBytes() < width)
        throw YImageCorruptedException("NeXus value of " + std::to_string(value.usedBytes()) +
                                       " bytes is smaller than one element of " + std::to_string(bits) +
                                       " bits");
    const char* bytes = value.cdata();
    if (type == datatypes::CHAR) {  // text of any width, up to its first NUL
        const void* nul = std::memchr(bytes, 0, width);
        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : width;
        return py::bytes(bytes, n);
    }
    return datatypes::visitElementType(type, bits, [&]<class T>() -> py::object {
        if constexpr (std::is_same_v<T, bool>)
            return py::bool_(bytes[0] != 0);
        else if constexpr (std::is_floating_point_v<T>)
            return py::float_(elementOf<T>(value));
        else
            return py::int_(elementOf<datatypes::YStorage<T>>(value));
    });
}

py::object readValue(const AbstractDataRef& self) {
    const YHeapImage value = self.value().data();  // shares the buffer
    if (value.empty()) return py::none();
    // The shape decides the result: a store with one gives an array, even for a single element,
    // and a store without one gives a Python scalar.
    if (!value.shape().empty()) return arrayOf(value);
    return scalarOf(value);
}

// Unlike readValue, a value without shape comes back as a zero-dimensional array.
py::object readArray(const AbstractDataRef& self) {
    const YHeapImage value = self.value().data();
    if (value.empty()) return py::none();
    return arrayOf(value);
}
}  // namespace

void initNeXusValues(py::module_& m) {
    // pybind11 needs a base class registered before its subclasses, so this comes ahead of the two
    // classes below, and NodeRef must be registered before this function runs.
    py::class_<AbstractDataRef, NodeRef>(m, "YAbstractNeXusData", py::dynamic_attr())
        .def("value", &readValue, "value(self) -> object")
        .def("setValue", &setValue, py::arg("value"), setValueDoc)
        .def("numpy", &readArray, "numpy(self) -> object");

    py::class_<DataRef, AbstractDataRef>(m, "YNeXusData", py::dynamic_attr())
        .def(
            "attributes",
            [](const DataRef& self) {
                return wrapNodeList<AttributeRef>(self.data().attributes(), selfOf(self));
            },
            "attributes(self) -> List")
        .def(
            "attribute",
            [](const DataRef& self, const Text& name) {
                return wrapNodeAs<AttributeRef>(self.data().attribute(name.value), selfOf(self));
            },
            py::arg("name"), "attribute(self, name: object) -> object")
        .def(
            "addAttribute",
            [](const DataRef& self, const Text& name) {
                // The attribute is created with type NONE and size 0; setValue on the returned
                // object gives it a value.
                return wrapNodeAs<AttributeRef>(*self.data().addAttribute(name.value, datatypes::NONE, 0),
                                                selfOf(self));
            },
            py::arg("name"), "addAttribute(self, name: object) -> object")
        .def(
            "eraseAttribute",
            [](const DataRef& self, const Text& name) { self.data().eraseAttribute(name.value); },
            py::arg("name"), "eraseAttribute(self, name: object)");

    py::class_<AttributeRef, AbstractDataRef>(m, "YNeXusAttribute", py::dynamic_attr());
}

}  // namespace halvren::python
