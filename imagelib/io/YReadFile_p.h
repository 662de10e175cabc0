#pragma once
// The whole of a file to read as one image, for the readers. Private to
// libYImage.

#include <string>

#include <halvren/YBasicImageData.h>
#include <halvren/YException.h>

namespace halvren::imglib::detail {

// The bytes of the file (read, not mapped: a mapping of a file that another
// process truncates would end this one with SIGBUS; a file that shrank while
// it was read is returned short, for the reader to refuse). An empty name
// throws YRuntimeException; a file that cannot be opened or read, or a
// directory, the failure of accessFailure; a file beyond 4 GiB,
// YOutOfRangeException.
//
// A file whose size every next one of a series has (raw pixels) is read into
// an unfilled block: the pool of released frame-sized blocks hands it to the
// next read of that size. A reader of compressed files (CBF) reads with
// kept = false into a block of its own, freed when the reader lets it go: the
// next file of a series has another size, so a kept block would only hold
// memory.
image::YImageData readWholeFile(const char* fileName, bool kept = true);

// Why the file cannot be opened for reading, as an errno value: that of the
// failed open, EISDIR for a directory; 0 when it can be.
int readAccessError(const std::string& fileName);

// YNoFileAccessException "Error accessing <name>: <the system's reason>",
// the reason that of the errno value (No such file or directory, Permission
// denied, Is a directory).
YNoFileAccessException accessFailure(const std::string& fileName, int error);

}  // namespace halvren::imglib::detail
