#pragma once
// The whole-image statistics of a loaded image: extremes, mean, deviation and
// sum of its unmasked pixels, the zero, defective and saturated counts, the
// cumulative histogram and the automatic display levels.

#include "statistics/IntegratedHistogram.h"

namespace halvren::imglib {
class YImage;
}

namespace ostrel {

struct ImageStatistics {
    double min = 0;
    double max = 0;
    double mean = 0;
    double sigma = 0;
    double foreground = 0;
    double background = 0;
    int numberOfZeros = 0;
    int numberOfDefective = 0;
    int numberOfSaturated = 0;
    double sum = 0;
    bool hasNegativeValues = false;
    IntegratedHistogram histogram;
};

// Fills statistics from image and its pixel mask (at least as many pixels as
// the image; of any element type), then its histogram around the mean and the
// display levels, printing the time of each stage. Pixels that are not a
// number are left out of the extremes, the sums and the counts.
void computeImageStatistics(ImageStatistics& statistics, const halvren::imglib::YImage& image,
                            const halvren::imglib::YImage& mask);

}  // namespace ostrel
