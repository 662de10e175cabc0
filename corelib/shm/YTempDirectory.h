#pragma once

#include <string>

#include "YExport.h"

namespace halvren {

// The temporary directory of the process, where the lock files of shared
// resources live: $TMPDIR when set and not empty, else "/tmp", without a
// trailing "/" ("/" itself gives the empty string). Every process of one
// channel must see the same directory.
HALVREN_EXPORT std::string tempDirectory();

}  // namespace halvren
