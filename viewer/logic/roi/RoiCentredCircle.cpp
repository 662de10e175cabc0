// The radial profile around the powder centre: the untyped steps and the
// dispatch over the image and mask element types.
#include <climits>
#include <cmath>
#include <string>

#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

#include "roi/RoiCentredCircle_p.h"
#include "roi/RoiFamilies_p.h"

namespace ostrel {

namespace roi {

namespace {

constexpr double PI = 3.141592653589793;
// The double nearest to 180 / pi.
constexpr double DEGREES_PER_RADIAN = 57.29577951308232;

bool fitsInt(double v) { return v >= double(INT_MIN) && v <= double(INT_MAX); }

// The angle axis needs a positive detector distance and square pixels
// (single-precision sizes compared exactly); distance and pixel size share
// one length unit.
bool angleAxis(const YImage::OptionalData& metadata, float& distance, float& pixelSize) {
    const auto d = metadata.detector_distance();
    if (!d || !(*d > 0.0f)) return false;
    const auto px = metadata.x_pixel_size();
    if (!px) return false;
    const auto py = metadata.y_pixel_size();
    if (!py || !(*px == *py)) return false;
    distance = *d;
    pixelSize = *py;
    return true;
}

}  // namespace

bool radialBegin(const StatisticsData& data, const YImage& image, RadialShape& shape, RoiStatistics& result) {
    shape.innerRadius = data.innerRadius;
    shape.outerRadius = data.outerRadius;
    shape.cx = data.powderX;
    shape.cy = data.powderY;
    const std::int64_t r0 = shape.innerRadius;
    const std::int64_t r1 = shape.outerRadius;
    if (r0 < 0 || r1 < 0) return false;

    // The area of the outer disc (not of the annulus).
    result.area = double(r1 * r1) * PI;

    if (r1 >= r0) {
        const std::int64_t points = r1 - r0 + 1;
        if (points > MAX_RADIAL_PROFILE_POINTS)
            throw halvren::YBadParameterException(
                "Radial profile from radius " + std::to_string(r0) + " to " + std::to_string(r1) + " needs " +
                std::to_string(points) + " points, more than the limit of " +
                std::to_string(MAX_RADIAL_PROFILE_POINTS));
        result.plot1.assign(std::size_t(points), RoiPlotPoint{0.0, 0.0, 0.0});
    }

    // Axis: the scattering angle in degrees when the metadata allow it, else the radius.
    const YImage::OptionalData metadata(image.optionalData());
    float distance = 0, pixelSize = 0;
    if (angleAxis(metadata, distance, pixelSize)) {
        for (std::size_t k = 0; k < result.plot1.size(); ++k) {
            const float r = float(r0 + std::int64_t(k));
            const float p = r * pixelSize;
            const long double angle =
                std::atan(static_cast<long double>(p) / static_cast<long double>(distance)) *
                static_cast<long double>(DEGREES_PER_RADIAN);
            result.plot1[k][0] = double(angle);
        }
        result.plot1Labels = {"\xCE\xB8/\xC2\xB0", "Circle Mean"};  // theta/degree, UTF-8
    } else {
        for (std::size_t k = 0; k < result.plot1.size(); ++k)
            result.plot1[k][0] = double(r0 + std::int64_t(k));
        result.plot1Labels = {"Radius/Pixels", "Circle Mean"};
    }

    shape.scanned = std::isfinite(shape.cx) && std::isfinite(shape.cy) && fitsInt(std::floor(shape.cx)) &&
                    fitsInt(std::floor(shape.cy)) && fitsInt(std::trunc(shape.cx)) &&
                    fitsInt(std::trunc(shape.cy));
    if (shape.scanned) {
        shape.centreX = int(std::trunc(shape.cx));
        shape.centreY = int(std::trunc(shape.cy));
    }
    return true;
}

void radialFinish(const RadialSums& sums, RoiStatistics& result) {
    result.integral = sums.integral;
    if (sums.weight != 0) {
        const double mean = sums.integral / sums.weight;
        const double variance = sums.squares / sums.weight - mean * mean;
        result.mean = mean;
        // Rounding may leave a flat annulus a little below 0; NaN stays NaN.
        result.sigma = std::sqrt(variance < 0 ? 0.0 : variance);
    }
    if (sums.counted) {
        result.min = sums.min;
        result.max = sums.max;
    }
    for (RoiPlotPoint& point : result.plot1) {
        if (point[2] != 0) {
            point[1] /= point[2];
            point[2] = 0;
        }
    }
}

}  // namespace roi

RoiStatistics computeCentredCircle(const RoiComputer& computer, const YImage& image, const YImage& mask) {
    using halvren::datatypes::AllElementTypes;
    using Dispatch =
        halvren::datatypes::BinaryDispatcher<ComputeCentredCircleStatistics, const YImage, const YImage,
                                             RoiStatistics, AllElementTypes, AllElementTypes>;
    return Dispatch::Go(image, mask, ComputeCentredCircleStatistics{computer});
}

}  // namespace ostrel
