#pragma once
// Statistics of a view's region of interest: RoiComputer turns the shape
// record, an image and its pixel mask into one RoiStatistics value, through
// the family of the shape (line, box, circle, centred circle).

#include <array>
#include <string>
#include <vector>

#include "records/ViewData.h"

namespace halvren::imglib {
class YImage;
}

namespace ostrel {

// A plot point: position on the x axis, value, and a masked marker (non-zero
// when the point carries no valid value).
using RoiPlotPoint = std::array<double, 3>;
// A spot position {x, y} in pixels.
using RoiSpot = std::array<int, 2>;

struct RoiStatistics {
    double integral = 0;
    double mean = 0;
    double sigma = 0;
    double length = 0;
    double area = 0;
    double backgroundMean = 0;
    double backgroundSigma = 0;
    double netIntensity = 0;
    double netIntensityError = 0;
    double centroidX = 0;
    double centroidY = 0;
    double min = 0;
    double max = 0;
    std::vector<RoiPlotPoint> plot1;
    std::vector<std::string> plot1Labels = std::vector<std::string>(2);  // UTF-8: x axis, value axis
    std::vector<RoiPlotPoint> plot2;
    std::vector<std::string> plot2Labels = std::vector<std::string>(2);
    std::vector<double> lineSpotsDistance;
    std::vector<RoiSpot> lineSpots;
    std::vector<std::string> lineSpotsString;  // UTF-8, one per pair of consecutive spots
};

class RoiComputer {
public:
    RoiComputer() = default;

    void setStatisticsData(const StatisticsData& data) { _statisticsData = data; }
    // Only the addresses are kept: both images must outlive compute().
    void setImage(const halvren::imglib::YImage& image) { _image = &image; }
    void setMask(const halvren::imglib::YImage& mask) { _mask = &mask; }

    const StatisticsData& statisticsData() const { return _statisticsData; }

    // The statistics of the current shape; the default record without image,
    // mask or a defined shape. YNotImplementedException for a pixel type
    // outside the twelve element types.
    RoiStatistics compute() const;

private:
    StatisticsData _statisticsData;
    const halvren::imglib::YImage* _image = nullptr;
    const halvren::imglib::YImage* _mask = nullptr;
};

}  // namespace ostrel
