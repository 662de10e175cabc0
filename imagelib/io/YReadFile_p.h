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
image::YImageData readWholeFile(const char* fileName);

}  // namespace halvren::imglib::detail
