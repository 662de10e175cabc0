#include <yimage/YReadImage.h>

#include <cstring>
#include <memory>
#include <string>

#include <halvren/YException.h>
#include <yimage/YCbfReader.h>
#include <yimage/YEdfReader.h>
#include <yimage/YTifReader.h>

namespace halvren::imglib {

void readImage(YImage& image, const char* fileName, int timeout) {
    const std::string name = fileName ? fileName : "";
    const std::size_t dot = name.rfind('.');
    const std::string ending = dot == std::string::npos ? std::string() : name.substr(dot);
    std::unique_ptr<YAbstractImageReader> reader;
    if (ending == ".cbf")
        reader = std::make_unique<YCbfReader>(fileName, timeout);
    else if (ending == ".tif")
        reader = std::make_unique<YTifReader>(fileName, timeout);
    else if (ending == ".edf")
        reader = std::make_unique<YEdfReader>(fileName, timeout);
    else
        throw YUnknownFormatException("Format of " + name + " not supported.");
    reader->readData(image);
}

}  // namespace halvren::imglib
