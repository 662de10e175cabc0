/*
 * Picks the ComputeContrast::fire<T> that matches the image's run-time element type, after
 * reducing the mask to marks so that dispatch covers the image type alone.
 */
#include <halvren/YDispatch.h>
#include "ComputeContrast_p.h"

namespace halvren::imglib::detail {

namespace {
// Holds references, so it must not outlive the computeContrast call that owns the marks.
struct ContrastKernel {
    const ComputeContrast& fn;
    const MaskMarks& marks;
    template <class T>
    std::tuple<double, double> fire(const PixelPlane& image) const {
        return fn.fire<T>(image, marks);
    }
};
}  // namespace

std::tuple<double, double> computeContrast(const ComputeContrast& fn, const PixelPlane& image,
                                           const PixelPlane& mask) {
    requireElementType(image);
    MaskMarks marks = maskMarksOf(mask);
    // A mask of another pixel count masks nothing.
    const std::uint64_t n = image.pixels ? image.count : 0;
    // Marks are looked up by image position: with 100 pixels and 64 marks, position 80 would lie
    // past the end.
    if (!(mask.pixels && mask.count == n)) marks.data = nullptr;
    return datatypes::UnaryDispatcher<ContrastKernel, const PixelPlane, std::tuple<double, double>,
                                      datatypes::AllElementTypes>::Go(image, ContrastKernel{fn, marks});
}

}  // namespace halvren::imglib::detail
