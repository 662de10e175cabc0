// Times the bitshuffle/LZ4 chunk codec on one frame of 4-byte pixels; prints
// "<name> <best ms> <bytes>" per case, for bench/codec_vs_bitshuffle.py.
//
//   timing_codec <frame.raw> <width> <height> [repeats]
//
// setFilter cases allocate their result like the Python module does; the
// encode/decode cases reuse one destination buffer. The floor of a decode,
// a warm copy of the frame's bytes (from the frame into a block of its size
// whose pages are mapped), is timed in the same run: by one thread
// ("warm_copy") and split over the threads a decode uses
// ("warm_copy_threads", the number of threads in the size column).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <halvren/YBasicImage.h>
#include <halvren/YCompression.h>
#include <halvren/YThreadPool.h>
#include <halvren/YThreads.h>

using halvren::image::YCompression;
using halvren::image::YHeapImage;

namespace {
template <class F>
double best(int repeats, F&& f) {
    double t = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        t = std::min(
            t, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return t;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const unsigned width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const int repeats = argc > 4 ? std::atoi(argv[4]) : 10;
    YHeapImage frame(width, height, std::allocator<char>(), halvren::datatypes::UINT, 32);
    std::ifstream f(argv[1], std::ios::binary);
    if (!f.read(frame.data(), frame.usedBytes())) return 1;
    const std::uint32_t n = static_cast<std::uint32_t>(frame.usedBytes());

    YHeapImage packed = frame;
    packed.setFilter(YCompression::BS4LZ4);
    const std::uint32_t packedBytes = static_cast<std::uint32_t>(packed.usedBytes());

    const double compress = best(repeats, [&] {
        YHeapImage img = frame;
        img.setFilter(YCompression::BS4LZ4);
    });
    const double decompress = best(repeats, [&] {
        YHeapImage img = packed;
        img.setFilter(YCompression::NONE);
    });
    std::vector<char> out(YCompression::compressionBound(YCompression::BS4LZ4, n));
    std::vector<char> raw(n);
    const double encode = best(repeats, [&] {
        std::uint32_t size = static_cast<std::uint32_t>(out.size());
        YCompression::encode(YCompression::BS4LZ4, frame.cdata(), n, out.data(), size);
    });
    const double decode = best(repeats, [&] {
        std::uint32_t size = n;
        YCompression::decode(YCompression::BS4LZ4, packed.cdata(), packedBytes, raw.data(), size);
    });
    // The floor's destination is a block as a decoded frame's, its pages mapped.
    halvren::image::YImageData copyBlock(n, halvren::image::unfilled);
    char* const copy = copyBlock.data();
    std::memset(copy, 1, n);
    const double warmCopy = best(repeats, [&] { std::memcpy(copy, frame.cdata(), n); });
    const unsigned threads = halvren::numThreads();
    const double warmCopyThreads = best(repeats, [&] {
        halvren::parallelFor(threads, [&](std::size_t k) {
            const std::size_t from = n * k / threads, to = n * (k + 1) / threads;
            std::memcpy(copy + from, frame.cdata() + from, to - from);
            return true;
        });
    });
    std::printf("setFilter_compress %.3f %u\n", compress, packedBytes);
    std::printf("setFilter_decompress %.3f %u\n", decompress, n);
    std::printf("encode_reused_buffer %.3f %u\n", encode, packedBytes);
    std::printf("decode_reused_buffer %.3f %u\n", decode, n);
    std::printf("warm_copy %.3f %u\n", warmCopy, n);
    std::printf("warm_copy_threads %.3f %u\n", warmCopyThreads, threads);
    return 0;
}
