// Placeholder until the bindings of this file land.

#include "yimage_p.h"

namespace halvren::python {

void initCorrections(py::module_&) {}

}  // namespace halvren::python
