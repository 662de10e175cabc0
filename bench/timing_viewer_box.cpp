// Timing of the viewer's box statistics over a whole frame, for
// viewer_box_vs_numpy.py.
//
// Usage: timing_viewer_box FRAME WIDTH HEIGHT REPEATS MASK_OUT
//   FRAME: raw UINT 32 pixels, row-major. The gap mask of the detector is made
//   from the frame's size (YDetector) and written to MASK_OUT (raw UINT 32).
// Prints "<best ms> integral mean sigma min max sum(X projection) sum(Y projection)
// open columns open rows".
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

using halvren::imglib::YImage;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: timing_viewer_box FRAME WIDTH HEIGHT REPEATS MASK_OUT\n";
        return 2;
    }
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), repeats = std::atoi(argv[4]);
    YImage image(w, h, halvren::datatypes::UINT, 4);
    if (!bench::readFrame(argv[1], image)) return 1;
    const YImage mask = halvren::imglib::YDetector::mask(image);
    bench::writeFrame(mask, argv[5]);

    ostrel::StatisticsData shape;
    shape.defined = true;
    shape.selection = ostrel::StatisticsData::Box;
    shape.endX = w;
    shape.endY = h;
    ostrel::RoiComputer computer;
    computer.setImage(image);
    computer.setMask(mask);
    computer.setStatisticsData(shape);

    ostrel::RoiStatistics r;
    double bestMs = 1e300;
    for (int k = 0; k < repeats; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        r = computer.compute();
        const auto t1 = std::chrono::steady_clock::now();
        bestMs = std::min(bestMs, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    double sx = 0, sy = 0;
    long openColumns = 0, openRows = 0;
    for (const auto& p : r.plot1) sx += p[1], openColumns += p[2] == 0;
    for (const auto& p : r.plot2) sy += p[1], openRows += p[2] == 0;
    std::printf("%.3f %.17g %.17g %.17g %.17g %.17g %.17g %.17g %ld %ld\n", bestMs, r.integral, r.mean,
                r.sigma, r.min, r.max, sx, sy, openColumns, openRows);
    return 0;
}
