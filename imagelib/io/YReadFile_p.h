#pragma once
// The whole of a file to read as one image, for the readers. Private to
// libYImage.

#include <halvren/YBasicImageData.h>

namespace halvren::imglib::detail {

// The bytes of the file (read, not mapped: a mapping of a file that another
// process truncates would end this one with SIGBUS; a file that shrank while
// it was read is returned short, for the reader to refuse). An empty name
// throws YRuntimeException; a file that cannot be opened or read, or a
// directory, YNoFileAccessException "Error accessing <name>"; a file beyond
// 4 GiB, YOutOfRangeException.
//
// A file whose size every next one of a series has (raw pixels) is read into
// an unfilled block: the pool of released frame-sized blocks hands it to the
// next read of that size. A reader of compressed files (CBF) reads with
// kept = false into a block of its own, freed when the reader lets it go: the
// next file of a series has another size, so a kept block would only hold
// memory.
image::YImageData readWholeFile(const char* fileName, bool kept = true);

}  // namespace halvren::imglib::detail
