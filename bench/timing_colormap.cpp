// Times YColorMap::rgb and YContrast on a 4150 x 4371 UINT 32 frame with a
// UINT 32 mask; prints "<name> <best ms>" per case, for colormap_vs_numpy.py.
//
//   timing_colormap REPEATS [FRAME.raw MASK.raw]   (raw little-endian uint32)
// Without files it makes a frame of its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include <yimage/YColorMap.h>
#include <yimage/YContrast.h>

using namespace halvren::imglib;
using halvren::datatypes::UINT;

namespace {

constexpr int W = 4150, H = 4371;

// Expects an image of 4-byte pixels, as both callers pass; false for a missing or short file.
bool load(YImage& img, const char* path) {
    std::ifstream in(path, std::ios::binary);
    return bool(in.read(img.data(), std::streamsize(img.size() * 4)));
}

// Objects local to f are destroyed before it returns, so the cost of releasing an output image is
// included.
template <class F>
double best(int repeats, F&& f) {
    double ms = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        ms = std::min(ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 10;
    YImage frame(W, H, UINT, 4), mask(W, H, UINT, 4);
    // Both files are needed; with fewer arguments the frame and mask are generated.
    if (argc > 3) {
        if (!load(frame, argv[2]) || !load(mask, argv[3])) return 1;
    } else {
        std::mt19937 rng(7);
        std::poisson_distribution<unsigned> counts(50);
        auto* p = reinterpret_cast<unsigned*>(frame.data());
        auto* m = reinterpret_cast<unsigned*>(mask.data());
        for (std::uint64_t i = 0; i < frame.size(); ++i) {
            p[i] = counts(rng);
            // i % W is the column and i / W the row: the first 10 of every 1030 columns and the
            // first 37 of every 514 rows are flagged. In row 40, column 1035 gives 1035 % 1030 = 5
            // and is masked, while column 10 is not.
            m[i] = (i % W) % 1030 < 10 || (i / W) % 514 < 37 ? 1 : 0;
        }
    }

    const YColorTable& table = YColorTable::hdr();
    // Collects one value from each output, and the exit code depends on it, so the compiler cannot
    // discard the mapping calls.
    std::uint64_t sink = 0;
    const double mapMasked = best(repeats, [&] {
        const YImage out = YColorMap::rgb(frame, 100, 0, 1e6, table, "RGBA", &mask, nullptr, 0, true, false);
        // Reads one whole RGBA pixel, 4 bytes, as an unsigned.
        sink += reinterpret_cast<const unsigned*>(out.data())[12345];
    });
    const double mapPlain = best(repeats, [&] {
        const YImage out = YColorMap::rgb(frame, 100, 0, 1e6, table, "RGBA", nullptr);
        sink += reinterpret_cast<const unsigned*>(out.data())[12345];
    });
    double fg = 0, bg = 0;
    // The YContrast object is built anew in each repetition, so its construction is timed too.
    // Both cases write to the same fg and bg, so the levels printed below come from the last
    // 100000 run, or stay 0 when repeats is 0.
    const double contrast10k = best(repeats, [&] { YContrast(6, 10000)(fg, bg, frame, &mask); });
    const double contrast100k = best(repeats, [&] { YContrast(6, 100000)(fg, bg, frame, &mask); });
    std::printf("rgb_uint32_mask %.3f\n", mapMasked);
    std::printf("rgb_uint32_nomask %.3f\n", mapPlain);
    std::printf("contrast_10000 %.3f\n", contrast10k);
    std::printf("contrast_100000 %.3f\n", contrast100k);
    std::printf("levels %.6g %.6g\n", fg, bg);
    // Code 3 reports no error; it only makes sink count. A failed load returns 1.
    return sink == 42 ? 3 : 0;
}
