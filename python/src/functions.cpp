// Module functions: readImage, the library version and the thread setting.

#include <halvren/YThreads.h>
#include <yimage/YImage.h>
#include <yimage/YReadImage.h>
#include <yimage/YVersion.h>
#include "yimage_p.h"

namespace halvren::python {

// Registers the module's free functions on m, some as lambdas and some as direct pointers to the
// library calls. Reading an image and changing the thread count give up the interpreter lock
// around the library call alone, so other Python threads can run meanwhile; the version and thread
// queries keep it.
void initFunctions(py::module_& m) {
    m.def(
        "readImage",
        [](const Text& fileName, int timeout) {
            YImage image;
            {
                // The inner block ends before image is returned, so the lock is held again when
                // pybind11 builds the Python object. If the read throws, unwinding takes the lock
                // back too, before the exception becomes a Python error.
                py::gil_scoped_release unlocked;
                imglib::readImage(image, fileName.value.c_str(), timeout);
            }
            return image;
        },
        py::arg("fileName"), py::arg("timeout") = 0, "readImage(fileName: str, timeout: int = 0) -> YImage");
    m.def(
        "version", [] { return textToPy(imglib::version()); }, "version() -> str");
    m.def("versionMajor", &imglib::versionMajor, "versionMajor() -> int");
    m.def("versionMinor", &imglib::versionMinor, "versionMinor() -> int");
    m.def("versionPatch", &imglib::versionPatch, "versionPatch() -> int");
    m.def("numThreads", &numThreads,
          "numThreads() -> int\n\n"
          "The number of threads the libraries may use at once, the calling thread included.\n"
          "It starts as the number of processors the process may run on, or as the\n"
          "environment variable HALVREN_NUM_THREADS (1 to 1024; other values are ignored).");
    m.def(
        "setNumThreads",
        [](int n) {
            // n is already a plain int, so nothing below touches a Python object.
            py::gil_scoped_release unlocked;  // waits for workers that leave
            setNumThreads(n);
        },
        py::arg("n"),
        "setNumThreads(n: int) -> None\n\n"
        "Sets the number of threads the libraries may use at once for the whole process,\n"
        "the calling thread included (1: every call works on the caller's thread alone).\n"
        "Raises YOutOfRangeException unless 1 <= n <= 1024.");
}

}  // namespace halvren::python
