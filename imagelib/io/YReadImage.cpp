/*
 * Picks a reader by the ending of the file name and lets that reader fill the image.
 */
#include <yimage/YReadImage.h>

#include <string>
#include <string_view>

#include <halvren/YException.h>
#include "YImageFormats_p.h"

namespace halvren::imglib {

void readImage(YImage& image, const char* fileName, int timeout) {
    const std::string name = fileName ? fileName : "";
    // Only the text after the last dot counts: "a.tif.cbf" asks for "cbf". A name without a dot
    // has no format and throws below.
    const std::size_t dot = name.rfind('.');
    const detail::ImageFormat* format =
        dot == std::string::npos
            ? nullptr
            : detail::formatOfEnding(std::string_view(name).substr(dot + 1), detail::EndingRule::Exact);
    if (!format) throw YUnknownFormatException("Format of " + name + " not supported.");
    format->reader(fileName, timeout)->readData(image);
}

}  // namespace halvren::imglib
