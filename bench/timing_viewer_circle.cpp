// Timing of the viewer's circle statistics (disc, background ring and diameter
// profile) on one UINT32 frame with its detector gap mask, for
// viewer_circle_vs_numpy.py.
//
// Usage: timing_viewer_circle WIDTH HEIGHT FRAME REPEATS CX CY R THETA [MASK_OUT]
//   FRAME: the frame's raw uint32 pixels, row-major. MASK_OUT: where the gap
//   mask (uint32, row-major) is written for the peer.
// Prints "<best ms> integral mean sigma bgMean bgSigma net netError centroidX
// centroidY min max length points".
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
    if (argc < 9) {
        std::cerr << "usage: timing_viewer_circle WIDTH HEIGHT FRAME REPEATS CX CY R THETA [MASK_OUT]\n";
        return 2;
    }
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]), repeats = std::atoi(argv[4]);
    YImage image(w, h, halvren::datatypes::UINT, 4);
    if (!bench::readFrame(argv[3], image)) return 1;
    const YImage mask = YDetector::mask(image);
    if (argc > 9) bench::writeFrame(mask, argv[9]);
    ostrel::StatisticsData shape;
    shape.defined = true;
    shape.selection = ostrel::StatisticsData::Circle;
    shape.circleX = std::atoi(argv[5]);
    shape.circleY = std::atoi(argv[6]);
    shape.radius = std::atoi(argv[7]);
    shape.circleTheta = std::atof(argv[8]);
    ostrel::RoiComputer computer;
    computer.setStatisticsData(shape);
    computer.setImage(image);
    computer.setMask(mask);
    ostrel::RoiStatistics s;
    double bestMs = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        s = computer.compute();
        const auto t1 = std::chrono::steady_clock::now();
        bestMs = std::min(bestMs, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::printf("%.3f %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %zu\n", bestMs,
                s.integral, s.mean, s.sigma, s.backgroundMean, s.backgroundSigma, s.netIntensity,
                s.netIntensityError, s.centroidX, s.centroidY, s.min, s.max, s.length, s.plot1.size());
    return 0;
}
