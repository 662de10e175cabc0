// YImageModule: one detector module of an image's metadata.
//
// A module read from a metadata record keeps a link to that record (its
// count-rate table is read through it); the Python module object keeps the
// record's Python object alive for as long as it lives, and so does every
// copy made from it.

#include <yimage/YBasicImageModule.h>
#include <yimage/YBasicImageOptionalData.h>
#include <yimage/YImage.h>
#include "yimage_p.h"

namespace halvren::python {

using imglib::YImageModule;

namespace {
// The chips argument: a list (not a tuple) of YRect, None refused as an item.
std::vector<YRect> rectList(py::handle chips) {
    if (!PyList_Check(chips.ptr()))
        argumentError("YImageModule(geometry: YRect, chips: object, moduleNumber: int = -1)");
    std::vector<YRect> rects;
    rects.reserve(static_cast<std::size_t>(PyList_GET_SIZE(chips.ptr())));
    for (py::handle item : py::reinterpret_borrow<py::list>(chips)) {
        if (item.is_none() || !py::isinstance<YRect>(item))
            argumentError("YImageModule(geometry: YRect, chips: object, moduleNumber: int = -1)");
        rects.push_back(item.cast<const YRect&>());
    }
    return rects;
}
}  // namespace

void initImageModule(py::module_& m) {
    py::class_<YImageModule> cls(m, "YImageModule",
                                 "YImageModule(geometry: YRect, chips: object, moduleNumber: int = -1)\n"
                                 "YImageModule(module: YImageModule)");
    cls.def(py::init([](const YRect& geometry, py::object chips, int moduleNumber) {
                return YImageModule(geometry, rectList(chips), moduleNumber);
            }),
            py::arg("geometry").none(false), py::arg("chips"), py::arg("moduleNumber") = -1)
        // The copy keeps the source's link to its record, so it keeps the
        // source (and through it the record) alive.
        .def(py::init<const YImageModule&>(), py::arg("module").none(false), py::keep_alive<1, 2>())
        .def("geometry", &YImageModule::geometry, "geometry(self) -> YRect")
        .def("move", &YImageModule::move, py::arg("dx"), py::arg("dy"), "move(self, dx: int, dy: int)")
        .def("numberOfChips", &YImageModule::numberOfChips, "numberOfChips(self) -> int")
        .def("chip", &YImageModule::chip, py::arg("chipNumber"), "chip(self, chipNumber: int) -> YRect")
        .def("absoluteChipGeometry", &YImageModule::absoluteChipGeometry, py::arg("chipNumber"),
             "absoluteChipGeometry(self, chipNumber: int) -> YRect")
        .def("moduleNumber", &YImageModule::moduleNumber, "moduleNumber(self) -> int")
        .def("setModuleNumber", &YImageModule::setModuleNumber, py::arg("n"), "setModuleNumber(self, n: int)")
        .def("numberOfDACs", &YImageModule::numberOfDACs, "numberOfDACs(self) -> int")
        .def(
            "dacName", [](const YImageModule& self, int iDac) { return textToPy(self.dacName(iDac)); },
            py::arg("iDac"), "dacName(self, iDac: int) -> object")
        .def("dacValue", &YImageModule::dacValue, py::arg("iDac"), "dacValue(self, iDac: int) -> float")
        .def("vrf", &YImageModule::vrf, "vrf(self) -> float")
        .def("setVrf", &YImageModule::setVrf, py::arg("vrf"), "setVrf(self, vrf: float)")
        .def("load_countrate_correction_lookup_table", &YImageModule::load_countrate_correction_lookup_table,
             "load_countrate_correction_lookup_table(self)");
}

}  // namespace halvren::python
