/*
 * Returns an acceptable resource name unchanged, by reference, and throws for others.
 */
#include <cstdio>

#include "YException.h"
#include "YSafeResourceAccessor_p.h"

namespace halvren::detail {

const std::string& checkedResourceName(const std::string& name) {
    bool bad = name.find('/') != std::string::npos || name.find("..") != std::string::npos;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8, do not count as negative and below 0x20.
    for (unsigned char c : name) bad |= c < 0x20 || c == 0x7f;
    if (!bad) return name;
    // A newline, for example, is shown as \x0a.
    std::string shown;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
        } else {
            shown += char(c);
        }
    }
    throw YRuntimeException("Invalid shared resource name \"" + shown +
                            "\": a name must not hold \"/\", \"..\" or control characters");
}

}  // namespace halvren::detail
