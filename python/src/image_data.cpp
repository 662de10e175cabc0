// YImage: the pixels as a numpy array and back, and the metadata record.

#include <yimage/YImage.h>
#include "yimage_p.h"

namespace halvren::python {

void initImageData(py::class_<YImage>& cls) {
    cls.def(
        "data", [](const YImage& self) { return imageToArray(self.imageData()); }, "data(self) -> object");
    cls.def(
        "fromData",
        [](py::object self, py::handle numpyArray) {
            YImage& image = self.cast<YImage&>();
            if (!pyArrayCheck(numpyArray)) throw YRuntimeException("Not a numpy array");
            const auto ndim = py::reinterpret_borrow<py::array>(numpyArray).ndim();
            if (ndim != 2)
                throw YBadParameterException("numpy array of " + std::to_string(ndim) +
                                             " dimensions given; an image needs two");
            image::YHeapImage store = image.imageData();
            if (!castArrayToImage(numpyArray, store))
                throw YRuntimeException("numpy array cannot be casted to image type");
            if (store.size() == 0)
                store = image::YHeapImage(store.allocator(), store.type(), store.typeBits());
            image.setImageData(std::move(store));
            return self;
        },
        py::arg("numpyArray"), "fromData(self, numpyArray: object) -> object");
    cls.def(
        "optionalData",
        [](py::object self) {
            YImage& image = self.cast<YImage&>();
            return adoptParent(py::cast(&image.optionalData(), py::return_value_policy::reference), self);
        },
        "optionalData(self) -> object");
    cls.def("setOptionalData",
            static_cast<void (YImage::*)(const YImage::OptionalData&)>(&YImage::setOptionalData),
            py::arg("optionalData").none(false), "setOptionalData(self, optionalData: YImageOptionalData)");
}

}  // namespace halvren::python
