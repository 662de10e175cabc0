// Value constructors of YImage: every pixel one value, the pixel type the value's.
#include <algorithm>
#include <cstring>

#include <halvren/YConversionRules.h>
#include <yimage/YImage.h>

namespace halvren::imglib {

namespace {
template <class T>
void fillWith(image::YHeapImage& store, const T& value) {
    using S = datatypes::YStorage<T>;
    const std::uint64_t n = store.size();
    if (n == 0) return;
    S* d = reinterpret_cast<S*>(store.data());
    const S v = value;
    if (v == S(0)) {
        std::memset(d, 0, n * sizeof(S));  // +0 for either floating zero
    } else {
        std::fill(d, d + n, v);
    }
}
}  // namespace

template <class T, YImage::IfElement<T>>
YImage::YImage(const YImage& model, const T& value) : YImage(model.width(), model.height(), value) {}

template <class T, YImage::IfElement<T>>
YImage::YImage(int width, int height, const T& value)
    : YImage(width, height, datatypes::YElement<T>::type, datatypes::YElement<T>::bits / 8) {
    fillWith(_imageData, value);
}

#define Y_INST(T)                                     \
    template YImage::YImage(const YImage&, const T&); \
    template YImage::YImage(int, int, const T&);
Y_ALL_TYPES(Y_INST)
#undef Y_INST

}  // namespace halvren::imglib
