// YImage: the class and its constructor. The constructor's forms are tried in
// order; the first whose arguments fit runs, and its errors end the call.

#include <cstring>
#include <vector>

#include <yimage/YImage.h>
#include "YPyForms_p.h"
#include "yimage_p.h"

namespace halvren::python {

namespace {
// Builds a YImage from the arguments Python passes and registers the class. Each form binds the
// arguments to its own parameter names and tests their types; a mismatch moves on to the next
// form, while a match returns an image or throws. Type names become a kind and a bit count, and
// numpy arrays are converted into a heap image that is moved into the result. The class object is
// created first and then handed to the other init functions, which add the methods to it.
const std::allocator<char> heap;

const char* const imageDoc =
    "YImage(dataType: object = \"int32\")\n"
    "YImage(width: int, height: int, dataType: object = \"int32\")\n"
    "YImage(width: int, height: int, value: object)\n"
    "YImage(image: object, dataType: object = None)\n"
    "YImage(image: YImage, value: object)\n"
    "YImage(YImage)";

// The pixel types a script names by text.
PixelType resolveDataType(const std::string& text) {
    static const struct {
        const char* name;
        PixelType type;
    } table[] = {
        {"int8", {datatypes::INT, 8}},       {"int16", {datatypes::INT, 16}},
        {"int32", {datatypes::INT, 32}},     {"int64", {datatypes::INT, 64}},
        {"uint8", {datatypes::UINT, 8}},     {"uint16", {datatypes::UINT, 16}},
        {"uint32", {datatypes::UINT, 32}},   {"uint64", {datatypes::UINT, 64}},
        {"float32", {datatypes::FLOAT, 32}}, {"float64", {datatypes::FLOAT, 64}},
    };
    // The comparison is exact, so "Float32" or "int" matches no entry and ends in the exception.
    for (const auto& entry : table)
        if (text == entry.name) return entry.type;
    throw YRuntimeException("Unknown datatype string: " + text);
}

// With a requested type the array's values are cast to it. Without one the store starts as NONE
// with 0 bits, and its type is read back after the conversion.
YImage fromArray(py::handle array, const std::optional<PixelType>& requested) {
    // reinterpret_borrow does not check the object, so the caller must have made sure that it is a
    // numpy array, as form 4 does with pyArrayCheck.
    const auto ndim = py::reinterpret_borrow<py::array>(array).ndim();
    if (ndim != 2)
        throw YBadParameterException("numpy array of " + std::to_string(ndim) +
                                     " dimensions given; an image needs two");
    const PixelType type = requested.value_or(PixelType{datatypes::NONE, 0});
    image::YHeapImage store(heap, type.type, type.bits);
    const bool converted = requested ? castArrayToImage(array, store) : arrayToImage(array, store);
    const char* const wrongType = "numpy array has wrong data type and cannot be converted to YImage";
    if (!converted) throw YRuntimeException(wrongType);
    const auto kind = store.type();
    if (kind != datatypes::INT && kind != datatypes::UINT && kind != datatypes::FLOAT &&
        kind != datatypes::BOOL)
        throw YRuntimeException(wrongType);
    // An array without elements, say of shape (0, 5), becomes a 0 x 0 image that keeps only the
    // pixel type.
    if (store.size() == 0) return YImage(0, 0, store.type(), store.typeBits() / 8);
    return YImage(std::move(store));
}

// The order of the forms decides what an argument means, so moving one can change the result of a
// call that fits several. An exception thrown inside a form is final and no later form is tried.
YImage constructImage(const py::args& args, const py::kwargs& kwargs) {
    // 1. YImage(dataType: object = "int32")
    if (auto a = forms::bind(args, kwargs, {"dataType"}, 0)) {
        // An absent argument is a null object and takes the default, so YImage() gives an empty
        // int32 image. An argument that is not text leaves text empty, and the call goes on to the
        // later forms.
        std::optional<std::string> text = (*a)[0] ? textFromPy((*a)[0]) : std::string("int32");
        if (text) {
            const PixelType t = resolveDataType(*text);
            // The table counts bits but this constructor takes bytes: "uint16" has 16 bits and
            // passes 2.
            return YImage(0, 0, t.type, t.bits / 8);
        }
    }
    // 2. YImage(width: int, height: int, dataType: object = "int32")
    if (auto a = forms::bind(args, kwargs, {"width", "height", "dataType"}, 2)) {
        auto width = forms::integer((*a)[0]), height = forms::integer((*a)[1]);
        // Only text counts as a type here. YImage(4, 3, 7) leaves text empty and reaches form 3,
        // where 7 is the pixel value; YImage(4, 3, "abc") stays here and fails as an unknown type.
        std::optional<std::string> text = (*a)[2] ? textFromPy((*a)[2]) : std::string("int32");
        if (width && height && text) {
            const PixelType t = resolveDataType(*text);
            // The size is checked before the constructor runs, so refused dimensions never reach
            // an allocation.
            checkImageSize(*width, *height, t.bits);
            return YImage(*width, *height, t.type, t.bits / 8);
        }
    }
    // 3. YImage(width: int, height: int, value: object)
    if (auto a = forms::bind(args, kwargs, {"width", "height", "value"}, 3)) {
        auto width = forms::integer((*a)[0]), height = forms::integer((*a)[1]);
        if (width && height) {
            const Number value = classifyNumber((*a)[2]);
            // A third argument that is neither text nor a number, such as None, ends the call here
            // instead of trying the later forms.
            if (value.kind == Number::OTHER) throw YRuntimeException("Datatype of value not accepted");
            // The size is checked for 32 bits per pixel because the fill value is either an int or
            // a double narrowed to float.
            checkImageSize(*width, *height, 32);
            if (value.kind == Number::INTEGER) return YImage(*width, *height, value.i);
            return YImage(*width, *height, static_cast<float>(value.d));
        }
    }
    // 4. YImage(image: object, dataType: object = None)
    if (auto a = forms::bind(args, kwargs, {"image", "dataType"}, 1)) {
        const py::object& dataType = (*a)[1];
        // Leaving out dataType and passing None mean the same: no type is requested.
        const bool noType = !dataType || dataType.is_none();
        std::optional<std::string> text = noType ? std::nullopt : textFromPy(dataType);
        // A second argument that is neither None nor text skips this form, so YImage(img, 5) gets
        // to form 5 with 5 as its value.
        if (noType || text) {
            std::optional<PixelType> requested;
            if (text) requested = resolveDataType(*text);
            const py::object& image = (*a)[0];
            if (pyArrayCheck(image)) return fromArray(image, requested);
            if (const YImage* source = imageFromPy(image)) {
                if (requested) return YImage(*source, requested->type, requested->bits / 8);
                return YImage(*source);
            }
            // With the second argument accepted, a wrong first one is an error at once: YImage(5)
            // stops here.
            throw YRuntimeException("image neither numpy array nor YImage");
        }
    }
    // 5. YImage(image: YImage, value: object)
    if (auto a = forms::bind(args, kwargs, {"image", "value"}, 2)) {
        if (const YImage* model = imageFromPy((*a)[0])) {
            const Number value = classifyNumber((*a)[1]);
            if (value.kind == Number::INTEGER) return YImage(*model, value.i);
            if (value.kind == Number::FLOAT) return YImage(*model, static_cast<float>(value.d));
            throw YRuntimeException("value neither float nor integer");
        }
    }
    // 6. YImage(YImage)
    if (auto a = forms::bind(args, kwargs, {"image"}, 1, false)) {
        if (const YImage* source = imageFromPy((*a)[0])) return YImage(*source);
    }
    // Reached when no form fits, for example a numpy array followed by a number: form 4 wants text
    // there and form 5 wants a YImage first.
    argumentError(imageDoc);
}
}  // namespace

void initImage(py::module_& m) {
    // The class has to be registered before the functions below can add methods and buffer slots
    // to it.
    py::class_<YImage> cls(m, "YImage", imageDoc);
    cls.def(py::init(
        [](const py::args& args, const py::kwargs& kwargs) { return constructImage(args, kwargs); }));
    initImageOperators(cls);
    initImageIndexing(cls);
    initImageMeasurements(cls);
    initImageMethods(cls);
    initImageData(cls);
}

}  // namespace halvren::python
