// Timing of the viewer's line profile with its spot search, for
// viewer_line_vs_numpy.py: a UINT32 frame with the detector's gap mask, one
// line through the region-statistics driver.
//
// Usage: timing_viewer_line FRAME WIDTH HEIGHT X1 Y1 X2 Y2 REPEATS MASK_OUT
//   FRAME: raw uint32 pixels, row-major. The gap mask (UINT32) is written to
//   MASK_OUT for the peer.
// Prints "<best ms> <integral> <mean> <sigma> <runs>" and then one line per
// spot "x y".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include <yimage/YDetector.h>
#include <yimage/YImage.h>
#include "BenchFrame.h"

#include "roi/RoiComputer.h"

using halvren::imglib::YDetector;
using halvren::imglib::YImage;

int main(int argc, char** argv) {
    if (argc != 10) {
        std::cerr << "usage: timing_viewer_line FRAME WIDTH HEIGHT X1 Y1 X2 Y2 REPEATS MASK_OUT\n";
        return 2;
    }
    const int w = std::atoi(argv[2]);
    const int h = std::atoi(argv[3]);
    YImage image(w, h, std::uint32_t(0));
    if (!bench::readFrame(argv[1], image)) return 1;
    const YImage mask = YDetector::mask(image);
    bench::writeFrame(mask, argv[9]);

    ostrel::StatisticsData shape;
    shape.defined = true;
    shape.selection = ostrel::StatisticsData::Line;
    shape.beginX = std::atoi(argv[4]);
    shape.beginY = std::atoi(argv[5]);
    shape.endX = std::atoi(argv[6]);
    shape.endY = std::atoi(argv[7]);
    ostrel::RoiComputer computer;
    computer.setStatisticsData(shape);
    computer.setImage(image);
    computer.setMask(mask);

    const int repeats = std::max(1, std::atoi(argv[8]));
    double bestMs = 1e300;
    ostrel::RoiStatistics result;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        result = computer.compute();
        const auto t1 = std::chrono::steady_clock::now();
        bestMs = std::min(bestMs, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::printf("%.3f %.17g %.17g %.17g %zu\n", bestMs, result.integral, result.mean, result.sigma,
                result.plot1.size() / 2);
    for (const auto& spot : result.lineSpots) std::printf("%d %d\n", spot[0], spot[1]);
    return 0;
}
