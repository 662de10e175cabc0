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
// trailing "/". Private: a directory, not a symbolic link, owned by the
// effective user and closed to group and others; a directory that is not is
// passed over, never used. The first that serves of:
// - $XDG_RUNTIME_DIR;
// - <cache>/halvren-<host name> when it exists, <cache> being
//   $XDG_CACHE_HOME when absolute, else $HOME/.cache, else ".cache" in the
//   home of the user's account;
// - tempDirectory() + "/halvren-<effective uid>", made (0700) when missing;
// - <cache>/halvren-<host name>, made (0700, and <cache> too) when missing;
//   <cache> must belong to the user and be closed to writes of others.
// The second place exists only once the third was taken by another user;
// from then on every process of the user meets in it. When none serves,
// YRuntimeException naming each place tried and why it was refused.
// Every process of one channel must see the same directory.
HALVREN_EXPORT std::string lockDirectory();

}  // namespace halvren
