// Fuzz target: the EDF reader on a file held in memory.

#include <yimage/YEdfReader.h>
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return halvren::fuzz::readInMemory<halvren::imglib::YEdfReader>(data, size, "fuzz.edf");
}
