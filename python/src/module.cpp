// The module yimage: numpy first, then the exception classes, then the classes
// and functions of each binding file.

#include <cstdio>

#include <halvren/YNeXusNode.h>
#include "yimage_p.h"

namespace py = pybind11;
namespace hp = halvren::python;

namespace {
// Makes a class a context manager: __enter__ gives the object, __exit__ calls
// its close() when it has one (closer null: nothing to close). __exit__ never
// swallows the exception that left the block; when close() fails as well, its
// failure is added to that exception as a note instead of replacing it.
void addContextManager(py::module_& m, const char* name, const char* closer) {
    py::object cls = m.attr(name);
    cls.attr("__enter__") =
        py::cpp_function([](py::object self) { return self; }, py::name("__enter__"), py::is_method(cls),
                         py::sibling(py::getattr(cls, "__enter__", py::none())),
                         (std::string("__enter__(self) -> ") + name).c_str());
    cls.attr("__exit__") = py::cpp_function(
        [closer](py::object self, py::object type, py::object value, py::object traceback) {
            if (!closer) return false;
            if (value.is_none()) {
                self.attr(closer)();
                return false;
            }
            try {
                self.attr(closer)();
            } catch (py::error_already_set& e) {
                if (py::hasattr(value, "add_note"))
                    value.attr("add_note")(py::str("{}() failed as well: {}: {}")
                                               .format(closer, e.type().attr("__name__"), e.value()));
            } catch (const std::exception& e) {
                if (py::hasattr(value, "add_note"))
                    value.attr("add_note")(py::str("{}() failed as well: {}").format(closer, e.what()));
            }
            return false;
        },
        py::name("__exit__"), py::is_method(cls), py::sibling(py::getattr(cls, "__exit__", py::none())),
        py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
        "__exit__(self, exc_type: object, exc_value: object, traceback: object) -> bool");
}
}  // namespace

PYBIND11_MODULE(yimage, m) {
    m.doc() =
        "Images, series, writers and metadata of pixel detectors.\n"
        "\n"
        "Threads: every object may be shared between Python threads. A call that\n"
        "changes an object keeps the interpreter lock, so it runs as one step.\n"
        "Long calls that only read an image (arithmetic with another image,\n"
        "filters, statistics, writing, rendering) let the lock go and work on\n"
        "a copy taken when they start: pixels are shared copy-on-write, so the\n"
        "copy is cheap, and a change made meanwhile by another thread is not\n"
        "seen by the call. The same holds for the array returned by data():\n"
        "it keeps the pixels it was made with. An image series, the HDF5\n"
        "writer, message queues and detector clients run one call at a time\n"
        "per object (per shared writer or queue), without the interpreter lock.";
    // numpy's array API, which every array in and out of the module uses.
    try {
        py::module_::import("numpy.core.multiarray");
        py::detail::npy_api::get();
    } catch (py::error_already_set& e) {
        e.restore();
        PyErr_Print();
        throw py::import_error("numpy.core.multiarray failed to import");
    }

    // Docstrings are the signatures written by hand in the binding files.
    py::options options;
    options.disable_function_signatures();

    hp::initValueRules();
    hp::initExceptions(m);
    hp::initRect(m);
    hp::initImageModule(m);
    hp::initOptionalData(m);
    hp::initImage(m);
    hp::initColor(m);
    hp::initTime(m);
    hp::initFunctions(m);

    // The kinds of NeXus nodes; the members are module attributes as well.
    py::enum_<halvren::nexus::YNeXusType>(m, "YNeXusType", py::arithmetic())
        .value("GROUP", halvren::nexus::GROUP)
        .value("DATA", halvren::nexus::DATA)
        .value("ATTRIBUTE", halvren::nexus::ATTRIBUTE)
        .export_values();
    hp::initDrawing(m);
    hp::initMessageQueue(m);
    hp::initNeXus(m);
    hp::initImageSeries(m);
    hp::initImageWriter(m);
    hp::initHdf5Writer(m);
    hp::initCorrections(m);
    hp::initCalibration(m);
    hp::initDetector(m);

    // Writers, queues and clients as context managers (the series is one of
    // its own: it has no close()).
    addContextManager(m, "YHdf5Writer", "close");
    addContextManager(m, "YMessageQueue", "close");
    addContextManager(m, "YImageWriter", nullptr);
    addContextManager(m, "YBrenkDetector", nullptr);
    addContextManager(m, "YBrenkMonitor", nullptr);
    addContextManager(m, "YBrenkFileWriter", nullptr);

    // The library's version, as version() gives it.
    m.attr("__version__") = m.attr("version")();
    hp::initSignatures(m);
}
