// The overlay records: YDrawingPrimitive (kind and colour, no constructor)
// and its four kinds. Each object owns one record; the copy form of a
// constructor copies the whole record.

#include <optional>
#include <vector>

#include <yimage/YDrawingEllipse.h>
#include <yimage/YDrawingLine.h>
#include <yimage/YDrawingPixel.h>
#include <yimage/YDrawingString.h>
#include "YPyForms_p.h"
#include "yimage_p.h"

namespace halvren::python {
namespace {
// Parameters of the methods: a coordinate is an integer or a float; a colour
// component an integer, cut to its low 8 bits (256 gives 0, -1 gives 255).
struct Coordinate {
    // Starts at 0 because pybind11 default-constructs the value and load() fills it afterwards.
    double value = 0;
};
// A type of its own, so that pybind11 picks the caster below; its own conversion to an 8-bit
// integer refuses values out of range instead of cutting them.
struct Component {
    std::uint8_t value = 0;
};

// Nothing for whatever classifyNumber does not call an integer, a float included. The cast to
// unsigned makes negative values wrap before the mask: 300 gives 44, -2 gives 254.
std::optional<std::uint8_t> component(py::handle h) {
    const Number n = classifyNumber(h);
    if (n.kind != Number::INTEGER) return std::nullopt;
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(n.i) & 0xffu);
}
}  // namespace
}  // namespace halvren::python

namespace pybind11::detail {
// Both casters have to be declared before the bindings that take these types, or pybind11 would
// treat the types as unregistered classes.
template <>
struct type_caster<halvren::python::Coordinate> {
    // The macro declares the member named value that load() writes to, and sets the type name
    // shown in generated signatures.
    PYBIND11_TYPE_CASTER(halvren::python::Coordinate, const_name("float"));
    // The unnamed flag tells whether implicit conversion is allowed; it is ignored, so both passes
    // of overload resolution accept the same objects. Returning false lets pybind11 report a
    // TypeError when no overload fits.
    bool load(handle src, bool) {
        const auto d = halvren::python::numberAsDouble(src);
        if (!d) return false;
        value.value = *d;
        return true;
    }
    // Returns a new reference, which pybind11 takes over.
    static handle cast(const halvren::python::Coordinate& c, return_value_policy, handle) {
        return PyFloat_FromDouble(c.value);
    }
};
template <>
struct type_caster<halvren::python::Component> {
    PYBIND11_TYPE_CASTER(halvren::python::Component, const_name("int"));
    // Fails for the wrong kind of number, not for its size: an integer outside 0 to 255 has
    // already been cut by component().
    bool load(handle src, bool) {
        const auto c = halvren::python::component(src);
        if (!c) return false;
        value.value = *c;
        return true;
    }
    static handle cast(const halvren::python::Component& c, return_value_policy, handle) {
        return PyLong_FromLong(c.value);
    }
};
}  // namespace pybind11::detail

