// Timing of the viewer's peak finder on a whole frame, for
// viewer_box_vs_numpy.py.
//
// Usage: timing_viewer_peaks FRAME WIDTH HEIGHT REPEATS
//   FRAME: raw UINT 32 pixels, row-major; the mask is the detector's gap mask
//   (YDetector), made from the frame's size.
// Prints "<best ms> <number of peaks>" and then "x y value" of each peak.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include <yimage/YDetector.h>
#include <yimage/YImage.h>
#include "BenchFrame.h"

#include "peaks/ImagePeaks.h"

using halvren::imglib::YImage;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: timing_viewer_peaks FRAME WIDTH HEIGHT REPEATS\n";
        return 2;
    }
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), repeats = std::atoi(argv[4]);
    YImage image(w, h, halvren::datatypes::UINT, 4);
    if (!bench::readFrame(argv[1], image)) return 1;
    const YImage mask = halvren::imglib::YDetector::mask(image);
    ostrel::ImagePeaks peaks;
    double bestMs = 1e300;
    for (int k = 0; k < repeats; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        peaks.setImage(image, mask);
        const auto t1 = std::chrono::steady_clock::now();
        bestMs = std::min(bestMs, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::printf("%.3f %d\n", bestMs, peaks.numberOfPeaks());
    for (int i = 0; i < peaks.numberOfPeaks(); ++i)
        std::printf("%d %d %.17g\n", peaks[i].x, peaks[i].y, peaks[i].value);
    return 0;
}
