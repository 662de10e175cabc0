#pragma once
// What the viewer, its reader helper and the reader processes say to each
// other over their sockets (SOCK_SEQPACKET: one record per message, its
// length known), and the names of the shared-memory segments a reader hands
// its frames over in. Every record starts with a fixed header of 32-bit and
// 64-bit words in this machine's order (the three processes are one
// program); the texts follow it, their lengths in the header.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace ostrel::reader {

// ---- The helper's socket (viewer <-> helper) ----

// Each request is one record; the viewer attaches (SCM_RIGHTS) its end of a
// socket of the call's own, which the reply comes on, so that no call waits
// for another's answer. A request without one is answered not at all.
enum class HelperCall : std::uint32_t {
    // A new reader process: the reply carries its pid and, as SCM_RIGHTS,
    // the viewer's end of its socket.
    StartReader = 1,
    // Ends the reader (killed unless it has ended already), reaps it and
    // removes its segments; the reply carries its wait status, once the
    // reader is gone or, for one that does not end, after the helper's wait
    // (READER_END_MS).
    EndReader = 2,
};

// How long the helper waits for a reader it killed to end before it leaves
// it to the kernel (a process in uninterruptible sleep, as on a hung
// network file system, ends only when its system call returns).
constexpr int READER_END_MS = 2000;

struct HelperRequest {
    HelperCall call;
    std::int32_t pid;
};

struct HelperReply {
    // The reader's pid, or 0 when the call failed (errorNumber says why).
    std::int32_t pid;
    // EndReader: the wait status, -1 when the helper knew no such reader or
    // it did not end.
    std::int32_t status;
    std::int32_t errorNumber;
    // EndReader: 1 when the reader did not end after SIGKILL; left to the
    // kernel, the helper reaps it whenever it ends.
    std::uint32_t notEnded;
    // The readers of the helper left to the kernel so far that have not
    // ended since.
    std::uint32_t leftToKernel;
    std::uint32_t reserved;
    // StartReader: where the reader has the word mayReadMemoryOf reads (the
    // helper's readers are copies of it, which may not be laid out as this
    // process is).
    std::uint64_t probe;
};

// ---- A reader's socket (viewer <-> reader) ----

enum class ReaderCall : std::uint32_t {
    // Opens the series of the path (the record's text).
    Open = 1,
    // Reads image `index` of the open series into the reader's segment.
    Read = 2,
    // Re-reads the series for images added since.
    Update = 3,
    // The pixels of the frame read last are copied up to the end of piece
    // `index` (HANDOVER_PIECE bytes each): the reader gives their pages
    // back to the system, where the viewer's copy of the next pieces finds
    // them. Answered with the series as it stands; the frame stays held.
    GiveBack = 4,
};

// The pieces in which a viewer copies a frame (copyFromReader), and those it
// hands pages over for.
constexpr std::uint64_t HANDOVER_PIECE = std::uint64_t(4) << 20;

// Bits of ReaderRequest::flags.
enum RequestFlags : std::uint32_t {
    // Read: the pixels go into the segment beside the metadata, for a viewer
    // that may not read the reader's memory (ptrace access refused).
    PIXELS_IN_SEGMENT = 1,
};

struct ReaderRequest {
    ReaderCall call;
    std::uint32_t index;
    std::uint32_t flags;  // RequestFlags
    // The path's bytes follow (Open).
};

// The kind of failure, so that the viewer throws what the library threw.
enum class Failure : std::uint32_t {
    None = 0,
    NoFileAccess,
    ImageCorrupted,
    UnknownFormat,
    OutOfRange,
    Runtime,
    BadParameter,
    NotImplemented,
    Timeout,
    Other,
    NoMemory,
};

// Bits of ReaderReply::frame.
enum FrameFlags : std::uint32_t {
    // The image's NeXus tree is the one of the frame before: not in the
    // segment, the viewer keeps its copy.
    SAME_TREE = 1,
    // The image's pixel mask is the shared all-zero mask of its size: left
    // out of the tree, the viewer gives it its own.
    ZERO_MASK = 2,
    // The pixels are not in the segment: they lie in the reader's memory,
    // where ReaderReply::pixels says, untouched until its next request, and
    // the viewer copies them from there (process_vm_readv).
    PIXELS_IN_READER = 4,
};

