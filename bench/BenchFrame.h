#pragma once
// Raw frames for the timing programs: the comparison scripts write a frame's
// pixels to a file, the program reads them into an image of the right size
// and type, and writes back what the script's peer needs (a mask).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>

#include <yimage/YImage.h>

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

}  // namespace bench
