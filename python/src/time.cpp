// YTime: a stopwatch.

#include <halvren/YTime.h>
#include "yimage_p.h"

namespace halvren::python {

// Binds the stopwatch class to the module; asciiTime passes its text through textToPy rather than
// pybind11's own string caster, unlike elapsed, which returns directly.
void initTime(py::module_& m) {
    py::class_<YTime>(m, "YTime", "YTime()")
        .def(py::init<>())
        .def("reset", &YTime::reset, "reset(self)")
        .def("elapsed", &YTime::elapsed, "elapsed(self) -> float")
        .def(
            "asciiTime", [](const YTime& self) { return textToPy(self.asciiTime()); },
            "asciiTime(self) -> object");
}

}  // namespace halvren::python
