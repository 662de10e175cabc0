/*
 * Maps a region shape to the ordered list of its result numbers. Each entry holds a pointer to a
 * member of RoiStatistics instead of a value, so the list is built without a result and can be
 * applied to any. The order of the list is independent of the column and row stored in each entry.
 */
#include "roi/RoiResultFields.h"

namespace ostrel {

std::vector<RoiResultField> roiResultFields(StatisticsData::Selection shape) {
    using R = RoiStatistics;
    auto field = [](const char* name, double R::*value, unsigned column, unsigned row) {
        return RoiResultField{name, name, value, column, row};
    };
    // The two null pointers stand for no error and no second value; they are spelled out only to
    // reach precision and count.
    auto area = [](unsigned column, unsigned row) {
        return RoiResultField{"Area", "Area", &R::area, column, row, nullptr, nullptr, 4, true};
    };
    switch (shape) {
        case StatisticsData::Line:
        case StatisticsData::Box:
        case StatisticsData::CentredCircle:
            // Line puts its length in the cell where the other two shapes have their area.
            return {field("Integral", &R::integral, 0, 0),
                    field("Mean", &R::mean, 0, 1),
                    field("Sigma", &R::sigma, 0, 2),
                    shape == StatisticsData::Line ? field("Length", &R::length, 1, 0) : area(1, 0),
                    field("Min", &R::min, 1, 1),
                    field("Max", &R::max, 1, 2)};
        case StatisticsData::Circle:
            return {RoiResultField{"Intensity", "Intensity", &R::netIntensity, 0, 0, &R::netIntensityError},
                    field("Integral", &R::integral, 0, 1),
                    RoiResultField{"BG", "Background", &R::backgroundMean, 1, 1},
                    field("Mean", &R::mean, 0, 2),
                    field("Sigma", &R::sigma, 1, 2),
                    area(0, 3),
                    field("Min", &R::min, 0, 4),
                    field("Max", &R::max, 1, 4),
                    RoiResultField{"Centroid", "Centroid", &R::centroidX, 0, 5, nullptr, &R::centroidY, 5}};
        default:
            return {};
    }
}

}  // namespace ostrel
