// Times YImage::createMask and lowCut on a 4150 x 4371 frame; prints
// "<name> <best ms>" per case, for bench/yimage_ops_vs_numpy.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <yimage/YImage.h>

using halvren::imglib::YImage;

namespace {
template <class F>
double best(int repeats, F&& f) {
    double b = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        b = std::min(b, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return b;
}
}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 10;
    // The same pixels as the script: uniform integers below 70000.
    YImage u32(4150, 4371, 0u);
    std::mt19937 rng(7);
    auto* p = reinterpret_cast<unsigned*>(u32.data());
    for (std::uint64_t i = 0; i < u32.size(); ++i) p[i] = rng() % 70000;
    const YImage f32 = u32.asType<float>();

    volatile std::uint64_t sink = 0;
    std::printf("createMask_uint32 %.3f\n", best(repeats, [&] {
                    const YImage m = u32.createMask(1000.0, 60000.0, false);
                    sink = sink + m.size();
                }));
    std::printf("createMask_float32 %.3f\n", best(repeats, [&] {
                    const YImage m = f32.createMask(1000.0, 60000.0, false);
                    sink = sink + m.size();
                }));
    // lowCut works in place: each repeat cuts a fresh private copy, made
    // outside the timed part.
    auto cut = [&](const YImage& src, auto value) {
        double b = 1e30;
        for (int r = 0; r < repeats; ++r) {
            YImage img(src, src.type(), src.dataSize());  // same type: shares the buffer
            img.data();                                   // private copy, untimed
            const auto t0 = std::chrono::steady_clock::now();
            img.lowCut(value);
            const auto t1 = std::chrono::steady_clock::now();
            b = std::min(b, std::chrono::duration<double, std::milli>(t1 - t0).count());
            sink = sink + img.size();
        }
        return b;
    };
    std::printf("lowCut_uint32_int %.3f\n", cut(u32, 35000));
    std::printf("lowCut_uint32_double %.3f\n", cut(u32, 35000.5));
    std::printf("lowCut_float32_double %.3f\n", cut(f32, 35000.5));
    return 0;
}
