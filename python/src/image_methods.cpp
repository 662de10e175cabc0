// YImage: window filters, the module background fit, cut-outs, resizing, cuts,
// inversion, masks and pixel writes. Calls that change the image keep the
// interpreter lock; the long reading ones let it go and work on copies.

#include <yimage/YImage.h>
#include <yimage/YRect.h>
#include "YPyThreads_p.h"
#include "yimage_p.h"

namespace halvren::python {

namespace {
using Filter = YImage (YImage::*)(int, int, const YImage*) const;

// m x n windows; the library checks the sizes (and the mask first).
template <Filter F>
void bindFilter(py::class_<YImage>& cls, const char* name) {
    // The signature text is a temporary string that lives until def returns; pybind11 keeps its
    // own copy of it.
    cls.def(
        name,
        [](const YImage& self, int m, int n, const YImage* mask) {
            // Both copies are made while the interpreter lock is held, since another Python thread
            // may change the originals once it is released. Locals go in reverse order, so the
            // lock is taken back before the copies are destroyed. A mask of None arrives as a null
            // pointer.
            const Held<YImage> image(self), maskCopy(mask);
            py::gil_scoped_release unlocked;
            // The inner brackets are needed because a call binds tighter than .*, while the * in
            // front of image is applied first.
            return (*image.*F)(m, n, maskCopy.get());
        },
        py::arg("m"), py::arg("n"), py::arg("mask") = py::none(),
        (std::string(name) + "(self, m: int, n: int, mask: YImage = None) -> YImage").c_str());
}

// lowCut or highCut: a number (int before float), else an image.
template <bool Low>
void cut(YImage& self, py::handle value) {
    // The value is sorted once and the matching overload follows from it: 5 reaches the cut as an
    // integer, 5.0 as a double.
    const Number n = classifyNumber(value);
    if (n.kind == Number::INTEGER) {
        Low ? self.lowCut(n.i) : self.highCut(n.i);
    } else if (n.kind == Number::FLOAT) {
        Low ? self.lowCut(n.d) : self.highCut(n.d);
    } else if (const YImage* image = imageFromPy(value)) {
        const YImage limits(*image);  // shares the pixels; safe when image is self
        Low ? self.lowCut(limits) : self.highCut(limits);
    } else {
        // Text, None and other objects end here, before the image has been changed.
        throw YRuntimeException("Value neither numeric type nor YImage");
    }
}

template <bool Low>
void bindCut(py::class_<YImage>& cls, const char* name) {
    const std::string n(name);
    cls.def(name, &cut<Low>, py::arg("cutValue"), (n + "(self, cutValue: object)").c_str());
    // pybind11 tries overloads in the order they were added, and the form above takes any object.
    // A positional call therefore lands there, and this form is reached by the keyword img.
    cls.def(
        name,
        [](YImage& self, const YImage& img) {
            const YImage limits(img);  // shares the pixels; safe when img is self
            Low ? self.lowCut(limits) : self.highCut(limits);
        },
        py::arg("img").none(false), (n + "(self, img: YImage)").c_str());
}

// OTHER is refused here, so callers need only test for INTEGER and may take n.d in the remaining
// case.
Number numericValue(py::handle value) {
    const Number n = classifyNumber(value);
    if (n.kind == Number::OTHER) throw YRuntimeException("value neither float nor integer");
    return n;
}
}  // namespace

void initImageMethods(py::class_<YImage>& cls) {
    // Each filter must be a const member with the parameters of Filter, or the template will not
    // accept it.
    bindFilter<&YImage::meanFilter>(cls, "meanFilter");
    bindFilter<&YImage::varianceFilter>(cls, "varianceFilter");
    bindFilter<&YImage::medianFilter>(cls, "medianFilter");

    cls.def(
        "splineFit",
        [](const YImage& self, int nGridX, int nOrderX, int nGridY, int nOrderY, int skipNModuleBorderPix,
           const YImage* mask) {
            // Same order as in bindFilter: copy first, then release the lock, then compute on the
            // copies alone.
            const Held<YImage> image(self), maskCopy(mask);
            py::gil_scoped_release unlocked;
            return image->splineFit(nGridX, nOrderX, nGridY, nOrderY, skipNModuleBorderPix, maskCopy.get());
        },
        py::arg("nGridX"), py::arg("nOrderX"), py::arg("nGridY"), py::arg("nOrderY"),
        py::arg("skipNModuleBorderPix"), py::arg("mask") = py::none(),
        "splineFit(self, nGridX: int, nOrderX: int, nGridY: int, nOrderY: int, skipNModuleBorderPix: int, "
        "mask: YImage = None) -> YImage");

    cls.def(
        "extract",
        [](const YImage& self, const YRect* rect) {
            const Held<YImage> image(self);
            // The rectangle is copied as well, because Python code may move or resize it while the
            // lock is released. The argument has no default, yet None passes as a null pointer.
            const Held<YRect> rectCopy(rect);
            py::gil_scoped_release unlocked;
            return image->extract(rectCopy.get());
        },
        py::arg("rect"), "extract(self, rect: YRect) -> YImage");
    cls.def(
        "resize",
        [](YImage& self, int width, int height) {
            // The check comes first, so that an exception from it leaves the image at its old
            // size.
            checkImageSize(width, height, self.typeBits());
            self.resize(width, height);
        },
        py::arg("width"), py::arg("height"), "resize(self, width: int, height: int)");

    bindCut<true>(cls, "lowCut");
    bindCut<false>(cls, "highCut");

    cls.def(
        "inverse",
        [](const YImage& self, py::handle value) {
            const Number n = numericValue(value);
            // self is const here: the result is a new image and the source stays as it was.
            return n.kind == Number::INTEGER ? self.inverse(n.i) : self.inverse(n.d);
        },
        py::arg("value"), "inverse(self, value: object) -> YImage");
    cls.def(
        "createMask",
        [](const YImage& self, py::handle lowerLimit, py::handle upperLimit, bool inverse) {
            // Both limits become doubles, so 3 and 3.0 give the same mask. The test below asks
            // whether there is a number, not whether it is zero, so a limit of 0 is accepted. With
            // two bad limits the message names the lower one.
            const auto lower = numberAsDouble(lowerLimit);
            if (!lower) throw YRuntimeException("lowerLimit neither float nor integer");
            const auto upper = numberAsDouble(upperLimit);
            if (!upper) throw YRuntimeException("upperLimit neither float nor integer");
            return self.createMask<double>(*lower, *upper, inverse);
        },
        py::arg("lowerLimit"), py::arg("upperLimit"), py::arg("inverse") = false,
        "createMask(self, lowerLimit: object, upperLimit: object, inverse: bool = False) -> YImage");
    cls.def(
        "setPixel",
        [](YImage& self, int x, int y, py::handle value) {
            const Number n = numericValue(value);
            // The kind of the Python value picks the overload: 7 is written through the integer
            // one, 7.0 through the double one.
            if (n.kind == Number::INTEGER)
                self.setPixel(x, y, n.i);
            else
                self.setPixel(x, y, n.d);
        },
        py::arg("x"), py::arg("y"), py::arg("value"), "setPixel(self, x: int, y: int, value: object)");
    cls.def(
        "fill",
        [](YImage& self, py::handle value, const YRect* rect, const YImage* mask) {
            const Number n = numericValue(value);
            // Declared outside the if because mask may point to it until fill has returned.
            YImage maskCopy;
            // Comparing addresses is enough to find the image used as its own mask; another image
            // object keeps its pixels when this one is written to.
            if (mask == &self) {  // read the mask as it was before the fill
                maskCopy = self;
                mask = &maskCopy;
            }
            // A rect or mask of None is passed on as a null pointer.
            if (n.kind == Number::INTEGER)
                self.fill(n.i, rect, mask);
            else
                self.fill(n.d, rect, mask);
        },
        py::arg("value"), py::arg("rect") = py::none(), py::arg("mask") = py::none(),
        "fill(self, value: object, rect: YRect = None, mask: YImage = None)");
}

}  // namespace halvren::python
