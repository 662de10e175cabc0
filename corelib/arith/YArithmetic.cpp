// Pixel-type dispatch of image arithmetic: the run-time pixel types of the
// operands select the loop of their element types (instantiated elsewhere).
#include "Arithmetic_p.h"
#include "YDispatch.h"

namespace halvren::image::detail {

using datatypes::AllElementTypes;

void requireElementType(datatypes::Type type, std::uint32_t bits) {
    if (!datatypes::hasElementType(type, bits)) datatypes::throwMissingImplementation(type, bits);
}

template <class Op>
void binaryPixels(const YPixelRun& left, const YPixelRun& right, void* out, std::uint64_t n) {
    using D = datatypes::BinaryDispatcher<BinaryOperate<Op>, const YPixelRun, const YPixelRun, void,
                                          AllElementTypes, AllElementTypes>;
    D::Go(left, right, BinaryOperate<Op>{out, n});
}

template <class Op, class S>
void scalarPixels(const YPixelRun& image, const S& scalar, void* out, std::uint64_t n) {
    using D = datatypes::UnaryDispatcher<UnaryOperate<Op, S>, const YPixelRun, void, AllElementTypes>;
    D::Go(image, UnaryOperate<Op, S>{scalar, out, n});
}

#define Y_INST_OP(OP)                                                                         \
    template void binaryPixels<OP>(const YPixelRun&, const YPixelRun&, void*, std::uint64_t); \
    Y_ALL_TYPES(Y_INST_SCALAR_##OP)
#define Y_INST_SCALAR(OP, S) \
    template void scalarPixels<OP, S>(const YPixelRun&, const S&, void*, std::uint64_t);
#define Y_INST_SCALAR_Add(S) Y_INST_SCALAR(Add, S)
#define Y_INST_SCALAR_Sub(S) Y_INST_SCALAR(Sub, S)
#define Y_INST_SCALAR_Mul(S) Y_INST_SCALAR(Mul, S)
#define Y_INST_SCALAR_Div(S) Y_INST_SCALAR(Div, S)
Y_INST_OP(Add)
Y_INST_OP(Sub)
Y_INST_OP(Mul)
Y_INST_OP(Div)

}  // namespace halvren::image::detail
