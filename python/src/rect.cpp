// YRect: the integer rectangle.

#include <string>

#include <yimage/YRect.h>
#include "yimage_p.h"

namespace halvren::python {

void initRect(py::module_& m) {
    // The three lines matter to the signature step at import: it finds three constructor forms
    // here and therefore gives __init__ the general (*args, **kwargs) parameters.
    py::class_<YRect> cls(m, "YRect",
                          "YRect()\n"
                          "YRect(left: int, top: int, width: int, height: int)\n"
                          "YRect(rect: YRect)");
    // The four numbers are a corner and a size, not two corners: YRect(10, 20, 30, 40) is 30 wide
    // and 40 high.
    cls.def(py::init<>())
        .def(py::init<int, int, int, int>(), py::arg("left"), py::arg("top"), py::arg("width"),
             py::arg("height"))
        .def(py::init<const YRect&>(), py::arg("rect").none(false))
        .def("left", &YRect::left, "left(self) -> int")
        .def("top", &YRect::top, "top(self) -> int")
        .def("width", &YRect::width, "width(self) -> int")
        .def("height", &YRect::height, "height(self) -> int")
        .def("right", &YRect::right, "right(self) -> int")
        .def("bottom", &YRect::bottom, "bottom(self) -> int")
        .def("setLeft", &YRect::setLeft, py::arg("x"), "setLeft(self, x: int)")
        .def("setTop", &YRect::setTop, py::arg("y"), "setTop(self, y: int)")
        .def("setRight", &YRect::setRight, py::arg("x"), "setRight(self, x: int)")
        .def("setBottom", &YRect::setBottom, py::arg("y"), "setBottom(self, y: int)")
        .def("setWidth", &YRect::setWidth, py::arg("width"), "setWidth(self, width: int)")
        .def("setHeight", &YRect::setHeight, py::arg("height"), "setHeight(self, height: int)")
        .def("move", &YRect::move, py::arg("dx"), py::arg("dy"), "move(self, dx: int, dy: int)");

    cls.def(
        "__repr__",
        [](const YRect& r) {
            // Prints the values in constructor order, so the text can be evaluated to build an
            // equal rectangle.
            return "YRect(" + std::to_string(r.left()) + ", " + std::to_string(r.top()) + ", " +
                   std::to_string(r.width()) + ", " + std::to_string(r.height()) + ")";
        },
        "__repr__(self) -> str");

    // Another rectangle compares by value; anything else falls back to Python's
    // default comparison.
    cls.def("__eq__", [](const YRect& self, py::handle other) -> py::object {
        // Borrowing adds the reference that the returned object later gives up. NotImplemented
        // lets Python try the other operand and then compare identity, so rect == 5 is False and
        // no error.
        if (!py::isinstance<YRect>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(self == other.cast<const YRect&>());
    });
    cls.def("__ne__", [](const YRect& self, py::handle other) -> py::object {
        // Same fallback as in __eq__; here rect != 5 ends as True.
        if (!py::isinstance<YRect>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(self != other.cast<const YRect&>());
    });
}

}  // namespace halvren::python
