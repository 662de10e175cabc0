#pragma once
// The compressed chunk format: LZ4 blocks, or bitshuffle with LZ4 for 2-byte
// and 4-byte elements, behind a 12-byte header (big-endian: high word of the
// uncompressed size, always 0; its low word; the block size in bytes). These
// are the chunks that the HDF5 filters 32004 (LZ4) and 32008 (bitshuffle,
// LZ4 mode) store.
//
// Lengths are byte counts; dstSize carries the destination's capacity in and
// the number of bytes written out. Decoders read at most the source length
// they are given: a truncated or malformed chunk throws
// YImageCorruptedException.

#include <cstdint>

#include <halvren/YExport.h>

namespace halvren::image {

class HALVREN_EXPORT YCompression {
public:
    enum FILTER : std::int32_t { NONE = -1, LZ4 = 0, BS2LZ4 = 1, BS4LZ4 = 2 };

    static constexpr std::uint32_t headerSize = 12;
    static constexpr std::uint32_t defaultLz4BlockSize = 1u << 30;

    // NONE copies n bytes; LZ4 and the bitshuffle codes encode or decode;
    // other codes do nothing and leave dstSize unchanged.
    static void encode(FILTER filter, const void* src, std::uint32_t n, void* dst, std::uint32_t& dstSize);
    static void decode(FILTER filter, const void* src, std::uint32_t n, void* dst, std::uint32_t& dstSize);
    // Capacity that always holds the encoding of n bytes (also room for the header).
    static std::uint64_t compressionBound(FILTER filter, std::uint32_t n);

    // LZ4 chunk; blockSize 0 means defaultLz4BlockSize.
    static void lz4Encode(const void* src, std::uint32_t n, void* dst, std::uint32_t& dstSize,
                          std::uint32_t blockSize = 0);
    static void lz4Decode(const void* src, std::uint32_t srcSize, void* dst, std::uint32_t& dstSize);
    // Bitshuffle chunk of elements of elementSize bytes, bitshuffle's default block.
    static void bshufCompressLz4(const void* src, std::uint32_t n, void* dst, std::uint32_t& dstSize,
                                 std::uint32_t elementSize);
    static void bshufUncompressLz4(const void* src, std::uint32_t srcSize, void* dst, std::uint32_t& dstSize,
                                   std::uint32_t elementSize);
};

}  // namespace halvren::image
