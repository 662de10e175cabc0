// The test module of the Python tests: what they ask of the module's objects
// that scripts do not, kept out of yimage. Imported after yimage, whose types
// it takes (pybind11 shares them between the modules of one build).

#include <pybind11/pybind11.h>

#include <cstddef>

#include "YMessageQueue_p.h"
#include "YPyMessageQueue_p.h"

namespace py = pybind11;

PYBIND11_MODULE(yimage_test_peer, m) {
    py::module_::import("yimage");
    m.doc() = "What the yimage tests read of the module's objects.";
    // The calls of this process inside the queue's channel now, waiting ones
    // included: tells that another thread's call has begun.
    m.def(
        "calls_inside",
        [](const halvren::python::MessageQueueHandle& queue) -> std::size_t {
            return halvren::imglib::detail::callsInside(*queue.queue);
        },
        py::arg("queue"));
}
