#include "statistics/ImageStatistics.h"

#include <QElapsedTimer>

#include <cstdint>
#include <iostream>
#include <string>

#include <halvren/YDataTypes.h>
#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <yimage/YContrast.h>
#include <yimage/YImage.h>

#include "statistics/ImageStatistics_p.h"
#include "statistics/StatisticsPixels_p.h"

namespace ostrel {

using halvren::imglib::YImage;
namespace dt = halvren::datatypes;

namespace {

void printTime(const char* stage, const QElapsedTimer& timer) {
    std::cout << stage << timer.elapsed() << std::endl;
}

}  // namespace

void computeImageStatistics(ImageStatistics& statistics, const YImage& image, const YImage& mask) {
    // The image's pair is named before the mask's, as the dispatch would.
    stats::requireElementType(image);
    stats::requireElementType(mask);
    stats::requireReadable(image, "Statistics: the image");
    stats::requireReadable(mask, "Statistics: the mask");
    if (mask.size() < image.size())
        throw halvren::YBadParameterException("Statistics: the mask has " + std::to_string(mask.size()) +
                                              " pixels, fewer than the " + std::to_string(image.size()) +
                                              " of the image");

    std::int64_t saturation = 0;
    if (image.type() == dt::INT || image.type() == dt::UINT) {
        if (const auto s = image.optionalData().saturation_value()) saturation = *s;
    }

    QElapsedTimer timer;
    timer.start();
    using Dispatch = dt::BinaryDispatcher<stats::ComputeStatistics, const YImage, const YImage, void,
                                          dt::AllElementTypes, dt::AllElementTypes>;
    Dispatch::Go(image, mask, stats::ComputeStatistics{&statistics, saturation});
    printTime("TIME FOR COMPUTING STATISTICS: ", timer);

    timer.restart();
    statistics.histogram.compute(image, mask, statistics.mean);
    printTime("TIME FOR COMPUTING HISTOGRAM: ", timer);

    timer.restart();
    const halvren::imglib::YContrast contrast(6.0, 10000);
    contrast(statistics.foreground, statistics.background, image, &mask);
    printTime("TIME FOR COMPUTING CONTRAST: ", timer);
}

}  // namespace ostrel