struct ReaderReply {
    Failure failure;
    std::int32_t index;  // Open: the index the path names
    // The series after the call.
    std::int32_t first;
    std::int32_t last;
    std::uint32_t empty;
    std::uint32_t frame;  // Read: FrameFlags
    // Read: the length of the segment's name, which holds the image as its
    // object FRAME_OBJECT.
    std::uint32_t segmentBytes;
    // The path the series gives for the image (Open, Read), or the failure's
    // text.
    std::uint32_t textBytes;
    // Read with PIXELS_IN_READER: the frame's extents and pixel type, and
    // the address and length of its pixels in the reader's memory.
    std::uint32_t width;
    std::uint32_t height;
    std::int32_t type;
    std::uint32_t typeBits;
    std::uint64_t pixels;
    std::uint64_t pixelBytes;
    // 1 when the call found the series to be another run than the one it
    // held before (SeriesRun): a next run written under the same names.
    std::uint32_t newRun;
    std::uint32_t reserved;
    // The segment's name, then the text follow.
};

// A record of the sockets: a header and the bytes after it.
std::string record(const void* header, std::size_t headerBytes, const std::string& tail1 = std::string(),
                   const std::string& tail2 = std::string());

// The failure kind of the exception being handled, with its text.
Failure failureOf(const std::exception_ptr& error, std::string& text);
// Throws the library's exception of that kind with the text.
[[noreturn]] void throwFailure(Failure failure, const std::string& text);

// Seconds with up to three decimals and no trailing zeros, in the C locale
// whatever the program's ("10", "0.25").
std::string secondsText(std::chrono::milliseconds time);

// ---- Pixels in a reader's memory ----

// The length of the pixels of a reply with PIXELS_IN_READER, from its
// extents and type: YRuntimeException unless the type is one of the
// library's, of whole bytes, the extents are those of an image (1 to 2^31 - 1)
// and the length is theirs and below 2^32 bits.
std::uint64_t framePixelBytes(const ReaderReply& reply);
// Where this process has the word mayReadMemoryOf reads.
std::uint64_t memoryProbe() noexcept;
// Whether this process may read the memory of the reader (ptrace access):
// it reads the word the reader has at `probe` (memoryProbe() of the helper
// it was forked from).
bool mayReadMemoryOf(int pid, std::uint64_t probe = memoryProbe()) noexcept;
// Copies bytes from the memory of process pid at `from` to `to`, in pieces
// on the library's threads (process_vm_readv). 0 when every byte came, else
// the error: ESRCH for a process gone, EFAULT for bytes it does not have,
// EPERM where this process may not read its memory.
int copyFromReader(int pid, std::uint64_t from, char* to, std::uint64_t bytes) noexcept;

// ---- Segments ----

// The name of the one object of a reader's segment: the frame, a
// halvren::imglib::YShmImage.
inline constexpr const char* FRAME_OBJECT = "frame";

// The names of a reader's segments: this prefix, the reader's process
// identity (halvren::shm::thisProcess(), 16 hexadecimal digits, so that a
// pid taken again is not the same reader) and a generation, "_<n>".
inline constexpr const char* SEGMENT_PREFIX = "__HALVREN_OSTREL_RDR_";
std::string segmentName(std::uint64_t identity, std::uint32_t generation);
// The identity of a segment's name, 0 when the name is not one of them.
std::uint64_t segmentMaker(const std::string& name);
// Makes the pages of a fresh mapping of a segment at once (advice
// MADV_POPULATE_WRITE for the maker, MADV_POPULATE_READ for a reader of it),
// in pieces on the library's threads, rather than one fault at a time as a
// frame is copied; an older kernel says no, and the copy faults them in.
void populatePages(void* address, std::size_t bytes, int advice) noexcept;
// Removes the segments of this user whose reader is no longer running;
// with pid > 0 only those of that pid. Never throws.
void removeLeftSegments(int pid = 0) noexcept;

}  // namespace ostrel::reader
