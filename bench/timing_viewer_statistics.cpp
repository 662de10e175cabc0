// Timing of the viewer's whole-image statistics and integrated histogram over
// a whole frame, for viewer_statistics_vs_numpy.py.
//
// Usage: timing_viewer_statistics FRAME TYPE WIDTH HEIGHT REPEATS MASK_OUT FIRST_EDGE BIN_WIDTH BINS
//   FRAME: raw pixels, row-major, TYPE u32 or f32. The gap mask of the
//   detector is made from the frame's size (YDetector) and written to
//   MASK_OUT (raw UINT 32).
// Prints "<statistics pass ms> <histogram ms> <all ms> <first histogram ms>
// min max mean sigma sum" (the first histogram is the process's first
// computation, on fresh memory; the others are the best of REPEATS, in which
// the blocks of earlier computations of the frame's size come back)
// and then the histogram's cumulative counts at the BINS + 1 edges
// FIRST_EDGE + k x BIN_WIDTH.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <halvren/YDispatch.h>
#include <yimage/YDetector.h>
#include <yimage/YImage.h>
#include "BenchFrame.h"

#include "statistics/ImageStatistics.h"
#include "statistics/ImageStatistics_p.h"
#include "statistics/IntegratedHistogram.h"

using halvren::imglib::YImage;
namespace dt = halvren::datatypes;

using bench::bestOf;

int main(int argc, char** argv) {
    if (argc != 10) {
        std::cerr << "usage: timing_viewer_statistics FRAME u32|f32 WIDTH HEIGHT REPEATS MASK_OUT FIRST_EDGE "
                     "BIN_WIDTH BINS\n";
        return 2;
    }
    const bool isFloat = std::strcmp(argv[2], "f32") == 0;
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]), repeats = std::atoi(argv[5]);
    YImage image(w, h, isFloat ? dt::FLOAT : dt::UINT, 4);
    if (!bench::readFrame(argv[1], image)) return 1;
    const YImage mask = halvren::imglib::YDetector::mask(image);
    bench::writeFrame(mask, argv[6]);

    ostrel::ImageStatistics s;
    // The statistics pass alone (without histogram and display levels).
    const double passMs = bestOf(repeats, [&] {
        using Dispatch = dt::BinaryDispatcher<ostrel::stats::ComputeStatistics, const YImage, const YImage,
                                              void, dt::AllElementTypes, dt::AllElementTypes>;
        Dispatch::Go(image, mask, ostrel::stats::ComputeStatistics{&s, 0});
    });
    ostrel::IntegratedHistogram fresh;
    const double firstMs = bestOf(1, [&] { fresh.compute(image, mask, s.mean); });
    const double histogramMs = bestOf(repeats, [&] { s.histogram.compute(image, mask, s.mean); });
    // The whole step as the loader runs it, its timing lines kept out of the answer.
    std::ostringstream discard;
    std::streambuf* const saved = std::cout.rdbuf(discard.rdbuf());
    const double allMs = bestOf(repeats, [&] { ostrel::computeImageStatistics(s, image, mask); });
    std::cout.rdbuf(saved);

    std::printf("%.3f %.3f %.3f %.3f %.17g %.17g %.17g %.17g %.17g", passMs, histogramMs, allMs, firstMs,
                s.min, s.max, s.mean, s.sigma, s.sum);
    const double first = std::atof(argv[7]), width = std::atof(argv[8]);
    const int bins = std::atoi(argv[9]);
    for (int k = 0; k <= bins; ++k) std::printf(" %d", s.histogram.value(first + k * width));
    std::printf("\n");
    return 0;
}
