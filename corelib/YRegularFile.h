#pragma once
// Opening a file to read without ever blocking: a FIFO or a device named
// where a file is expected (beside a series, a link swapped under a reader)
// would hold the reading thread in open(2) for good.

#include <string>

#include <halvren/YExport.h>

namespace halvren {

// Why a path could not be opened to read as a file.
struct HALVREN_EXPORT YOpenFailure {
    // The errno of the open; 0 when the path was opened but names no
    // regular file.
    int error = 0;
    // What the path names then: "a FIFO", "a directory", "a character
    // device", "a block device", "a socket"; empty when it could not be
    // opened.
    const char* kind = "";

    // "Error accessing <path>: <the system's reason>" (strerror of error:
    // No such file or directory, Permission denied, Not a directory, ...)
    // when the path could not be opened, "Not a regular file (<kind>):
    // <path>" when it names something else.
    std::string message(const std::string& path) const;
};

// What a file of that st_mode is, as YOpenFailure::kind names it ("a FIFO",
// "a directory", ...; "a file of another kind" for what has no name here).
HALVREN_EXPORT const char* fileKindOf(unsigned mode) noexcept;

// Opens a file to read: with O_NONBLOCK | O_CLOEXEC, so that neither a FIFO
// without a writer nor a device makes the open wait; checks on the opened
// descriptor (fstat) that it is a regular file, then clears O_NONBLOCK.
// Returns the descriptor, for the caller to close, or -1 with why in
// `failure` (a path holding a NUL byte: EINVAL).
HALVREN_EXPORT int tryOpenRegularFile(const std::string& path, YOpenFailure& failure) noexcept;

// The same; a failure is thrown as YNoFileAccessException with
// YOpenFailure::message.
HALVREN_EXPORT int openRegularFile(const std::string& path);

}  // namespace halvren
