#pragma once
// Raw frames for the timing programs: the comparison scripts write a frame's
// pixels to a file, the program reads them into an image of the right size
// and type, and writes back what the script's peer needs (a mask).

#include <cstdint>
#include <fstream>
#include <iostream>

#include <yimage/YImage.h>

namespace bench {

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
