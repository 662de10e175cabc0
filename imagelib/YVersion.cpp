/*
 * Joins the three numbers from the build's macros with dots, so 1, 2 and 3 give "1.2.3"; without
 * the major macro compilation stops.
 */
#include <yimage/YVersion.h>

#ifndef YIMAGE_VERSION_MAJOR
#error "YIMAGE_VERSION_MAJOR, _MINOR and _PATCH come from the build"
#endif

namespace halvren::imglib {

std::string version() {
    return std::to_string(versionMajor()) + "." + std::to_string(versionMinor()) + "." +
           std::to_string(versionPatch());
}
int versionMajor() { return YIMAGE_VERSION_MAJOR; }
int versionMinor() { return YIMAGE_VERSION_MINOR; }
int versionPatch() { return YIMAGE_VERSION_PATCH; }

}  // namespace halvren::imglib
