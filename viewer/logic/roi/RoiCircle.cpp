// The circle family's pixel-type dispatch: the image's element type first,
// then the mask's, each over the twelve element types.
#include <halvren/YDispatch.h>
#include <yimage/YImage.h>

#include "roi/RoiFamilies_p.h"

namespace ostrel {

RoiStatistics computeCircle(const RoiComputer& computer, const YImage& image, const YImage& mask) {
    using Dispatch = halvren::datatypes::BinaryDispatcher<ComputeCircleStatistics, const YImage, const YImage,
                                                          RoiStatistics, halvren::datatypes::AllElementTypes,
                                                          halvren::datatypes::AllElementTypes>;
    return Dispatch::Go(image, mask, ComputeCircleStatistics{computer});
}

}  // namespace ostrel
