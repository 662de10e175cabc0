/*
 * Converts n pixels between element types known only at run time, dispatching on both types to the
 * matching typed AsType::fire loop.
 */
#include <halvren/YBasicImage.h>
#include <halvren/YDispatch.h>
#include "AsType_p.h"

namespace halvren::image::detail {

void convertPixels(datatypes::Type srcType, std::uint32_t srcBits, const void* src, datatypes::Type dstType,
                   std::uint32_t dstBits, void* dst, std::uint64_t n) {
    // The cast only fits YPixelRun's pointer; fire reads the source as const.
    YPixelRun in{srcType, srcBits, const_cast<void*>(src)};
    YPixelRun out{dstType, dstBits, dst};
    using D = datatypes::BinaryDispatcher<AsType, const YPixelRun, YPixelRun, void,
                                          datatypes::AllElementTypes, datatypes::AllElementTypes>;
    D::Go(in, out, AsType{n});
}

}  // namespace halvren::image::detail
