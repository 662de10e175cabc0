// Masks turned into selection rows before the typed code of an image runs.
#include "YAlgo_p.h"
#include "YDispatch.h"

namespace halvren::imglib::detail {

namespace {

// Selection bytes with 32-byte vectors where the processor has AVX2: the
// kernels call the row function through a pointer, so it is vectorised here.
template <class M>
__attribute__((target("avx2"), flatten)) void selectRowAvx2(const char* row, std::int64_t n,
                                                            std::uint8_t* out) noexcept {
    selectRow<M>(row, n, out);
}

struct MaskRows {
    std::int64_t width;
    template <class M>
    YMaskRows fire(const YHeapImage& mask) const {
        YMaskRows rows = maskRowsOf<M>(mask, width);
        if (cpuHasAvx2()) rows.select = &selectRowAvx2<M>;
        return rows;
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
