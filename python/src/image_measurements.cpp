// YImage: width, height, pixel type, pixels and region statistics.

#include <cctype>

#include <halvren/YDispatch.h>
#include <yimage/YImage.h>
#include <yimage/YRect.h>
#include "YPyThreads_p.h"
#include "yimage_p.h"

namespace halvren::python {

namespace {
// Gives Python an image's size, type name, single pixels and statistics over an optional rectangle
// and mask. The mean, variance, rms and interval count first take copies of their inputs and then
// compute with the interpreter lock released, whereas the median runs with the lock held. The
// median's result type follows the pixel type, which is turned from a run-time value into a
// template argument.
const char* const statisticsArguments =
    "(self, rect: YRect = None, mask: YImage = None, lowerCountLimit: float = -1e+030, "
    "upperCountLimit: float = 1e+030) -> float";

// Floating-point medians become a Python float by way of double, and the other pixel types a
// Python int, so the result keeps the nature of the pixels.
template <class T>
py::object medianOf(const YImage& image, const YRect* rect, const YImage* mask) {
    const T m = image.median<T>(rect, mask);
    if constexpr (std::is_floating_point_v<T>)
        return py::float_(static_cast<double>(m));
    else
        return py::int_(m);
}

// rect and mask are null when Python passes None or leaves them out.
py::object median(const YImage& image, const YRect* rect, const YImage* mask) {
    const char* const invalid = "Error: Invalid image type";
    // Pixel types without a matching C++ element type are refused before the dispatch, which needs
    // one to call the lambda with.
    if (!datatypes::hasElementType(image.type(), image.typeBits())) throw YRuntimeException(invalid);
    return datatypes::visitElementType(image.type(), image.typeBits(), [&]<class T>() -> py::object {
        // The test is made at compile time, so medianOf is not instantiated for bool and char.
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, char>)
            throw YRuntimeException(invalid);  // no median of these here
        else
            return medianOf<T>(image, rect, mask);
    });
}

// name only serves the message, which tells the caller which of the two limits was wrong.
double limit(py::handle value, const char* name) {
    if (auto v = numberAsDouble(value)) return *v;
    throw YRuntimeException(std::string(name) + " neither float nor integer");
}

// mean, variance or rms, on copies without the interpreter lock.
template <double (YImage::*Statistic)(const YRect*, const YImage*, double, double) const>
void bindStatistic(py::class_<YImage>& cls, const char* name) {
    cls.def(
        name,
        [](const YImage& self, const YRect* rect, const YImage* mask, double lower, double upper) {
            // The copies must be made while the lock is still held, since other Python threads may
            // change the originals after that. Locals are destroyed in reverse order, so the lock
            // is back before the copies go.
            const Held<YImage> image(self), maskCopy(mask);
            const Held<YRect> rectCopy(rect);
            py::gil_scoped_release unlocked;
            return (*image.*Statistic)(rectCopy.get(), maskCopy.get(), lower, upper);
        },
        py::arg("rect") = py::none(), py::arg("mask") = py::none(), py::arg("lowerCountLimit") = -1e30,
        py::arg("upperCountLimit") = 1e30, (std::string(name) + statisticsArguments).c_str());
}
}  // namespace

void initImageMeasurements(py::class_<YImage>& cls) {
    cls.def("width", &YImage::width, "width(self) -> int");
    cls.def("height", &YImage::height, "height(self) -> int");
    cls.def(
        "dataType",
        [](const YImage& self) {
            std::string name = datatypes::typeStr(self.type());
            // std::tolower is undefined for negative values other than EOF, hence the cast to
            // unsigned char. A type text of "INT" with 32 bits gives "int32".
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return textToPy(name + std::to_string(self.typeBits()));
        },
        "dataType(self) -> object");
    // This overload does not test the coordinates itself; pixelToPy passes them on with a zero of
    // the pixel type as the fallback value.
    cls.def(
        "pixel", [](const YImage& self, int iX, int iY) { return pixelToPy(self, iX, iY); }, py::arg("iX"),
        py::arg("iY"), "pixel(self, iX: int, iY: int) -> object");
    cls.def(
        "pixel",
        [](const YImage& self, int iX, int iY, py::object defaultReturn) -> py::object {
            // Valid columns run from 0 to width - 1, so in an image 4 wide both -1 and 4 return
            // defaultReturn; negative numbers do not count from the end. The test comes before any
            // look at the pixel type.
            if (iX < 0 || iX >= self.width() || iY < 0 || iY >= self.height()) return defaultReturn;
            return pixelToPy(self, iX, iY);
        },
        py::arg("iX"), py::arg("iY"), py::arg("defaultReturn"),
        "pixel(self, iX: int, iY: int, defaultReturn: object) -> object");

    bindStatistic<&YImage::mean>(cls, "mean");
    bindStatistic<&YImage::variance>(cls, "variance");
    bindStatistic<&YImage::rms>(cls, "rms");

    cls.def("median", &median, py::arg("rect") = py::none(), py::arg("mask") = py::none(),
            "median(self, rect: YRect = None, mask: YImage = None) -> object");
    cls.def(
        "numberOfPixelsInInterval",
        [](const YImage& self, py::handle lowerLimit, py::handle upperLimit, const YRect* rect,
           const YImage* mask) {
            // The limits are Python objects and must be converted before the lock is released.
            const double lower = limit(lowerLimit, "lowerLimit");
            const double upper = limit(upperLimit, "upperLimit");
            int below = 0, inside = 0, above = 0;
            {
                // This block ends before the tuple is made, because creating Python objects needs
                // the lock.
                const Held<YImage> image(self), maskCopy(mask);
                const Held<YRect> rectCopy(rect);
                py::gil_scoped_release unlocked;
                // The three counts are filled by reference, and the limits are compared as double
                // whatever the pixel type.
                image->numberOfPixelsInInterval<double>(below, inside, above, lower, upper, rectCopy.get(),
                                                        maskCopy.get());
            }
            return py::make_tuple(below, inside, above);
        },
        py::arg("lowerLimit"), py::arg("upperLimit"), py::arg("rect") = py::none(),
        py::arg("mask") = py::none(),
        "numberOfPixelsInInterval(self, lowerLimit: object, upperLimit: object, rect: YRect = None, "
        "mask: YImage = None) -> object");
}

}  // namespace halvren::python
