// Pixel-type dispatch of image arithmetic: the run-time pixel types of the
// operands select the loop of their element types (instantiated elsewhere).
#include <halvren/YDispatch.h>
#include "Arithmetic_p.h"

namespace halvren::image::detail {

using datatypes::AllElementTypes;

void requireElementType(datatypes::Type type, std::uint32_t bits) {
    // Callers run this on each image operand before allocating the result, so an unknown pixel
    // type fails with nothing built.
    if (!datatypes::hasElementType(type, bits)) datatypes::throwMissingImplementation(type, bits);
}

template <class Op>
void binaryPixels(const YPixelRun& left, const YPixelRun& right, void* out, std::uint64_t n) {
    using D = datatypes::BinaryDispatcher<BinaryOperate<Op>, const YPixelRun, const YPixelRun, void,
                                          AllElementTypes, AllElementTypes>;
    // The functor carries no result type, so out must already be sized by the ranking rule: INT 8
    // with UINT 32 writes INT 8 pixels.
    D::Go(left, right, BinaryOperate<Op>{out, n});
}

template <class Op>
void scalarPixels(const YPixelRun& image, const YScalarOperand& scalar, void* out, std::uint64_t n) {
    using D = datatypes::UnaryDispatcher<UnaryOperate<Op>, const YPixelRun, void, AllElementTypes>;
    // Only the image's type is dispatched; the scalar's travels as data inside the functor, which
    // saves a loop per type pair.
    D::Go(image, UnaryOperate<Op>{scalar, out, n});
}

#define Y_INST_OP(OP)                                                                         \
    template void binaryPixels<OP>(const YPixelRun&, const YPixelRun&, void*, std::uint64_t); \
    template void scalarPixels<OP>(const YPixelRun&, const YScalarOperand&, void*, std::uint64_t);
// The header only declares these templates, so an operation without a line here fails to link.
Y_INST_OP(Add)
Y_INST_OP(Sub)
Y_INST_OP(Mul)
Y_INST_OP(Div)

}  // namespace halvren::image::detail
