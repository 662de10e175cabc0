#pragma once
// Shared pieces of the yimage module: the init function of each binding file,
// the number and text rules every wrapper follows, the numpy bridge and the
// argument checks. Every binding file includes this header first, so that the
// type casters of YPyCasters_p.h are seen identically everywhere.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include <halvren/YBasicImage.h>
#include <halvren/YDataTypes.h>
#include <halvren/YException.h>
#include "YPyCasters_p.h"

namespace halvren::imglib {
class YImage;
class YRect;
}  // namespace halvren::imglib

namespace halvren::python {

namespace py = pybind11;
using imglib::YImage;
using imglib::YRect;

// --- Binding files. Each adds its classes and functions to the module. ---
void initValueRules();                // after numpy is imported: the numpy scalar types
void initExceptions(py::module_& m);  // first: the classes the translator raises
void initRect(py::module_& m);
void initImageModule(py::module_& m);
void initOptionalData(py::module_& m);
void initImage(py::module_& m);  // construction; then the files below add to the class
void initImageOperators(py::class_<YImage>& cls);
void initImageIndexing(py::class_<YImage>& cls);
void initImageMeasurements(py::class_<YImage>& cls);
void initImageMethods(py::class_<YImage>& cls);
void initImageData(py::class_<YImage>& cls);
void initColor(py::module_& m);
void initTime(py::module_& m);
void initFunctions(py::module_& m);
void initDrawing(py::module_& m);  // the drawing primitives, before the message queue
void initMessageQueue(py::module_& m);
void initNeXus(py::module_& m);  // tree, node and value classes, before series and writers
void initImageSeries(py::module_& m);
void initImageWriter(py::module_& m);
void initHdf5Writer(py::module_& m);
void initCorrections(py::module_& m);
void initCalibration(py::module_& m);
void initDetector(py::module_& m);    // detector, monitor and file-writer clients
void initSignatures(py::module_& m);  // last: the text signatures of everything above

// --- Images. ---
// The YImage behind a Python object, or null when it is none (None included).
YImage* imageFromPy(py::handle h);
// Refuses negative sizes and pixel data of 2^32 bits or more.
void checkImageSize(long long width, long long height, std::uint32_t bits);
// A pixel as a Python int or float; YRuntimeException "Error: Invalid image
// type" for BOOL, CHAR and widths without a numeric element type.
py::object pixelToPy(const YImage& image, int x, int y);

// --- numpy bridge. ---
struct PixelType {
    datatypes::Type type;
    std::uint32_t bits;
};
// The one map between numpy dtypes and pixel types. numpy to pixel: bool ->
// BOOL 8, 'S'n -> CHAR 8n, int and uint of 1 byte -> 8 bits, of 2 to 4 bytes
// -> 32 bits, wider -> 64 bits, float up to 4 bytes -> FLOAT 32, wider ->
// FLOAT 64; other kinds give nothing. Pixel to numpy: the exact dtype, CHAR as
// byte strings of bits / 8; other pairs throw YNotImplementedException.
std::optional<PixelType> pixelTypeOf(const py::dtype& dtype);
py::dtype dtypeOf(datatypes::Type type, std::uint32_t bits);

bool pyArrayCheck(py::handle h);
// The pixels of store as an array of the reversed shape, without a copy: the
// array's base is a capsule holding a copy of the store (sharing its buffer),
// and the array is read-only, since the buffer is shared. A store without
// pixels gives a fresh array of zeros (a 0-d one when it has no shape).
py::array imageToArray(const image::YHeapImage& store);
// Replaces target by a new store of target's pixel type with the shape of the
// array reversed and its values converted: numeric pairs by the library's
// conversion rules, byte strings by numpy's cast. False when obj is not a
// numpy array or numpy cannot cast it; target then is unchanged.
bool castArrayToImage(py::handle obj, image::YHeapImage& target);
// The array in its own pixel type (pixelTypeOf); false for objects that are
// not arrays, for kinds without a pixel type and for failed casts.
bool arrayToImage(py::handle obj, image::YHeapImage& output);

// --- Calling convention. ---
// TypeError naming the accepted forms, for hand-parsed argument lists.
[[noreturn]] void argumentError(const std::string& forms);

// Sets "__ostrel__parent__" of a returned view to the object it looks into,
// unless it has one already, and returns the view.
py::object adoptParent(py::object view, py::handle owner);

}  // namespace halvren::python
