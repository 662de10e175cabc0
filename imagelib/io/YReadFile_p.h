#pragma once
// The whole of a file to read as one image, for the readers. Private to
// libYImage.

#include <cstdint>
#include <functional>
#include <string>

#include <halvren/YBasicImageData.h>
#include <halvren/YException.h>

namespace halvren::imglib::detail {

// The bytes of the file (read, not mapped: a mapping of a file that another
// process truncates would end this one with SIGBUS; a file that shrank while
// it was read is returned short, for the reader to refuse). An empty name
// throws YRuntimeException; a file that cannot be opened or read, the
// failure of accessFailure (openRegularFile's message for the open); what is
// no regular file, "Not a regular file (<kind>): <name>"; a file beyond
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
//
// With progress, the file is read in pieces of readPiece bytes, and after
// each one progress is told the block (of the file's size and lead, where it
// stays until the read has ended), where the file begins in it (lead, 0 but
// for readWholeFileAligned) and how many of the file's bytes are read, for
// work that follows the read (a checksum). A copy of the block taken there keeps it.
inline constexpr std::uint32_t readBlockStep = std::uint32_t(2) << 20;
inline constexpr std::uint32_t readPiece = std::uint32_t(1) << 20;
using YReadProgress =
    std::function<void(const image::YImageData& bytes, std::uint32_t lead, std::uint64_t done)>;
image::YImageData readWholeFile(const char* fileName, bool exactSize = true,
                                const YReadProgress& progress = YReadProgress());

// The bytes of the file as readWholeFile reads them, the first at the start
// of a page of the block: read() copies a file's page several times faster
// to the same offset in a page of ours than to one a few bytes (up to 32)
// past it, where the bytes of a block begin (its header comes first): the
// processor then takes the loads of the source for loads of the stores just
// made. The block holds readAlignment bytes more; progress is told the block,
// lead and the bytes of the file read.
inline constexpr std::uint32_t readAlignment = 4096;
struct YFileBytes {
    image::YImageData block;
    std::uint32_t lead = 0;  // where the file's first byte is in the block
    const char* data() const noexcept { return block.size() ? block.cdata() + lead : nullptr; }
    std::uint64_t size() const noexcept { return block.size() - lead; }
};
YFileBytes readWholeFileAligned(const char* fileName, bool exactSize = true,
                                const YReadProgress& progress = YReadProgress());

// YNoFileAccessException "Error accessing <name>: <the system's reason>",
// the reason that of the errno value (No such file or directory, Permission
// denied, Input/output error), as openRegularFile words a failed open.
YNoFileAccessException accessFailure(const std::string& fileName, int error);

}  // namespace halvren::imglib::detail
