#pragma once
// Bit transposition of element blocks and the blocked bitshuffle/LZ4 stream.
// Internal to libHalvren (this header is not installed). The functions are
// exported for the codec tests and the peer tool, so that they drive the
// library's own codec: the kernel a test selects is the one YCompression and
// the HDF5 filters then use. Their names live in halvren::codec, so they
// never meet the C symbols of another bitshuffle or LZ4 implementation loaded
// into the same process.
//
// Layout of one block of n elements (n a multiple of 8) of e bytes: 8 x e rows
// of n / 8 bytes; row 8 x j + b holds bit b of byte j of every element, the
// element i in bit i % 8 of byte i / 8. A stream cuts its input into blocks
// of the block size, ends with one block of the remaining elements rounded
// down to a multiple of 8, and copies the last n % 8 elements unchanged.

#include <cstddef>
#include <cstdint>

#include <halvren/YExport.h>

// For internals that stay out of the dynamic symbol table.
#define HALVREN_HIDDEN __attribute__((visibility("hidden")))

namespace halvren::codec {

// Instruction set used by the transposition kernels.
enum class Kernel { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// The best kernel this processor runs, decided once.
HALVREN_EXPORT Kernel bestKernel() noexcept;
// The kernel in use; tests may lower it (never above bestKernel()).
HALVREN_EXPORT Kernel activeKernel() noexcept;
HALVREN_EXPORT void setActiveKernel(Kernel kernel) noexcept;

// How the inverse writes its output: through the caches, or streaming, past
// them straight to memory, for a whole output too large to stay in them
// (the vector kernels stream where the output is 16-byte aligned; the
// others, and any other output, go through the caches). A thread that
// streamed calls streamingFence() before another thread reads the bytes.
enum class Store { Cached, Streaming };

// One block: n elements (a multiple of 8) of e bytes. `scratch` holds n x e bytes.
HALVREN_EXPORT void bitTranspose(const void* in, void* out, std::size_t n, std::size_t e,
                                 void* scratch) noexcept;
HALVREN_EXPORT void bitUntranspose(const void* in, void* out, std::size_t n, std::size_t e, void* scratch,
                                   Store store = Store::Cached) noexcept;
// Orders this thread's streaming stores before its later stores.
HALVREN_EXPORT void streamingFence() noexcept;

// Default block of a stream, in elements: 8192 bytes worth, a multiple of 8, at least 128.
HALVREN_EXPORT std::size_t bitshuffleBlockSize(std::size_t e) noexcept;

// The block size in elements that a chunk header's block size in bytes
// stands for: 0 stands for the default block; 0 is returned for a size that
// breaks the format's rules (not a whole number of elements, not a multiple
// of 8 elements, or above LZ4's block limit). A block size beyond the chunk
// is legal: the chunk is then one shorter block.
HALVREN_EXPORT std::size_t bitshuffleHeaderBlockSize(std::uint64_t blockBytes, std::size_t e) noexcept;

// Largest stream that bitshuffleLz4Compress writes for n elements of e bytes.
HALVREN_EXPORT std::uint64_t bitshuffleLz4Bound(std::uint64_t n, std::size_t e,
                                                std::size_t blockSize) noexcept;

// Status of the stream functions below.
enum class StreamStatus { Ok, OutputTooSmall, Truncated, BadBlock };

struct StreamResult {
    StreamStatus status;
    std::uint64_t bytes;     // written (compress) or read (decompress) on success
    std::int64_t lz4Result;  // the LZ4 decoder's result for BadBlock
};

// Blocked bitshuffle followed by LZ4 of every block (each block a 4-byte
// big-endian length and the LZ4 block), then the raw remainder. blockSize in
// elements, a multiple of 8 and not 0. Never writes past outCapacity. The
// scratch space of these functions is that of the largest block actually in
// the n elements, whatever the block size.
HALVREN_EXPORT StreamResult bitshuffleLz4Compress(const void* in, std::uint64_t n, std::size_t e,
                                                  std::size_t blockSize, void* out,
                                                  std::uint64_t outCapacity);
// The inverse; reads at most inSize bytes, writes exactly n x e bytes.
HALVREN_EXPORT StreamResult bitshuffleLz4Decompress(const void* in, std::uint64_t inSize, std::uint64_t n,
                                                    std::size_t e, std::size_t blockSize, void* out);
// Blocked bitshuffle alone (no compression): n x e bytes in and out.
HALVREN_EXPORT void bitshuffleBlocked(const void* in, void* out, std::uint64_t n, std::size_t e,
                                      std::size_t blockSize, bool inverse);

// Big-endian words of the chunk headers.
inline void writeBE32(void* p, std::uint32_t v) noexcept {
    auto* b = static_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(v >> 24);
    b[1] = static_cast<unsigned char>(v >> 16);
    b[2] = static_cast<unsigned char>(v >> 8);
    b[3] = static_cast<unsigned char>(v);
}
inline std::uint32_t readBE32(const void* p) noexcept {
    auto* b = static_cast<const unsigned char*>(p);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

}  // namespace halvren::codec
