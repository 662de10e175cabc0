#pragma once
// Reads one image file, choosing the reader by the name's ending: ".cbf",
// ".tif" or ".edf" (case matters).

#include <yimage/YImage.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

// Any other ending throws YUnknownFormatException "Format of " + fileName +
// " not supported." before a file is opened; reader errors pass unchanged.
YIMAGE_EXPORT void readImage(YImage& image, const char* fileName, int timeout = 0);

}  // namespace halvren::imglib
