#pragma once
// Raw frames for the timing programs: the comparison scripts write a frame's
// pixels to a file, the program reads them into an image of the right size
// and type, and writes back what the script's peer needs (a mask).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>

namespace bench {

// The best time of repeats calls of f, in milliseconds.
template <class F>
double bestOf(int repeats, F f) {
    double best = 1e300;
    for (int k = 0; k < repeats; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

// The median of times (the upper one of an even count); times is not empty.
inline double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Fills every byte of image from path; false, with a message, for a short file.
inline bool readFrame(const char* path, halvren::imglib::YImage& image) {
    std::ifstream in(path, std::ios::binary);
    in.read(image.data(), std::streamsize(image.size() * image.dataSize()));
    if (!in) std::cerr << "cannot read " << path << "\n";
    return bool(in);
}

// The pixel bytes of image into path.
inline void writeFrame(const halvren::imglib::YImage& image, const char* path) {
    std::ofstream(path, std::ios::binary)
        .write(image.data(), std::streamsize(image.size() * image.dataSize()));
}

// An 18-megapixel detector-like frame (4150 x 4371, INT 32): a low
// background with a slow ramp, rings and a few bright spots, so that a
// compressed file of it has a realistic size; frames of other seeds differ by
// their noise.
constexpr int DETECTOR_WIDTH = 4150;
constexpr int DETECTOR_HEIGHT = 4371;
inline halvren::imglib::YImage detectorFrame(std::uint32_t seed = 12345u) {
    constexpr int W = DETECTOR_WIDTH, H = DETECTOR_HEIGHT;
    halvren::imglib::YImage image(W, H, halvren::datatypes::INT, 4);
    auto* p = reinterpret_cast<std::int32_t*>(image.data());
    std::uint32_t state = seed;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            state = state * 1664525u + 1013904223u;
            const int dx = x - W / 2, dy = y - H / 2;
            const int r = int(std::uint32_t(dx * dx + dy * dy) >> 14);
            int v = 10 + int(state >> 29) + (r % 37 == 0 ? 200 : 0);
            if ((state & 0xfffffu) == 7u) v += 50000;
            p[std::size_t(y) * W + x] = v;
        }
    }
    return image;
}

// That frame as CBF.
inline void writeDetectorFrame(const std::string& path, std::uint32_t seed = 12345u) {
    halvren::imglib::YImageWriter::write(detectorFrame(seed), path, halvren::imglib::YImageWriter::CBF);
}

}  // namespace bench
