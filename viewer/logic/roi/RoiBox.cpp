/*
 * Computes the statistics of a box region: it checks the side lengths, then runs the kernel for
 * the element types of image and mask.
 */
#include <string>

#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

#include "roi/RoiBox_p.h"
#include "roi/RoiFamilies_p.h"

namespace ostrel {

RoiStatistics computeBox(const RoiComputer& computer, const YImage& image, const YImage& mask) {
    const StatisticsData& shape = computer.statisticsData();
    const roi::BoxExtent box = roi::boxExtent(shape);
    // Checked before the dispatch because the kernel sizes one projection by the width and the
    // other by the height. With beginX 0, an endX of 4194304 still passes and 4194305 throws; an
    // empty box passes too.
    if (box.width() > roi::MAX_BOX_PROJECTION || box.height() > roi::MAX_BOX_PROJECTION)
        throw halvren::YBadParameterException("Box of " + std::to_string(box.width()) + " x " +
                                              std::to_string(box.height()) + " pixels: a side longer than " +
                                              std::to_string(roi::MAX_BOX_PROJECTION) + " pixels is refused");
    using halvren::datatypes::AllElementTypes;
    using Dispatch = halvren::datatypes::BinaryDispatcher<ComputeBoxStatistics, const YImage, const YImage,
                                                          RoiStatistics, AllElementTypes, AllElementTypes>;
    return Dispatch::Go(image, mask, ComputeBoxStatistics{computer});
}

}  // namespace ostrel
