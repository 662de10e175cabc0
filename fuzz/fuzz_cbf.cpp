// Fuzz target: the CBF reader on a file held in memory.

#include <yimage/YCbfReader.h>
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return halvren::fuzz::readInMemory<halvren::imglib::YCbfReader>(data, size, "fuzz.cbf");
}
