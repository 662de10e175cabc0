// YImage: img[x, y], img[xslice, yslice], img[rect] and their assignments.
// Keys name x (the column) first, the reverse of the numpy array's order.

#include <limits>

#include <halvren/YDispatch.h>
#include <yimage/YImage.h>
#include "yimage_p.h"

namespace halvren::python {

namespace {
// A strided region: pixels (x0 + i dx, y0 + j dy), i < nx, j < ny.
struct Region {
    int x0 = 0, dx = 1, nx = 0;
    int y0 = 0, dy = 1, ny = 0;
    bool single = false;
};

const char* const twoItems = "Two integer or slice arguments expected";

// Python's slice rules against an extent: start, step and length.
void resolveSlice(py::handle slice, int extent, int& start, int& step, int& count) {
    Py_ssize_t first = 0, stop = 0, stride = 0;
    if (PySlice_Unpack(slice.ptr(), &first, &stop, &stride) < 0) throw py::error_already_set();
    const Py_ssize_t n = PySlice_AdjustIndices(extent, &first, &stop, stride);
    // With at most one element the step plays no part; else it is below the extent.
    if (n <= 1) stride = 1;
    start = static_cast<int>(first);
    step = static_cast<int>(stride);
    count = static_cast<int>(n);
}

// An integer item of a key; a slice, a float, None and integers outside
// 32 bits are none.
std::optional<int> integerItem(py::handle item) {
    if (PySlice_Check(item.ptr())) return std::nullopt;
    const Number n = classifyNumber(item);
    if (n.kind != Number::INTEGER) return std::nullopt;
    return n.i;
}

Region resolveKey(py::handle key, const YImage& image) {
    Region r;
    r.nx = image.width();
    r.ny = image.height();
    if (PyTuple_Check(key.ptr())) {
        if (PyTuple_GET_SIZE(key.ptr()) != 2) throw YRuntimeException(twoItems);
        py::handle first = PyTuple_GET_ITEM(key.ptr(), 0), second = PyTuple_GET_ITEM(key.ptr(), 1);
        const auto x = integerItem(first), y = integerItem(second);
        const bool xSlice = PySlice_Check(first.ptr()), ySlice = PySlice_Check(second.ptr());
        if (x && y) {
            if (*x < 0 || *x >= image.width() || *y < 0 || *y >= image.height())
                throw YOutOfRangeException("Indices are outside image border");
            r = Region{*x, 1, 1, *y, 1, 1, true};
        } else if (x && ySlice) {
            r.x0 = *x;
            r.nx = 1;
            resolveSlice(second, image.height(), r.y0, r.dy, r.ny);
        } else if (xSlice && y) {
            resolveSlice(first, image.width(), r.x0, r.dx, r.nx);
            r.y0 = *y;
            r.ny = 1;
        } else if (xSlice && ySlice) {
            resolveSlice(first, image.width(), r.x0, r.dx, r.nx);
            resolveSlice(second, image.height(), r.y0, r.dy, r.ny);
        } else {
            throw YRuntimeException(twoItems);
        }
        return r;
    }
    if (key.is_none() || !py::isinstance<YRect>(key))
        throw YRuntimeException("PyTuple object or YRect expected as position object");
    const YRect& rect = key.cast<const YRect&>();
    // A negative extent would step backwards past the start unchecked.
    if (rect.width() < 0 || rect.height() < 0)
        throw YOutOfRangeException("Slicing parameters outside image borders");
    r = Region{rect.left(), 1, rect.width(), rect.top(), 1, rect.height(), false};
    return r;
}

}  // namespace

py::object pixelToPy(const YImage& image, int x, int y) {
    const char* const invalid = "Error: Invalid image type";
    if (!datatypes::hasElementType(image.type(), image.typeBits())) throw YRuntimeException(invalid);
    return datatypes::visitElementType(image.type(), image.typeBits(), [&]<class T>() -> py::object {
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, char>)
            throw YRuntimeException(invalid);  // not numbers here
        else if constexpr (std::is_floating_point_v<T>)
            return py::float_(static_cast<double>(image.pixel<T>(x, y, T(0))));
        else
            return py::int_(image.pixel<T>(x, y, T(0)));
    });
}

void initImageIndexing(py::class_<YImage>& cls) {
    cls.def("__getitem__", [](const YImage& self, py::handle key) -> py::object {
        const Region r = resolveKey(key, self);
        if (r.single) return pixelToPy(self, r.x0, r.y0);
        return py::cast(self.sliceExtract(r.x0, r.dx, r.nx, r.y0, r.dy, r.ny));
    });
    cls.def("__setitem__", [](YImage& self, py::handle key, py::handle value) {
        const Region r = resolveKey(key, self);
        if (const YImage* source = imageFromPy(value)) {
            if (source->width() != r.nx || source->height() != r.ny)
                throw YRuntimeException("Slicing error: Target and source image shapes do not coincide");
            // A copy shares the pixels, so that pasting an image into itself
            // reads the pixels as they were.
            const YImage pasted(*source);
            self.sliceFill(pasted, r.x0, r.dx, r.y0, r.dy);
            return;
        }
        const Number n = classifyNumber(value);
        if (n.kind == Number::INTEGER)
            self.sliceFill(n.i, r.x0, r.dx, r.nx, r.y0, r.dy, r.ny);
        else if (n.kind == Number::FLOAT)
            self.sliceFill(n.d, r.x0, r.dx, r.nx, r.y0, r.dy, r.ny);
        else
            throw YRuntimeException("Value neither numeric type nor YImage");
    });
}

}  // namespace halvren::python
