#pragma once
// The radial profile of the annulus around the powder (beam) centre: the
// steps that do not depend on the pixel types, shared by the 144 instances
// of ComputeCentredCircleStatistics::fire (RoiCentredCircle_impl.h).

#include <cstdint>

#include "roi/RoiComputer.h"

namespace halvren::imglib {
class YImage;
}

namespace ostrel::roi {

// Longest profile the radial family builds (outer - inner radius + 1 points,
// 24 bytes each): a larger shape is refused with YBadParameterException.
inline constexpr std::int64_t MAX_RADIAL_PROFILE_POINTS = std::int64_t(1) << 20;

// The shape as read once at the start of a computation.
struct RadialShape {
    std::int64_t innerRadius = 0;
    std::int64_t outerRadius = 0;
    double cx = 0;
    double cy = 0;
    // The centre is finite and its floor and truncation fit an int: only
    // then is anything scanned, and the centre point read at (centreX, centreY).
    bool scanned = false;
    int centreX = 0;
    int centreY = 0;
};

// Sums over the counted pixels.
struct RadialSums {
    double weight = 0;
    double integral = 0;
    double squares = 0;
    double min = 0;
    double max = 0;
    bool counted = false;
};

// Reads the shape. False for an undefined shape (a negative radius), whose
// result is the empty record. Otherwise sets the area, the profile points
// with their axis values and both labels (from the image's metadata).
// YBadParameterException for a profile longer than MAX_RADIAL_PROFILE_POINTS.
bool radialBegin(const StatisticsData& data, const halvren::imglib::YImage& image, RadialShape& shape,
                 RoiStatistics& result);

// Mean and deviation from the sums, and the profile's section-weighted means.
void radialFinish(const RadialSums& sums, RoiStatistics& result);

}  // namespace ostrel::roi
