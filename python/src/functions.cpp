// Module functions: readImage and the library version.

#include "YImage.h"
#include "YReadImage.h"
#include "YVersion.h"
#include "yimage_p.h"

namespace halvren::python {

void initFunctions(py::module_& m) {
    m.def(
        "readImage",
        [](const Text& fileName, int timeout) {
            YImage image;
            {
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
}

}  // namespace halvren::python
