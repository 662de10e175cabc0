// Value constructors of YImage: every pixel one value, the pixel type the value's.
#include <algorithm>

#include <halvren/YConversionRules.h>
#include <yimage/YImage.h>

namespace halvren::imglib {

namespace {
template <class T>
bool isZero(const T& value) {
    using S = datatypes::YStorage<T>;
    return S(value) == S(0);  // either floating zero: the pixels are +0
}

template <class T>
void fillWith(image::YHeapImage& store, const T& value) {
    using S = datatypes::YStorage<T>;
    S* d = reinterpret_cast<S*>(store.data());
    if (d) std::fill(d, d + store.size(), S(value));
}
}  // namespace

template <class T, YImage::IfElement<T>>
YImage::YImage(const YImage& model, const T& value) : YImage(model.width(), model.height(), value) {}

// A zero image takes zero bytes as the system hands them over, untouched;
// another value is written over bytes that are not set first.
template <class T, YImage::IfElement<T>>
YImage::YImage(int width, int height, const T& value)
    : YImage(isZero(value) ? YImage(width, height, datatypes::YElement<T>::type,
                                    datatypes::YElement<T>::bits / 8, image::zeroed)
                           : YImage(width, height, datatypes::YElement<T>::type,
                                    datatypes::YElement<T>::bits / 8, image::unfilled)) {
    if (!isZero(value)) fillWith(_imageData, value);
}

#define Y_INST(T)                                     \
    template YImage::YImage(const YImage&, const T&); \
    template YImage::YImage(int, int, const T&);
Y_ALL_TYPES(Y_INST)
#undef Y_INST

}  // namespace halvren::imglib
