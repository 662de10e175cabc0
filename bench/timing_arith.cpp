// Times image arithmetic on 4150 x 4371 frames; prints "<name> <best ms>" per
// case, and the memcpy of each result's bytes into a new buffer (as the
// operators write theirs) and into mapped memory, for bench/arith_vs_numpy.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <halvren/YBasicImage.h>

using namespace halvren::datatypes;
using halvren::image::YHeapImage;

namespace {

// Best time of f(); what f returns is released after the clock stops, as the
// numpy side drops its result outside the timed region.
template <class F>
double best(int repeats, F&& f) {
    double ms = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        [[maybe_unused]] auto result = f();
        const auto t1 = std::chrono::steady_clock::now();
        ms = std::min(ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return ms;
}

// memcpy of the result's bytes into a new image of its shape and type, whose
// buffer is allocated as the operators allocate theirs.
double copyMs(int repeats, const YHeapImage& result) {
    return best(repeats, [&] {
        YHeapImage dst(result.shape(), std::allocator<char>(), result.type(), result.typeBits());
        std::memcpy(dst.data(), result.cdata(), result.usedBytes());
        return dst;
    });
}

// memcpy of n bytes into a buffer whose pages are already mapped.
double warmCopyMs(int repeats, const char* src, std::size_t n) {
    std::vector<char> dst(n, 1);
    return best(repeats, [&] {
        std::memcpy(dst.data(), src, n);
        return dst[n - 1];
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 10;
    const unsigned w = 4150, h = 4371;
    std::mt19937 rng(7);
    YHeapImage a(w, h, std::allocator<char>(), UINT, 32), b(w, h, std::allocator<char>(), UINT, 32);
    auto* pa = reinterpret_cast<unsigned*>(a.data());
    auto* pb = reinterpret_cast<unsigned*>(b.data());
    for (std::uint64_t i = 0; i < a.size(); ++i) {
        pa[i] = rng() % 70000;
        pb[i] = rng() % 100;  // about 1% zero divisors
    }
    const YHeapImage f = a.asType(FLOAT, 32);

    auto report = [&](const char* name, double ms, const YHeapImage& result) {
        std::printf("%s %.3f\n", name, ms);
        std::printf("%s_memcpy %.3f\n", name, copyMs(repeats, result));
        std::printf("%s_memcpy_warm %.3f\n", name, warmCopyMs(repeats, result.cdata(), result.usedBytes()));
    };
    report("uint32_add_uint32", best(repeats, [&] { return a + b; }), a + b);
    report("float32_mul_scalar", best(repeats, [&] { return f * 1.5f; }), f * 1.5f);
    report("uint32_div_uint32", best(repeats, [&] { return a / b; }), a / b);
    // With scalars of the image's type, of a higher rank, and of a lower one.
    report("uint32_add_scalar", best(repeats, [&] { return a + 7u; }), a + 7u);
    report("uint32_div_scalar", best(repeats, [&] { return a / 7u; }), a / 7u);
    report("uint32_mul_double", best(repeats, [&] { return a * 0.5; }), a * 0.5);
    report("float32_add_int", best(repeats, [&] { return f + 3; }), f + 3);
    return 0;
}
