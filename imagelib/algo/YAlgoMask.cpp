// Masks turned into selection rows before the typed code of an image runs.
#include <halvren/YDispatch.h>
#include "YAlgo_p.h"

namespace halvren::imglib::detail {

namespace {

// Selection bytes with 32-byte vectors where the processor has AVX2: the
// kernels call the row function through a pointer, so it is vectorised here.
template <class M>
__attribute__((target("avx2"), flatten)) void selectRowAvx2(const char* row, std::int64_t n,
                                                            std::uint8_t* out) noexcept {
    selectRow<M>(row, n, out);
}

}  // namespace

YMaskRows selectionRowsOf(datatypes::Type type, std::uint32_t bits, const char* data, std::int64_t width) {
    return datatypes::visitElementType(type, bits, [&]<class M>() {
        YMaskRows rows;
        rows.data = data;
        rows.width = width;
        rows.elementBytes = sizeof(YStorage<M>);
        rows.select = cpuHasAvx2() ? &selectRowAvx2<M> : &selectRow<M>;
        return rows;
    });
}

YMaskRows maskRowsFor(const YHeapImage& image, const YHeapImage& mask) {
    if (!datatypes::hasElementType(static_cast<datatypes::Type>(image.type()), image.typeBits()))
        datatypes::throwMissingImplementation(static_cast<datatypes::Type>(image.type()), image.typeBits());
    return selectionRowsOf(mask, widthOf(image));
}

}  // namespace halvren::imglib::detail
