#include "ComputeContrast_p.h"
#include "YDispatch.h"

namespace halvren::imglib::detail {

std::tuple<double, double> computeContrast(const ComputeContrast& fn, const PixelPlane& image,
                                           const PixelPlane& mask) {
    using D = datatypes::BinaryDispatcher<ComputeContrast, const PixelPlane, const PixelPlane,
                                          std::tuple<double, double>, datatypes::AllElementTypes,
                                          datatypes::AllElementTypes>;
    return D::Go(image, mask, fn);
}

}  // namespace halvren::imglib::detail
