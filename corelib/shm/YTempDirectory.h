#pragma once

#include <string>

#include <halvren/YExport.h>

namespace halvren {

// The temporary directory of the process, where the lock files of shared
// resources live: $TMPDIR when set and not empty, else "/tmp", without a
// trailing "/" ("/" itself gives the empty string). Every process of one
// channel must see the same directory.
HALVREN_EXPORT std::string tempDirectory();

// The directory of this user's lock files of shared resources, without a
// trailing "/": $XDG_RUNTIME_DIR when set and private to this user, else
// tempDirectory() + "/halvren-<effective uid>", made (0700) when missing.
// Private: a directory, not a symbolic link, owned by the effective user and
// closed to group and others. When the latter is not, YRuntimeException.
// Every process of one channel must see the same directory.
HALVREN_EXPORT std::string lockDirectory();

}  // namespace halvren