namespace halvren::python {

using imglib::YDrawingEllipse;
using imglib::YDrawingLine;
using imglib::YDrawingPixel;
using imglib::YDrawingPrimitive;
using imglib::YDrawingString;

namespace {

// Each of these texts serves twice: as the docstring of its class and as what argumentError
// receives when neither form fits. A change to a parameter list has to be made here and in the
// name list of the constructor.
const char* const pixelDoc =
    "YDrawingPixel(x: float, y: float, red: int, green: int, blue: int, alpha: int = 255)\n"
    "YDrawingPixel(YDrawingPixel)";
const char* const lineDoc =
    "YDrawingLine(xBegin: float, xEnd: float, yBegin: float, yEnd: float, red: int, green: int, blue: int, "
    "alpha: int = 255)\n"
    "YDrawingLine(YDrawingLine)";
const char* const ellipseDoc =
    "YDrawingEllipse(x: float, y: float, rx: float, ry: float, rotation: float, red: int, green: int, "
    "blue: int, alpha: int = 255)\n"
    "YDrawingEllipse(YDrawingEllipse)";
const char* const stringDoc =
    "YDrawingString(x: float, y: float, text: object, red: int, green: int, blue: int, alpha: int = 255)\n"
    "YDrawingString(YDrawingString)";

// The arguments of the value form by parameter name, the colour last (alpha
// may be left out); nothing when they do not fit.
std::optional<std::vector<py::object>> bindValueForm(const py::args& args, const py::kwargs& kwargs,
                                                     const std::vector<const char*>& names) {
    // The last argument is the number of names that must be given, all but alpha: five of the six
    // for a pixel.
    auto bound = forms::bind(args, kwargs, names, names.size() - 1);
    // An omitted alpha comes back as a null object. It is replaced by 255 here, so that valuesOf
    // finds four colour entries at the end.
    if (bound && !bound->back()) bound->back() = py::int_(255);
    return bound;
}

// The leading doubles and the trailing four colour components of a bound
// value form.
struct Values {
    // In the order of the parameter names; the colour below is red, green, blue, alpha.
    std::vector<double> numbers;
    std::uint8_t color[4];
};
// Reads the doubles from the front and the colour from the back, and leaves whatever lies between
// to the caller. The list must hold at least four entries and at least as many as the doubles
// asked for.
std::optional<Values> valuesOf(const std::vector<py::object>& bound, std::size_t doubles) {
    Values v;
    for (std::size_t i = 0; i < doubles; ++i) {
        const auto d = numberAsDouble(bound[i]);
        if (!d) return std::nullopt;
        v.numbers.push_back(*d);
    }
    // For a string, 7 entries are bound: doubles come from 0 and 1, the colour from 3 to 6, and
    // entry 2, the text, is skipped.
    const std::size_t first = bound.size() - 4;
    for (std::size_t c = 0; c < 4; ++c) {
        const auto value = component(bound[first + c]);
        if (!value) return std::nullopt;
        v.color[c] = *value;
    }
    return v;
}

// The value form, else the copy form (one positional object of the class).
template <class T, class Make>
T* constructDrawing(const py::args& args, const py::kwargs& kwargs, const char* doc,
                    const std::vector<const char*>& names, Make make) {
    // A null from make means that an argument had the wrong type; control then goes on to the copy
    // form instead of failing at once.
    if (auto bound = bindValueForm(args, kwargs, names))
        if (T* made = make(*bound)) return made;
    // The isinstance test comes before the cast, so the cast cannot fail on a foreign type.
    // Instances of Python subclasses pass too, but just their T part is copied.
    if (args.size() == 1 && kwargs.empty() && py::isinstance<T>(args[0]))
        return new T(args[0].cast<const T&>());
    // Must not return, since no value is left to give back.
    argumentError(doc);
}

// A getter and a setter of one double field.
template <class T>
void bindCoordinate(py::class_<T, YDrawingPrimitive>& cls, const char* getter, const char* setter,
                    const char* param, double (T::*get)() const noexcept, void (T::*set)(double) noexcept) {
    // Local strings are enough here, because pybind11 copies docstrings when the method is
    // defined.
    const std::string getDoc = std::string(getter) + "(self) -> float";
    const std::string setDoc = std::string(setter) + "(self, " + param + ": float)";
    cls.def(getter, get, getDoc.c_str());
    // The setter goes through Coordinate, so it accepts the same numbers as the constructors. The
    // member pointer is captured by value because the lambda outlives this call.
    cls.def(
        setter, [set](T& self, Coordinate value) { (self.*set)(value.value); }, py::arg(param),
        setDoc.c_str());
}

}  // namespace

void initDrawing(py::module_& m) {
    // Registered before the four kinds: pybind11 raises an error for a class whose base it does
    // not know yet.
    py::class_<YDrawingPrimitive> base(m, "YDrawingPrimitive");
    // The exported values are reachable both as YDrawingPrimitive.Type.PIXEL and as
    // YDrawingPrimitive.PIXEL.
    py::enum_<YDrawingPrimitive::Type>(base, "Type")
        .value("PIXEL", YDrawingPrimitive::PIXEL)
        .value("LINE", YDrawingPrimitive::LINE)
        .value("STRING", YDrawingPrimitive::STRING)
        .value("ELLIPSE", YDrawingPrimitive::ELLIPSE)
        .export_values();
    base.def("type", &YDrawingPrimitive::type, "type(self) -> YDrawingPrimitive.Type")
        .def(
            "red", [](const YDrawingPrimitive& p) { return int(p.red()); }, "red(self) -> int")
        .def(
            "green", [](const YDrawingPrimitive& p) { return int(p.green()); }, "green(self) -> int")
        .def(
            "blue", [](const YDrawingPrimitive& p) { return int(p.blue()); }, "blue(self) -> int")
        .def(
            "alpha", [](const YDrawingPrimitive& p) { return int(p.alpha()); }, "alpha(self) -> int")
        .def(
            "setColor",
            [](YDrawingPrimitive& p, Component red, Component green, Component blue, Component alpha) {
                // Unlike in the constructors, alpha has no default here and must be passed.
                p.setColor(red.value, green.value, blue.value, alpha.value);
            },
            py::arg("red"), py::arg("green"), py::arg("blue"), py::arg("alpha"),
            "setColor(self, red: int, green: int, blue: int, alpha: int)");

    py::class_<YDrawingPixel, YDrawingPrimitive> pixel(m, "YDrawingPixel", pixelDoc);
    // Taking the raw arguments lets one factory serve both forms. The Python object becomes the
    // owner of the pointer returned.
    pixel.def(py::init([](const py::args& args, const py::kwargs& kwargs) {
        return constructDrawing<YDrawingPixel>(
            args, kwargs, pixelDoc, {"x", "y", "red", "green", "blue", "alpha"},
            [](const std::vector<py::object>& a) -> YDrawingPixel* {
                // Two doubles, then the colour in entries 2 to 5.
                const auto v = valuesOf(a, 2);
                if (!v) return nullptr;
                return new YDrawingPixel(v->numbers[0], v->numbers[1], v->color[0], v->color[1], v->color[2],
                                         v->color[3]);
            });
    }));
    bindCoordinate(pixel, "x", "setX", "x", &YDrawingPixel::x, &YDrawingPixel::setX);
    bindCoordinate(pixel, "y", "setY", "y", &YDrawingPixel::y, &YDrawingPixel::setY);

    py::class_<YDrawingLine, YDrawingPrimitive> line(m, "YDrawingLine", lineDoc);
    line.def(py::init([](const py::args& args, const py::kwargs& kwargs) {
        return constructDrawing<YDrawingLine>(
            args, kwargs, lineDoc, {"xBegin", "xEnd", "yBegin", "yEnd", "red", "green", "blue", "alpha"},
            [](const std::vector<py::object>& a) -> YDrawingLine* {
                const auto v = valuesOf(a, 4);
                if (!v) return nullptr;
                const auto& n = v->numbers;
                // Both x values come before both y values: 0, 10, 5, 7 means xBegin 0, xEnd 10,
                // yBegin 5, yEnd 7.
                return new YDrawingLine(n[0], n[1], n[2], n[3], v->color[0], v->color[1], v->color[2],
                                        v->color[3]);
            });
    }));
    // The keyword of these setters is plain x or y, unlike the constructor's: setXBegin(x=3), but
    // YDrawingLine(xBegin=3, ...).
    bindCoordinate(line, "xBegin", "setXBegin", "x", &YDrawingLine::xBegin, &YDrawingLine::setXBegin);
    bindCoordinate(line, "xEnd", "setXEnd", "x", &YDrawingLine::xEnd, &YDrawingLine::setXEnd);
    bindCoordinate(line, "yBegin", "setYBegin", "y", &YDrawingLine::yBegin, &YDrawingLine::setYBegin);
    bindCoordinate(line, "yEnd", "setYEnd", "y", &YDrawingLine::yEnd, &YDrawingLine::setYEnd);

    py::class_<YDrawingEllipse, YDrawingPrimitive> ellipse(m, "YDrawingEllipse", ellipseDoc);
    ellipse.def(py::init([](const py::args& args, const py::kwargs& kwargs) {
        return constructDrawing<YDrawingEllipse>(
            args, kwargs, ellipseDoc, {"x", "y", "rx", "ry", "rotation", "red", "green", "blue", "alpha"},
            [](const std::vector<py::object>& a) -> YDrawingEllipse* {
                // Five doubles, rotation being the last, then the colour in entries 5 to 8.
                const auto v = valuesOf(a, 5);
                if (!v) return nullptr;
                const auto& n = v->numbers;
                return new YDrawingEllipse(n[0], n[1], n[2], n[3], n[4], v->color[0], v->color[1],
                                           v->color[2], v->color[3]);
            });
    }));
    bindCoordinate(ellipse, "x", "setX", "x", &YDrawingEllipse::x, &YDrawingEllipse::setX);
    bindCoordinate(ellipse, "y", "setY", "y", &YDrawingEllipse::y, &YDrawingEllipse::setY);
    bindCoordinate(ellipse, "rx", "setRx", "rx", &YDrawingEllipse::rx, &YDrawingEllipse::setRx);
    bindCoordinate(ellipse, "ry", "setRy", "ry", &YDrawingEllipse::ry, &YDrawingEllipse::setRy);
    bindCoordinate(ellipse, "rotation", "setRotation", "rotation", &YDrawingEllipse::rotation,
                   &YDrawingEllipse::setRotation);

    py::class_<YDrawingString, YDrawingPrimitive> text(m, "YDrawingString", stringDoc);
    text.def(py::init([](const py::args& args, const py::kwargs& kwargs) {
        return constructDrawing<YDrawingString>(
            args, kwargs, stringDoc, {"x", "y", "text", "red", "green", "blue", "alpha"},
            [](const std::vector<py::object>& a) -> YDrawingString* {
                const auto v = valuesOf(a, 2);
                // The text is converted separately, as valuesOf passes over entry 2. If either
                // conversion fails, nothing is constructed and the copy form is tried.
                const auto t = textFromPy(a[2]);
                if (!v || !t) return nullptr;
                return new YDrawingString(v->numbers[0], v->numbers[1], *t, v->color[0], v->color[1],
                                          v->color[2], v->color[3]);
            });
    }));
    bindCoordinate(text, "x", "setX", "x", &YDrawingString::x, &YDrawingString::setX);
    bindCoordinate(text, "y", "setY", "y", &YDrawingString::y, &YDrawingString::setY);
    text.def(
            "text", [](const YDrawingString& s) { return textToPy(s.text()); }, "text(self) -> object")
        .def(
            "setText", [](YDrawingString& s, const Text& text) { s.setText(text.value); }, py::arg("text"),
            "setText(self, text: object)");
}

}  // namespace halvren::python
