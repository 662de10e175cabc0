// The numpy bridge: pixel stores to arrays without a copy, arrays to pixel
// stores with one pass over the pixels.

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <halvren/YCompression.h>
#include <halvren/YDispatch.h>
#include "yimage_p.h"

namespace halvren::python {

namespace {
using image::YHeapImage;
using NpyApi = py::detail::npy_api;

// numpy's array flags and type numbers used here.
constexpr int kCContiguous = 0x0001;
constexpr int kForceCast = 0x0010;
constexpr int kEnsureArray = 0x0040;
constexpr int kAligned = 0x0100;
constexpr int kWriteable = 0x0400;

std::vector<Py_intptr_t> reversedShape(const YHeapImage& store) {
    const auto& shape = store.shape();
    return std::vector<Py_intptr_t>(shape.rbegin(), shape.rend());
}

// An array of dtype over data (C order), or over new memory when data is null.
py::array newArray(const py::dtype& dtype, std::vector<Py_intptr_t> shape, void* data, bool writeable,
                   py::handle base) {
    NpyApi& api = NpyApi::get();
    PyObject* a =
        api.PyArray_NewFromDescr_(api.PyArray_Type_, dtype.inc_ref().ptr(), static_cast<int>(shape.size()),
                                  shape.data(), nullptr, data, data && writeable ? kWriteable : 0, nullptr);
    if (!a) throw py::error_already_set();
    auto array = py::reinterpret_steal<py::array>(a);
    if (data && base) {
        if (api.PyArray_SetBaseObject_(a, base.inc_ref().ptr()) < 0) throw py::error_already_set();
    }
    if (!data && !writeable) py::detail::array_proxy(a)->flags &= ~kWriteable;
    return array;
}

// The element type that a numeric or bool dtype holds exactly, in native
// byte order; nothing for other kinds and widths (float16, long double).
std::optional<PixelType> exactElementOf(const py::dtype& dtype) {
    const char kind = dtype.kind();
    const auto size = dtype.itemsize();
    const bool power = size == 1 || size == 2 || size == 4 || size == 8;
    switch (kind) {
        case 'b':
            if (size == 1) return PixelType{datatypes::BOOL, 8};
            break;
        case 'i':
            if (power) return PixelType{datatypes::INT, static_cast<std::uint32_t>(8 * size)};
            break;
        case 'u':
            if (power) return PixelType{datatypes::UINT, static_cast<std::uint32_t>(8 * size)};
            break;
        case 'f':
            if (size == 4 || size == 8)
                return PixelType{datatypes::FLOAT, static_cast<std::uint32_t>(8 * size)};
            break;
        default:
            break;
    }
    return std::nullopt;
}

bool isNumeric(datatypes::Type type, std::uint32_t bits) {
    return type != datatypes::CHAR && datatypes::hasElementType(type, bits);
}
}  // namespace

std::optional<PixelType> pixelTypeOf(const py::dtype& dtype) {
    const auto size = static_cast<std::uint64_t>(dtype.itemsize());
    const auto widthOf = [size](std::uint32_t bits8) -> std::uint32_t {
        return size == 1 ? bits8 : size <= 4 ? 32 : 64;
    };
    switch (dtype.kind()) {
        case 'b':
            return PixelType{datatypes::BOOL, 8};
        case 'S':
            if (size == 0 || size > std::numeric_limits<std::uint32_t>::max() / 8) return std::nullopt;
            return PixelType{datatypes::CHAR, static_cast<std::uint32_t>(8 * size)};
        case 'i':
            return PixelType{datatypes::INT, widthOf(8)};
        case 'u':
            return PixelType{datatypes::UINT, widthOf(8)};
        case 'f':
            return PixelType{datatypes::FLOAT, size <= 4 ? 32u : 64u};
        default:
            return std::nullopt;
    }
}

py::dtype dtypeOf(datatypes::Type type, std::uint32_t bits) {
    if (type == datatypes::CHAR) {  // byte strings of any whole width
        if (bits > 0 && bits % 8 == 0) return py::dtype("S" + std::to_string(bits / 8));
        datatypes::throwMissingImplementation(type, bits);
    }
    return datatypes::visitElementType(type, bits, [&]<class T>() { return py::dtype::of<T>(); });
}

bool pyArrayCheck(py::handle h) { return h && py::isinstance<py::array>(h); }

py::array imageToArray(const YHeapImage& store) {
    if (store.filter() != image::YCompression::NONE) {
        YHeapImage raw(store);
        raw.setFilter(image::YCompression::NONE);
        return imageToArray(raw);
    }
    const py::dtype dtype = dtypeOf(store.type(), store.typeBits());
    std::vector<Py_intptr_t> shape = reversedShape(store);
    const char* pixels = store.cdata();
    if (!pixels) {
        // No pixels: fresh memory, zeroed (one element for a store without shape).
        py::array a = newArray(dtype, std::move(shape), nullptr, true, py::handle());
        if (a.nbytes() > 0) std::memset(a.mutable_data(), 0, static_cast<std::size_t>(a.nbytes()));
        return a;
    }
    std::uint64_t needed = static_cast<std::uint64_t>(dtype.itemsize());
    for (auto extent : shape) needed *= static_cast<std::uint64_t>(extent);
    if (store.usedBytes() < needed)
        throw YImageCorruptedException("Pixel buffer of " + std::to_string(store.usedBytes()) +
                                       " bytes is smaller than its shape needs (" + std::to_string(needed) +
                                       " bytes)");
    // The capsule holds a copy of the store, so the buffer lives as long as the
    // array; a writer to the image copies first, the array keeps these bytes.
    auto holder = std::make_unique<YHeapImage>(store);
    py::capsule owner(holder.get(), [](void* p) { delete static_cast<YHeapImage*>(p); });
    const char* data = holder.release()->cdata();
    return newArray(dtype, std::move(shape), const_cast<char*>(data), false, owner);
}

bool castArrayToImage(py::handle obj, YHeapImage& target) {
    if (!pyArrayCheck(obj)) return false;
    auto source = py::reinterpret_borrow<py::array>(obj);
    // Check the target's pixel type before anything is allocated.
    const py::dtype targetDtype = dtypeOf(target.type(), target.typeBits());

    const auto ndim = static_cast<std::size_t>(source.ndim());
    std::vector<unsigned> extents(ndim);
    for (std::size_t i = 0; i < ndim; ++i) {
        const auto extent = source.shape(static_cast<py::ssize_t>(ndim - 1 - i));
        if (extent > static_cast<py::ssize_t>(std::numeric_limits<unsigned>::max()))
            throw YOutOfRangeException("Array extent " + std::to_string(extent) +
                                       " is too large for an image");
        extents[i] = static_cast<unsigned>(extent);
    }
    YHeapImage store(image::YIndexView(extents), target.allocator(), target.type(), target.typeBits());
    const auto count = static_cast<std::uint64_t>(source.size());

    const auto exact = exactElementOf(source.dtype());
    const char kind = source.dtype().kind();
    const bool numericSource = exact || kind == 'f';
    if (numericSource && isNumeric(target.type(), target.typeBits())) {
        // Numbers go through the library's conversion rules, from a C-ordered,
        // aligned, native copy of the source (the source itself when it is one).
        const PixelType from = exact ? *exact : PixelType{datatypes::FLOAT, 64};
        const py::dtype fromDtype = dtypeOf(from.type, from.bits);
        NpyApi& api = NpyApi::get();
        PyObject* c = api.PyArray_FromAny_(source.ptr(), fromDtype.inc_ref().ptr(), 0, 0,
                                           kCContiguous | kAligned | kEnsureArray | kForceCast, nullptr);
        if (!c) throw py::error_already_set();
        auto contiguous = py::reinterpret_steal<py::array>(c);
        const void* src = contiguous.data();
        char* dst = count > 0 ? store.data() : nullptr;
        if (count > 0) {
            py::gil_scoped_release unlocked;
            if (from.type == target.type() && from.bits == target.typeBits())
                std::memcpy(dst, src, static_cast<std::size_t>(count * (from.bits / 8)));
            else
                image::detail::convertPixels(from.type, from.bits, src, target.type(), target.typeBits(), dst,
                                             count);
        }
    } else if (count > 0) {
        // Byte strings and other kinds: numpy's own cast into the new pixels.
        std::vector<Py_intptr_t> shape(source.shape(), source.shape() + ndim);
        py::array view = newArray(targetDtype, std::move(shape), store.data(), true, py::handle());
        if (NpyApi::get().PyArray_CopyInto_(view.ptr(), source.ptr()) < 0) {
            PyErr_Clear();
            return false;
        }
    }
    target = std::move(store);
    return true;
}

bool arrayToImage(py::handle obj, YHeapImage& output) {
    if (!pyArrayCheck(obj)) return false;
    const auto type = pixelTypeOf(py::reinterpret_borrow<py::array>(obj).dtype());
    if (!type) return false;
    YHeapImage store(output.allocator(), type->type, type->bits);
    if (!castArrayToImage(obj, store)) return false;
    output = std::move(store);
    return true;
}

}  // namespace halvren::python
