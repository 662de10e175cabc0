// Times YBasicImage::asType on a 4150 x 4371 frame; prints "<name> <best ms>"
// per conversion, for bench/astype_vs_numpy.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include <halvren/YBasicImage.h>

using namespace halvren::datatypes;
using halvren::image::YHeapImage;

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 10;
    YHeapImage base(4150, 4371, std::allocator<char>(), UINT, 32);
    std::mt19937 rng(7);
    auto* p = reinterpret_cast<unsigned*>(base.data());
    // Values run to 69999, past the UINT 16 maximum of 65535, so about 6% of the pixels (4464 of
    // 70000) do not fit the target of int32_to_uint16.
    for (std::uint64_t i = 0; i < base.size(); ++i) p[i] = rng() % 70000;
    // Converted ahead of the cases, so the INT 32 source costs nothing in the timings.
    const YHeapImage i32 = base.asType(INT, 32);

    // Holds a pointer to its source, so base and i32 must outlive the table.
    struct Case {
        const char* name;
        const YHeapImage* src;
        Type to;
        unsigned bits;
    };
    const Case cases[] = {{"uint32_to_float32", &base, FLOAT, 32},
                          {"uint32_to_float64", &base, FLOAT, 64},
                          {"int32_to_uint16", &i32, UINT, 16}};
    for (const Case& c : cases) {
        double best = 1e30;
        for (int r = 0; r < repeats; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            // Allocating dst is timed, but its release is not: it lives until the end of the loop
            // body, after t1.
            YHeapImage dst = c.src->asType(c.to, c.bits);
            const auto t1 = std::chrono::steady_clock::now();
            if (!dst.cdata()) return 1;
            best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        std::printf("%s %.3f\n", c.name, best);
    }
    return 0;
}
