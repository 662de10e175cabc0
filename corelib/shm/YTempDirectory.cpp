#include "YTempDirectory.h"

#include <cstdlib>

namespace halvren {

std::string tempDirectory() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env && *env ? env : "/tmp";
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace halvren
