// Timing of the viewer's radial profile on one frame, for viewer_radial_vs_numpy.py.
//
// Usage: timing_viewer_radial FRAME WIDTH HEIGHT CX CY INNER OUTER REPEATS [PROFILE]
//   FRAME: raw UINT 32 pixels, row-major; the mask is the detector's gap mask
//   (YDetector::mask, UINT 32) of the frame's size.
// Prints "<best ms> <integral> <mean> <sigma> <min> <max>"; the profile values
// (one double per radius) go to PROFILE.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <vector>

#include <yimage/YDetector.h>
#include <yimage/YImage.h>
#include "BenchFrame.h"

#include "roi/RoiComputer.h"

using halvren::imglib::YDetector;
using halvren::imglib::YImage;

int main(int argc, char** argv) {
    if (argc < 9) {
        std::cerr << "usage: timing_viewer_radial FRAME WIDTH HEIGHT CX CY INNER OUTER REPEATS [PROFILE]\n";
        return 2;
    }
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    YImage image(width, height, 0u);
    {
        if (!bench::readFrame(argv[1], image)) return 1;
    }
    const YImage mask = YDetector::mask(image);

    ostrel::StatisticsData shape;
    shape.defined = true;
    shape.selection = ostrel::StatisticsData::CentredCircle;
    shape.powderX = std::atof(argv[4]);
    shape.powderY = std::atof(argv[5]);
    shape.innerRadius = std::atoi(argv[6]);
    shape.outerRadius = std::atoi(argv[7]);
    const int repeats = std::max(1, std::atoi(argv[8]));

    ostrel::RoiComputer computer;
    computer.setStatisticsData(shape);
    computer.setImage(image);
    computer.setMask(mask);

    ostrel::RoiStatistics result;
    double bestMs = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        result = computer.compute();
        const auto t1 = std::chrono::steady_clock::now();
        bestMs = std::min(bestMs, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::printf("%.3f %.17g %.17g %.17g %.17g %.17g\n", bestMs, result.integral, result.mean, result.sigma,
                result.min, result.max);
    if (argc > 9) {
        std::vector<double> profile;
        for (const ostrel::RoiPlotPoint& p : result.plot1) profile.push_back(p[1]);
        std::ofstream(argv[9], std::ios::binary)
            .write(reinterpret_cast<const char*>(profile.data()),
                   std::streamsize(profile.size() * sizeof(double)));
    }
    return 0;
}
