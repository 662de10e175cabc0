/*
 * Picks the shape family's kernel by the selection, runs it on the stored image and mask, and adds
 * the fixed axis labels.
 */
#include "roi/RoiComputer.h"

#include <yimage/YImage.h>

#include "roi/RoiFamilies_p.h"

namespace ostrel {

RoiStatistics RoiComputer::compute() const {
    if (!_image || !_mask || !_statisticsData.defined) return RoiStatistics();
    RoiStatistics result;
    switch (_statisticsData.selection) {
        case StatisticsData::Line:
            result = computeLine(*this, *_image, *_mask);
            // Set after the call, since the assignment above replaces the whole record, labels
            // included.
            result.plot1Labels = {"Length/Pixels", "Intensity"};
            break;
        case StatisticsData::Box:
            result = computeBox(*this, *_image, *_mask);
            result.plot1Labels = {"X Pixel", "X Projection"};
            result.plot2Labels = {"Y Pixel", "Y Projection"};
            break;
        case StatisticsData::Circle:
            result = computeCircle(*this, *_image, *_mask);
            // A circle of radius 0 gets these labels too, though its profile is empty.
            result.plot1Labels = {"Length/Pixels", "Intensity"};
            break;
        case StatisticsData::CentredCircle:
            // No labels here: radialBegin takes them from the image's metadata.
            result = computeCentredCircle(*this, *_image, *_mask);
            break;
        // Another selection gives the default record, with two empty labels per plot.
        default:
            break;
    }
    return result;
}

}  // namespace ostrel
