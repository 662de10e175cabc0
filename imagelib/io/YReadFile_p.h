#pragma once
// The whole of a file to read as one image, for the readers. Private to
// libYImage.

#include <cstdint>

#include <halvren/YBasicImageData.h>

namespace halvren::imglib::detail {

// The bytes of the file (read, not mapped: a mapping of a file that another
// process truncates would end this one with SIGBUS; a file that shrank while
// it was read is returned short, for the reader to refuse). An empty name
// throws YRuntimeException; a file that cannot be opened or read, or a
// directory, YNoFileAccessException "Error accessing <name>"; a file beyond
// 4 GiB, YOutOfRangeException.
//
// The bytes go into an unfilled block, which the pool of released
// frame-sized blocks hands to the next read of its size, its pages mapped
// already. A file whose size every next one of a series has (raw pixels) is
// read into a block of exactly its size. A reader of compressed files (CBF),
// whose next file has about the same size but rarely the same, reads with
// exactSize = false into a block whose capacity is the size rounded up to a
// whole number of readBlockStep bytes (from that size on; smaller files are
// the C library's to reuse): files of close sizes then share the kept block.
inline constexpr std::uint32_t readBlockStep = std::uint32_t(2) << 20;
image::YImageData readWholeFile(const char* fileName, bool exactSize = true);

}  // namespace halvren::imglib::detail
