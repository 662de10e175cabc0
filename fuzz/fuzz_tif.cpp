// Fuzz target: the TIFF reader on a file held in memory.

#include <yimage/YTifReader.h>
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return halvren::fuzz::readInMemory<halvren::imglib::YTifReader>(data, size, "fuzz.tif");
}
