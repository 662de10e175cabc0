// Fuzz target: readImage, the entry that picks the reader by the file name's
// ending. Byte 0 chooses the ending, the rest is the file.

#include <halvren/YException.h>
#include <yimage/YReadImage.h>
#include "fuzz_support.h"

using namespace halvren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const names[] = {"fuzz.cbf", "fuzz.tif", "fuzz.edf", "fuzz.CBF"};
    const std::string path = fuzz::writeScratchFile(names[data[0] % 4], data + 1, size - 1);
    try {
        imglib::YImage image;
        imglib::readImage(image, path.c_str());
    } catch (const YException& e) {
        fuzz::rejected(e);
    }
    return 0;
}
