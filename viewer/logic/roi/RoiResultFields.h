#pragma once
// The numbers of a region's result, per shape, in their order: the one list
// of them, which the region panel shows (each at its place, under its name)
// and the region report writes (a "# <name> <value>" line each).

#include <vector>

#include "records/ViewData.h"
#include "roi/RoiComputer.h"

namespace ostrel {

struct RoiResultField {
    // The panel's name and the report's.
    const char* name;
    const char* reportName;
    double RoiStatistics::*value;
    // Its place in the panel.
    unsigned column;
    unsigned row;
    // Its uncertainty, shown "<value> ± <error>", or the second value of a
    // pair, shown "(<value> <second>)"; null when there is none.
    double RoiStatistics::*error = nullptr;
    double RoiStatistics::*second = nullptr;
    // Significant digits in the panel.
    int precision = 4;
    // A count of pixels (an area): the panel writes a whole one in full.
    bool count = false;
};

// The fields of the result of shape; none for a shape without numbers.
std::vector<RoiResultField> roiResultFields(StatisticsData::Selection shape);

}  // namespace ostrel
