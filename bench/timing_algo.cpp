// Timing of the pixel algorithms of YImage on one frame, for algo_vs_numpy.py.
//
// Usage: timing_algo OP TYPE WIDTH HEIGHT FRAME REPEATS [RESULT]
//   OP: median | medianFilterK (a K x K window, K odd) | meanFilter5 | counts
//   TYPE: u8 | u16 | u32 | f32 | f64 (the frame's raw pixels, row-major)
// Prints "<best ms> <result>" (the median, or the three counts); filters write
// their output pixels to RESULT.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <tuple>

#include <halvren/YBasicImage.h>
#include <yimage/YIntervalCount.h>
#include <yimage/YRegionStatistics.h>
#include <yimage/YWindowFilters.h>

using halvren::image::YHeapImage;
using namespace halvren::imglib;

namespace {

// The typed null pointer passes no pixels; it only tells the constructor the pixel type T. The
// buffer is then filled from the file.
template <class T>
YHeapImage load(const char* path, unsigned w, unsigned h) {
    YHeapImage image(static_cast<const T*>(nullptr), w, h);
    std::ifstream in(path, std::ios::binary);
    in.read(image.data(), static_cast<std::streamsize>(image.usedBytes()));
    // A read that gets fewer bytes than asked sets the fail state, so a missing file and a short
    // one both end the program here; surplus bytes in a longer file are ignored.
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        std::exit(1);
    }
    return image;
}

// Takes the minimum, which is least disturbed by other load on the machine. Whatever f assigns is
// inside the timed span, including the release of the image it replaces. With repeats of 0 the
// result stays 1e300.
template <class F>
double best(int repeats, F&& f) {
    double bestMs = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        bestMs = std::min(bestMs, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return bestMs;
}

// T must match the pixel type the image was loaded with, as main ensures by using one type for
// both calls. The return value becomes the exit code.
template <class T>
int run(const std::string& op, const YHeapImage& image, int repeats, const char* resultPath) {
    const YHeapImage noMask(static_cast<const int*>(nullptr));
    if (op == "median") {
        T m{};
        const double ms = best(repeats, [&] { m = regionMedian<T>(image, nullptr, noMask); });
        // 17 significant digits let a double be read back exactly, so the script can compare
        // medians without rounding error.
        std::printf("%.3f %.17g\n", ms, static_cast<double>(m));
        return 0;
    }
    if (op == "counts") {
        std::tuple<int, int, int> c;
        // The interval limits are doubles whatever T is, so the same 1000 and 40000 apply to every
        // pixel type.
        const double ms =
            best(repeats, [&] { c = countInInterval<double>(image, 1000.0, 40000.0, nullptr, nullptr); });
        std::printf("%.3f %d %d %d\n", ms, std::get<0>(c), std::get<1>(c), std::get<2>(c));
        return 0;
    }
    // Starts without pixels and is replaced in each repetition; the image of the last one is what
    // gets written.
    YHeapImage out(static_cast<const T*>(nullptr));
    double ms = 0;
    // "medianFilter" has 12 characters, so K starts at offset 12: "medianFilter5" gives 5. The
    // size test turns the bare name away as an unknown operation. Plain "median" was already
    // handled above by an exact match.
    if (op.rfind("medianFilter", 0) == 0 && op.size() > 12) {
        const int k = std::atoi(op.c_str() + 12);
        ms = best(repeats, [&] { out = filterMedian(image, k, k, nullptr); });
    } else if (op == "meanFilter5") {
        ms = best(repeats, [&] { out = filterMean(image, 5, 5, nullptr); });
    } else {
        std::cerr << "unknown operation " << op << "\n";
        return 1;
    }
    // Writing happens after the timing. Without RESULT the filter is still timed and only its
    // pixels are dropped.
    if (resultPath) {
        std::ofstream o(resultPath, std::ios::binary);
        o.write(out.data(), static_cast<std::streamsize>(out.usedBytes()));
    }
    std::printf("%.3f\n", ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Six arguments plus the program name make 7; an eighth entry is the optional RESULT.
    if (argc < 7) {
        std::cerr << "usage: timing_algo OP TYPE WIDTH HEIGHT FRAME REPEATS [RESULT]\n";
        return 2;
    }
    const std::string op = argv[1], type = argv[2];
    const unsigned w = unsigned(std::atoi(argv[3])), h = unsigned(std::atoi(argv[4]));
    const int repeats = std::atoi(argv[6]);
    const char* result = argc > 7 ? argv[7] : nullptr;
    // The type name is known only at run time, so each branch picks its own instantiation of load
    // and run. Usage and type errors return 2, an unreadable frame or unknown operation 1.
    if (type == "u8") return run<unsigned char>(op, load<unsigned char>(argv[5], w, h), repeats, result);
    if (type == "u16") return run<unsigned short>(op, load<unsigned short>(argv[5], w, h), repeats, result);
    if (type == "u32") return run<unsigned int>(op, load<unsigned int>(argv[5], w, h), repeats, result);
    if (type == "f32") return run<float>(op, load<float>(argv[5], w, h), repeats, result);
    if (type == "f64") return run<double>(op, load<double>(argv[5], w, h), repeats, result);
    std::cerr << "unknown type " << type << "\n";
    return 2;
}
