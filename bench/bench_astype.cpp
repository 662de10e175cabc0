// asType on a full detector frame (4150 x 4371).
#include <benchmark/benchmark.h>

#include <random>

#include <halvren/YBasicImage.h>

using namespace halvren::datatypes;
using halvren::image::YHeapImage;

namespace {
constexpr unsigned W = 4150, H = 4371;

// Pixels are drawn as UINT 32 and only then converted, so every source type starts from the same
// values, 0 to 69999.
YHeapImage frame(Type type, unsigned bits) {
    YHeapImage img(YHeapImage(W, H, std::allocator<char>(), UINT, 32));
    // The fixed seed repeats the same pixels in every run, which keeps timings comparable.
    std::mt19937 rng(7);
    auto* p = reinterpret_cast<unsigned*>(img.data());
    for (std::uint64_t i = 0; i < img.size(); ++i) p[i] = rng() % 70000;
    return img.asType(type, bits);
}

// The source is built once, ahead of the timed loop; each iteration pays for creating and
// destroying dst as well as for converting.
void convert(benchmark::State& state, Type from, unsigned fromBits, Type to, unsigned toBits) {
    const YHeapImage src = frame(from, fromBits);
    for (auto _ : state) {
        YHeapImage dst = src.asType(to, toBits);
        benchmark::DoNotOptimize(dst.cdata());
    }
    // Bytes written are added to the source's bytes: a FLOAT 64 result adds 64 / 8 = 8 per pixel,
    // a UINT 16 one adds 2.
    state.SetBytesProcessed(state.iterations() * (src.usedBytes() + src.size() * toBits / 8));
}
}  // namespace

BENCHMARK_CAPTURE(convert, uint32_to_float32, UINT, 32, FLOAT, 32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, uint32_to_float64, UINT, 32, FLOAT, 64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, int32_to_uint16, INT, 32, UINT, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, float32_to_int32, FLOAT, 32, INT, 32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, uint16_to_uint32, UINT, 16, UINT, 32)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
