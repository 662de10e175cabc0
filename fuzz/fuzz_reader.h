#pragma once
// The body of the fuzz targets of the single-file readers: a reader over the
// input held in memory reads the pixels, then the raw header.

#include <halvren/YException.h>
#include <yimage/YImage.h>
#include "fuzz_support.h"

namespace halvren::fuzz {

template <class Reader>
int readInMemory(const std::uint8_t* data, std::size_t size, const char* fileName) {
    try {
        const Reader reader(toImageData(data, size), fileName);
        imglib::YImage image;
        reader.readData(image);
        imglib::YImage::OptionalData header;
        reader.readRawHeader(header);
    } catch (const YException& e) {
        rejected(e);
    }
    return 0;
}

}  // namespace halvren::fuzz
