// YContrast, YColorTable and YColorMap: display range, colour tables and the
// rendering of images and colour bars.

#include <map>

#include <yimage/YColorMap.h>
#include <yimage/YColorTable.h>
#include <yimage/YContrast.h>
#include <yimage/YImage.h>
#include <yimage/YRect.h>
#include "YPyThreads_p.h"
#include "yimage_p.h"

namespace halvren::python {

using imglib::YColorMap;
using imglib::YColorTable;
using imglib::YContrast;

namespace {
// numberOfSamples is read as 64 bits, of which the low 32 count.
unsigned lowBits(long long n) { return static_cast<unsigned>(static_cast<unsigned long long>(n)); }

// A table made by YColorTable() has no colours to map with.
void requireColours(const YColorTable& table) {
    // Both callers check this first, before copying or allocating an image.
    if (table.linDataSize() <= 0) throw YBadParameterException("Colour table has no colours");
}

// A null viewport passes. Edges are exclusive: in an image 100 wide, left 90 with width 10 fits
// and left 91 does not. An empty rectangle passes too, as long as its corner is not outside.
void requireInside(const YRect* viewport, const YImage& image) {
    if (!viewport) return;
    // 64-bit values keep the sums below from wrapping: left 2147483647 plus width 1 gives
    // 2147483648, which is refused, where a 32-bit sum could turn negative and pass.
    const long long left = viewport->left(), top = viewport->top();
    const long long width = viewport->width(), height = viewport->height();
    if (left < 0 || top < 0 || width < 0 || height < 0 || left + width > image.width() ||
        top + height > image.height())
        throw YOutOfRangeException("Viewport " + std::to_string(left) + ", " + std::to_string(top) + ", " +
                                   std::to_string(width) + " x " + std::to_string(height) +
                                   " outside the image of " + std::to_string(image.width()) + " x " +
                                   std::to_string(image.height()));
}
}  // namespace

void initColor(py::module_& m) {
    py::class_<YContrast>(m, "YContrast",
                          "YContrast(a: float = 6, numberOfSamples: int = 100000)\nYContrast(YContrast)")
        .def(py::init(
                 [](double a, long long numberOfSamples) { return YContrast(a, lowBits(numberOfSamples)); }),
             py::arg("a") = 6.0, py::arg("numberOfSamples") = 100000)
        .def(py::init<const YContrast&>(), py::arg("contrast").none(false))
        .def(
            "setParams",
            [](YContrast& self, double a, long long numberOfSamples) {
                // Out-of-range counts wrap instead of being refused: 4294967297 arrives as 1 and
                // -1 as 4294967295.
                self.setParams(a, lowBits(numberOfSamples));
            },
            py::arg("a") = 6.0, py::arg("numberOfSamples") = 100000,
            "setParams(self, a: float = 6, numberOfSamples: int = 100000)")
        // (low, high): the background and foreground levels of the image.
        .def(
            "__call__",
            [](const YContrast& self, const YImage& img, const YImage* mask) {
                // These starting values are what Python gets for a level the call leaves
                // unwritten.
                double foreground = 1, background = 0;
                // The interpreter lock stays held here, because img and mask are read directly and
                // not through private copies. Releasing it would need Held copies, as in rgb.
                self(foreground, background, img, mask);
                // The library takes foreground first, but the tuple puts background first;
                // swapping them would silently invert the range for callers who unpack it.
                return py::make_tuple(background, foreground);
            },
            py::arg("img").none(false), py::arg("mask") = py::none());

    // Each factory returns a table by value, so the Python object owns its table and does not
    // refer to one inside the library.
    py::class_<YColorTable>(m, "YColorTable", "YColorTable()\nYColorTable(YColorTable)")
        .def(py::init<>())
        .def(py::init<const YColorTable&>(), py::arg("table").none(false))
        .def_static(
            "grey", [] { return YColorTable(YColorTable::grey()); }, "grey() -> YColorTable")
        .def_static(
            "heat", [] { return YColorTable(YColorTable::heat()); }, "heat() -> YColorTable")
        .def_static(
            "hdr", [] { return YColorTable(YColorTable::hdr()); }, "hdr() -> YColorTable")
        .def_static(
            "rainbow", [] { return YColorTable(YColorTable::rainbow()); }, "rainbow() -> YColorTable");

    py::class_<YColorMap>(m, "YColorMap", "YColorMap()\nYColorMap(YColorMap)")
        .def(py::init<>())
        .def(py::init<const YColorMap&>(), py::arg("map").none(false))
        .def_static(
            "rgb",
            [](const YImage& img, double foreground, double background, double logForeground,
               const YColorTable& colorTable, const Text& format, const YImage* mask, const YRect* viewport,
               int cutoff, bool highlightDefective, bool highlightSaturated) {
                // Colour tables cannot be changed from Python; the rest is copied.
                requireColours(colorTable);
                // Both copies must exist before the lock is released below, since another thread
                // may then change the originals. For a mask of None the Held stays empty and get()
                // passes null on; img is declared none(false), so its copy can be dereferenced.
                const Held<YImage> image(img), maskCopy(mask);
                const Held<YRect> viewportCopy(viewport);
                // The check reads the same copies that the rendering uses, so neither rectangle
                // nor image can change between the check and the use.
                requireInside(viewportCopy.get(), *image);
                // Declared after the copies, so it is destroyed before them: the lock is back by
                // the time they are released and the result is converted to Python. No Python
                // object may be touched from here to the return.
                py::gil_scoped_release unlocked;
                return YColorMap::rgb(*image, foreground, background, logForeground, colorTable, format.value,
                                      maskCopy.get(), viewportCopy.get(), cutoff, highlightDefective,
                                      highlightSaturated);
            },
            py::arg("img").none(false), py::arg("foreground"), py::arg("background"),
            py::arg("logForeground"), py::arg("colorTable").none(false), py::arg("format") = Text{"RGBA"},
            py::arg("mask") = py::none(), py::arg("viewport") = py::none(), py::arg("cutoff") = 0,
            py::arg("highlightDefective") = false, py::arg("highlightSaturated") = false,
            "rgb(img: YImage, foreground: float, background: float, logForeground: float, colorTable: "
            "YColorTable, "
            "format: object = \"RGBA\", mask: YImage = None, viewport: YRect = None, cutoff: int = 0, "
            "highlightDefective: bool = False, highlightSaturated: bool = False) -> YImage")
        .def_static(
            "legend",
            [](int width, int height, double foreground, double background, double logForeground,
               const YColorTable& colorTable, const Text& format) {
                requireColours(colorTable);
                // Refuses negative or too large sizes before the allocation in the next statement.
                checkImageSize(width, height, 32);
                // The image and the ticks are local and not yet known to Python, so legend can
                // fill them without the lock and without copies.
                YImage image(width, height, datatypes::INT, 4);
                std::map<int, double> ticks;
                {
                    // The inner block ends the release before the Python objects below are built,
                    // which needs the lock. If legend throws, unwinding takes the lock back as
                    // well.
                    py::gil_scoped_release unlocked;
                    YColorMap::legend(image, ticks, foreground, background, logForeground, colorTable,
                                      format.value);
                }
                // Moved, so that the Python object takes over the image instead of copying it.
                py::object imageObject = py::cast(std::move(image));
                py::dict levels;
                // The map's keys are unique and sorted, so the dict gets one entry per row, in
                // ascending order.
                for (const auto& [row, level] : ticks) levels[py::int_(row)] = py::float_(level);
                return py::make_tuple(imageObject, levels);
            },
            py::arg("width"), py::arg("height"), py::arg("foreground"), py::arg("background"),
            py::arg("logForeground"), py::arg("colorTable").none(false), py::arg("format") = Text{"RGBA"},
            "legend(width: int, height: int, foreground: float, background: float, logForeground: float, "
            "colorTable: YColorTable, format: object = \"RGBA\") -> object");
}

}  // namespace halvren::python
