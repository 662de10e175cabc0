// Masks turned into selection rows before the typed code of an image runs.
#include "YAlgo_p.h"
#include "YDispatch.h"

namespace halvren::imglib::detail {

namespace {

struct MaskRows {
    std::int64_t width;
    template <class M>
    YMaskRows fire(const YHeapImage& mask) const {
        return maskRowsOf<M>(mask, width);
    }
};

}  // namespace

YMaskRows maskRowsFor(const YHeapImage& image, const YHeapImage& mask) {
    if (!datatypes::hasElementType(static_cast<datatypes::Type>(image.type()), image.typeBits()))
        datatypes::throwMissingImplementation(static_cast<datatypes::Type>(image.type()), image.typeBits());
    return datatypes::UnaryDispatcher<MaskRows, const YHeapImage, YMaskRows, datatypes::AllElementTypes>::Go(
        mask, MaskRows{widthOf(image)});
}

}  // namespace halvren::imglib::detail
