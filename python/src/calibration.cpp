// Placeholder until the bindings of this file land.

#include "yimage_p.h"

namespace halvren::python {

void initCalibration(py::module_&) {}

}  // namespace halvren::python
