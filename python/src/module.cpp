// The module yimage: numpy first, then the exception classes, then the classes
// and functions of each binding file.

#include <cstdio>

#include <halvren/YNeXusNode.h>
#include "yimage_p.h"

namespace py = pybind11;
namespace hp = halvren::python;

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
}
