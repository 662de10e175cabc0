#pragma once
// Version of libYImage.

#include <string>

#include <yimage/YImageExport.h>

namespace halvren::imglib {

// "major.minor.patch".
YIMAGE_EXPORT std::string version();
YIMAGE_EXPORT int versionMajor();
YIMAGE_EXPORT int versionMinor();
YIMAGE_EXPORT int versionPatch();

}  // namespace halvren::imglib
