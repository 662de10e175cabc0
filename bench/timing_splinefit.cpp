// Timing of the spline background fit on a 4150 x 4371 frame (a Brenk
// detector of 4 x 8 modules, listed as 64 half-modules) with the module layout
// and the gap mask of its size (YDetector).
//
// Usage: timing_splinefit [REPEATS [nGridX nOrderX nGridY nOrderY border]]
// Without parameters it times the default set (16 x 16 coefficients, cubic in
// both directions, a border of 3 pixels) and a few others. Prints one line
// per set: the parameters, the best time in ms and the fitted value at the
// centre of the first module.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <yimage/YDetector.h>
#include <yimage/YImage.h>

using namespace halvren::imglib;

namespace {

constexpr int WIDTH = 4150, HEIGHT = 4371;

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

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<std::array<int, 5>> sets = {
        {16, 4, 16, 4, 3}, {8, 4, 8, 4, 3}, {32, 4, 32, 4, 3}, {64, 4, 64, 4, 3}, {16, 2, 16, 2, 3}};
    if (argc > 6)
        sets = {{std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                 std::atoi(argv[6])}};

    // Photon counts on a smooth background, with a few hot pixels above 1e7.
    YImage img(WIDTH, HEIGHT, halvren::datatypes::Type::UINT, 4);
    auto* px = reinterpret_cast<unsigned*>(img.data());
    std::mt19937 gen(1);
    std::poisson_distribution<unsigned> noise(20);
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
            px[std::size_t(y) * WIDTH + x] =
                unsigned(50 + 30 * std::sin(x * 0.001) * std::cos(y * 0.0007)) + noise(gen);
    for (int k = 0; k < 1000; ++k) px[gen() % (std::size_t(WIDTH) * HEIGHT)] = 4000000000u;
    const auto modules = YDetector::modules(WIDTH, HEIGHT);
    img.optionalData().set_modules(modules);
    // The detector's gap mask: 1 between modules.
    const YImage mask = YDetector::mask(img);

    std::printf("frame %d x %d, %zu module rectangles, UINT 32 pixels, UINT 32 gap mask\n", WIDTH, HEIGHT,
                modules.size());
    std::printf("nGridX nOrderX nGridY nOrderY border   best ms   value at (515, 128)\n");
    for (const auto& s : sets) {
        YImage out;
        const double ms = best(repeats, [&] { out = img.splineFit(s[0], s[1], s[2], s[3], s[4], &mask); });
        std::printf("%6d %7d %6d %7d %6d %9.1f   %u\n", s[0], s[1], s[2], s[3], s[4], ms,
                    reinterpret_cast<const unsigned*>(out.cdata())[128 * WIDTH + 515]);
    }
    return 0;
}
