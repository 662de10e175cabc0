// YImage: the pixels as a numpy array and back, and the metadata record. An
// image is also an array-like to numpy: __array__ and the buffer protocol give
// the same read-only view of its pixels as data(), without a copy.

#include <yimage/YImage.h>
#include "yimage_p.h"

namespace halvren::python {

namespace {
// The buffer protocol: the exporter is the array data() returns, so the view
// holds a share of the pixels (never the image's own, writable buffer) and is
// read-only; a request for a writable buffer fails with BufferError.
int getImageBuffer(PyObject* self, Py_buffer* view, int flags) {
    if (view) view->obj = nullptr;
    try {
        const YImage& image = py::handle(self).cast<const YImage&>();
        const py::array array = imageToArray(image.imageData());
        return PyObject_GetBuffer(array.ptr(), view, flags);
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_BufferError, e.what());
    }
    return -1;
}

// The dtype of data() for the image's pixel type.
py::dtype imageDtype(const YImage& image) {
    return dtypeOf(image.imageData().type(), image.imageData().typeBits());
}
}  // namespace

void initImageData(py::class_<YImage>& cls) {
    cls.def(
        "data", [](const YImage& self) { return imageToArray(self.imageData()); }, "data(self) -> object");
    cls.def_property_readonly(
        "shape",
        [](const YImage& self) {
            const auto shape = self.imageData().shape();
            py::tuple reversed(shape.size());
            for (std::size_t i = 0; i < shape.size(); ++i)
                reversed[i] = py::int_(shape[shape.size() - 1 - i]);
            return reversed;
        },
        "The shape of data(): (height, width).");
    cls.def_property_readonly("dtype", &imageDtype, "The dtype of data().");
    // __array__(dtype=None, copy=None) as numpy calls it: the view of data(),
    // converted when dtype differs, copied when copy is true; copy=False with a
    // dtype that needs a conversion is refused, as numpy does.
    cls.def(
        "__array__",
        [](const YImage& self, py::object dtype, py::object copy) -> py::object {
            py::object array = imageToArray(self.imageData());
            const py::module_ numpy = py::module_::import("numpy");
            const bool converts = !dtype.is_none() && !numpy.attr("dtype")(dtype).equal(array.attr("dtype"));
            if (!copy.is_none() && !copy.cast<bool>() && converts)
                throw py::value_error("Unable to avoid copy while creating an array as requested.");
            if (!copy.is_none() && copy.cast<bool>())
                return numpy.attr("array")(array, dtype, py::arg("copy") = true);
            if (converts) return numpy.attr("asarray")(array, dtype);
            return array;
        },
        py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
        "__array__(self, dtype: object = None, copy: object = None) -> object");
    cls.def(
        "__repr__",
        [](const YImage& self) {
            std::string kind;
            try {
                kind = py::str(imageDtype(self).attr("name"));
            } catch (const std::exception&) {
                kind = "type " + std::to_string(static_cast<int>(self.type())) + " of " +
                       std::to_string(self.typeBits()) + " bits";
            }
            return "<YImage " + std::to_string(self.width()) + "x" + std::to_string(self.height()) + " " +
                   kind + ">";
        },
        "__repr__(self) -> str");
    {
        // The buffer slots of the class (a heap type: its own slot table).
        auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
        auto* heapType = reinterpret_cast<PyHeapTypeObject*>(type);
        heapType->as_buffer.bf_getbuffer = &getImageBuffer;
        heapType->as_buffer.bf_releasebuffer = nullptr;
        type->tp_as_buffer = &heapType->as_buffer;
        PyType_Modified(type);
    }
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
