// Cuts of YImage against a value and against a second image.
#include <halvren/YDispatch.h>
#include <yimage/YImage.h>
#include "YImageChecks_p.h"
#include "YImage_cuts_p.h"

namespace halvren::imglib {

namespace {
using datatypes::AllElementTypes;
using image::YHeapImage;

// Test sets the direction of the cut; the dispatcher then calls fire for the element type the
// store holds, so V and the pixel type may differ.
template <class Test, class V>
void cutValue(YHeapImage& store, const V& value) {
    // taken before any pixel changes
    const detail::YScalar v = detail::YScalar::of<V>(datatypes::YStorage<V>(value));
    detail::requireElementType(store);
    detail::requireRawPixels(store);
    using Fn = detail::CutValue<Test>;
    datatypes::UnaryDispatcher<Fn, YHeapImage, void, AllElementTypes>::Go(store, Fn{v});
}

template <class Test>
void cutImage(YHeapImage& store, const YHeapImage& cutStore) {
    const YHeapImage cut(cutStore);  // shares the buffer; this image's own is made private
    detail::requireElementType(store);
    detail::requireElementType(cut);
    // Only the element counts are compared, not the shapes: 2 x 6 and 3 x 4 both hold 12 and are
    // paired by linear index.
    if (cut.size() != store.size()) throw YRuntimeException("Image sizes do not coincide");
    detail::requireRawPixels(store);
    detail::requireRawPixels(cut);
    using D = datatypes::BinaryDispatcher<detail::CutImage<Test>, YHeapImage, const YHeapImage, void,
                                          AllElementTypes, AllElementTypes>;
    D::Go(store, cut, detail::CutImage<Test>{});
}
}  // namespace

// Raises pixels below value to it: with 10, the pixels 3, 10, 12 become 10, 10, 12. A NaN pixel is
// kept.
template <class T, YImage::IfElement<T>>
void YImage::lowCut(const T& value) {
    cutValue<detail::LessThan>(_imageData, value);
}

// The mirror of lowCut: with 10, the pixels 3, 10, 12 become 3, 10, 10.
template <class T, YImage::IfElement<T>>
void YImage::highCut(const T& value) {
    cutValue<detail::GreaterThan>(_imageData, value);
}

void YImage::lowCut(const YImage& cut) { cutImage<detail::LessThan>(_imageData, cut._imageData); }
void YImage::highCut(const YImage& cut) { cutImage<detail::GreaterThan>(_imageData, cut._imageData); }

#define Y_INST(T)                              \
    template void YImage::lowCut<T>(const T&); \
    template void YImage::highCut<T>(const T&);
// The template bodies live in this source file, so callers elsewhere link against these
// instantiations.
Y_ALL_TYPES(Y_INST)
#undef Y_INST

}  // namespace halvren::imglib
