// Fuzz target: the EDF reader on a file held in memory.

#include <halvren/YException.h>
#include <yimage/YEdfReader.h>
#include "fuzz_support.h"

using namespace halvren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const imglib::YEdfReader reader(fuzz::toImageData(data, size), "fuzz.edf");
        imglib::YImage image;
        reader.readData(image);
        imglib::YImage::OptionalData header;
        reader.readRawHeader(header);
    } catch (const YException& e) {
        fuzz::rejected(e);
    }
    return 0;
}
