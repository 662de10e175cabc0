// The NeXus classes. For now only the tree class is registered, so that the
// series, the writers and the metadata can hand trees in and out.

#include "YNeXusTree.h"
#include "yimage_p.h"

namespace halvren::python {

void initNeXus(py::module_& m) {
    py::class_<nexus::YNeXusTree>(m, "YNeXusTree", py::dynamic_attr(), "YNeXusTree()")
        .def(py::init<>());
}

}  // namespace halvren::python
