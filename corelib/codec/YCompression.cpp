/*
 * Packs and unpacks chunks as raw copies, LZ4 blocks or bitshuffled LZ4 blocks. encode and decode
 * pick the routine by filter; both compressed forms share a 12-byte big-endian header holding a
 * zero word, the uncompressed size and the block size in bytes. No state is kept between calls.
 * dstSize carries the room in dst on entry and the bytes produced on return, so callers must reset
 * it before each call. Lack of room in the caller's buffer raises YOutOfRangeException, damaged
 * input YImageCorruptedException.
 */
#include <halvren/YCompression.h>

#include <cstring>
#include <string>

#include <lz4.h>

#include <halvren/YException.h>
#include "YBitshuffle_p.h"

namespace halvren::image {

namespace {

const char* const kTooSmall = "YCompression: outBufferSize too small";
const char* const kNonInteger = "Non integer number of elements";

// The two header words that vary; the leading zero word is checked on reading and not kept.
struct Header {
    std::uint32_t size;       // uncompressed bytes
    std::uint32_t blockSize;  // bytes
};

// Needs 12 writable bytes at dst; the callers check the capacity first. readLz4Header rejects a
// chunk whose first word is not 0.
void writeHeader(unsigned char* dst, std::uint32_t size, std::uint32_t blockSize) {
    codec::writeBE32(dst, 0);
    codec::writeBE32(dst + 4, size);
    codec::writeBE32(dst + 8, blockSize);
}

// Reads and checks the 12-byte header; dstSize becomes the uncompressed size.
// A block size of 0 is refused unless it stands for a default block.
Header readLz4Header(const unsigned char* src, std::uint32_t srcSize, std::uint32_t& dstSize,
                     bool zeroIsDefault = false) {
    if (srcSize < YCompression::headerSize)
        throw YImageCorruptedException("YCompression: Chunk of " + std::to_string(srcSize) +
                                       " bytes is shorter than its 12-byte header");
    const Header h{codec::readBE32(src + 4), codec::readBE32(src + 8)};
    // What a chunk's header says is the chunk's own: one that does not fit
    // the chunk's decoded size is damaged (or half written), not a caller's
    // want of room.
    if (codec::readBE32(src) != 0)
        throw YImageCorruptedException("YCompression: Chunk header's first word is not 0");
    // On entry dstSize is the room in dst, so this check keeps the decoders from writing past the
    // buffer.
    if (dstSize < h.size)
        throw YImageCorruptedException("YCompression: Chunk header announces " + std::to_string(h.size) +
                                       " bytes, more than the " + std::to_string(dstSize) + " expected");
    // An empty chunk may carry block size 0, which is what lz4Encode writes for n = 0.
    if (h.size > 0 && h.blockSize == 0 && !zeroIsDefault)
        throw YImageCorruptedException("YCompression: Chunk header announces " + std::to_string(h.size) +
                                       " bytes in blocks of 0 bytes");
    // The caller's dstSize is overwritten before any block is decoded, so it stays changed if
    // decoding throws later.
    dstSize = h.size;
    return h;
}

[[noreturn]] void throwTruncated(std::uint32_t block, std::uint64_t need, std::uint64_t left) {
    throw YImageCorruptedException("YCompression: Chunk truncated in block " + std::to_string(block) + ": " +
                                   std::to_string(need) + " bytes needed, " + std::to_string(left) + " left");
}

// Every filter but BS2LZ4 gives 4, so call it for the two bitshuffle filters only.
std::uint32_t elementSizeOf(YCompression::FILTER filter) { return filter == YCompression::BS2LZ4 ? 2 : 4; }

}  // namespace

void YCompression::encode(FILTER filter, const void* src, std::uint32_t n, void* dst,
                          std::uint32_t& dstSize) {
    switch (filter) {
        case NONE:
            if (dstSize < n) throw YOutOfRangeException(kTooSmall);
            // Skipping the copy for n = 0 lets src or dst be null then; memmove also allows the
            // two buffers to overlap.
            if (n) std::memmove(dst, src, n);
            dstSize = n;
            return;
        case LZ4:
            lz4Encode(src, n, dst, dstSize, 0);
            return;
        case BS2LZ4:
        case BS4LZ4:
            // A buffer smaller than the input is refused however well the data would compress. One
            // of n bytes can still prove too small in bshufCompressLz4, since the header and block
            // lengths come on top.
            if (dstSize < n) throw YOutOfRangeException(kTooSmall);
            bshufCompressLz4(src, n, dst, dstSize, elementSizeOf(filter));
            return;
        default:
            return;
    }
}

void YCompression::decode(FILTER filter, const void* src, std::uint32_t n, void* dst,
                          std::uint32_t& dstSize) {
    switch (filter) {
        case NONE:
            if (dstSize < n) throw YOutOfRangeException(kTooSmall);
            if (n) std::memmove(dst, src, n);
            dstSize = n;
            return;
        case LZ4:
            lz4Decode(src, n, dst, dstSize);
            return;
        case BS2LZ4:
        case BS4LZ4:
            bshufUncompressLz4(src, n, dst, dstSize, elementSizeOf(filter));
            return;
        default:
            return;
    }
}

std::uint64_t YCompression::compressionBound(FILTER filter, std::uint32_t n) {
    const std::uint64_t len = n;
    switch (filter) {
        case LZ4:
            // LZ4's worst case for one block, n + n / 255 + 16, plus 16 for the 12-byte header and
            // a 4-byte block length. For n = 255 that is 255 + 1 + 32 = 288.
            return len + len / 255 + 16 + 16;
        case BS2LZ4:
        case BS4LZ4: {
            const std::uint32_t e = elementSizeOf(filter);
            return codec::bitshuffleLz4Bound(len / e + 1, e, 0) * e + headerSize;
        }
        default:
            return len;
    }
}

void YCompression::lz4Encode(const void* src, std::uint32_t n, void* dst, std::uint32_t& dstSize,
                             std::uint32_t blockSize) {
    // Keeps every block length within the int that LZ4 takes.
    if (n >= (1u << 31)) throw YRuntimeException("YCompression: Lz4 can only compress chunks up to 2GB");
    // Room for the header and the first block's length word, asked for even when n is 0.
    if (dstSize < 16) throw YOutOfRangeException(kTooSmall);
    const auto* in = static_cast<const char*>(src);
    auto* out = static_cast<unsigned char*>(dst);
    const std::uint64_t capacity = dstSize;
    std::uint32_t b = blockSize ? blockSize : defaultLz4BlockSize;
    if (b > n) b = n;
    writeHeader(out, n, b);
    std::uint64_t written = headerSize;
    // Must come before the block count: b was lowered to n, so it is 0 here and would be a
    // divisor.
    if (n == 0) {
        dstSize = headerSize;
        return;
    }
    // Rounds up, the last block taking what is left: n = 10 with b = 4 gives 13 / 4 = 3 blocks of
    // 4, 4 and 2 bytes.
    const std::uint64_t blocks = (std::uint64_t(n) + b - 1) / b;
    for (std::uint64_t k = 0; k < blocks; ++k) {
        const std::uint32_t m = static_cast<std::uint32_t>(std::min<std::uint64_t>(b, n - k * b));
        const std::uint64_t slot = written;
        const std::uint64_t p = slot + 4;
        // A block stores at least one byte after its length word, so p equal to capacity is
        // already too far.
        if (p >= capacity) throw YOutOfRangeException(kTooSmall);
        const std::uint64_t room = capacity - p;
        const char* block = in + k * b;
        char* target = reinterpret_cast<char*>(out + p);
        // With room for LZ4's worst case the fast unbounded form runs; otherwise
        // LZ4 may use at most what is left and less than the raw block, and a
        // block it cannot shrink is stored raw. Either way the bytes written
        // are the same as those of an unbounded compression.
        const int bound = LZ4_compressBound(static_cast<int>(m));
        int stored;
        // Above LZ4's input limit the bound is 0, so this branch is taken, LZ4 returns 0 and the
        // block is stored raw below.
        if (room >= std::uint64_t(bound)) {
            stored = LZ4_compress_default(block, target, static_cast<int>(m), bound);
        } else {
            // m is at least 1, so m - 1 cannot wrap. A block of one byte gets limit 0, skips LZ4
            // and is stored raw.
            const std::uint64_t limit = std::min<std::uint64_t>(room, m - 1);
            stored =
                limit ? LZ4_compress_default(block, target, static_cast<int>(m), static_cast<int>(limit)) : 0;
        }
        // A compressed block must be strictly shorter than m, because lz4Decode takes a stored
        // length equal to m as the mark of a raw block.
        if (stored <= 0 || std::uint32_t(stored) >= m) {
            if (room < m) throw YOutOfRangeException(kTooSmall);
            std::memcpy(target, block, m);
            stored = static_cast<int>(m);
        }
        codec::writeBE32(out + slot, static_cast<std::uint32_t>(stored));
        written = p + std::uint32_t(stored);
    }
    dstSize = static_cast<std::uint32_t>(written);
}

void YCompression::lz4Decode(const void* src, std::uint32_t srcSize, void* dst, std::uint32_t& dstSize) {
    const auto* in = static_cast<const unsigned char*>(src);
    auto* out = static_cast<char*>(dst);
    const Header h = readLz4Header(in, srcSize, dstSize);
    if (h.size == 0) return;
    // Both values are nonzero here, so b is at least 1 and every round of the loop advances.
    const std::uint32_t b = std::min(h.blockSize, h.size);
    std::uint64_t pos = headerSize, done = 0;
    // Ends once h.size bytes are out; input after the last block is not looked at.
    for (std::uint32_t k = 0; done < h.size; ++k) {
        const std::uint32_t m = static_cast<std::uint32_t>(std::min<std::uint64_t>(b, h.size - done));
        // pos never passes srcSize, as each advance is checked first, so these unsigned
        // subtractions cannot wrap.
        if (srcSize - pos < 4) throwTruncated(k, 4, srcSize - pos);
        const std::uint32_t stored = codec::readBE32(in + pos);
        pos += 4;
        if (stored > srcSize - pos) throwTruncated(k, stored, srcSize - pos);
        if (stored == m) {
            std::memcpy(out + done, in + pos, m);
        } else {
            // Both lengths are cast to int for LZ4; raw blocks skip this limit because memcpy
            // takes them whole.
            if (stored > 0x7FFFFFFFu || m > 0x7FFFFFFFu)
                throw YImageCorruptedException("YCompression: Block " + std::to_string(k) + " of " +
                                               std::to_string(m) + " bytes exceeds the LZ4 block limit");
            const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(in + pos), out + done,
                                                static_cast<int>(stored), static_cast<int>(m));
            // A block that decodes short is refused too, since it would leave a gap before the
            // next one.
            if (got < 0 || std::uint32_t(got) != m)
                throw YImageCorruptedException("YCompression: Decompressed size of " + std::to_string(m) +
                                               " bytes expected. Got " + std::to_string(got) + " bytes.\n");
        }
        pos += stored;
        done += m;
    }
}

void YCompression::bshufCompressLz4(const void* src, std::uint32_t n, void* dst, std::uint32_t& dstSize,
                                    std::uint32_t elementSize) {
    if (elementSize == 0 || n % elementSize != 0) throw YOutOfRangeException(kNonInteger);
    if (dstSize < headerSize) throw YOutOfRangeException(kTooSmall);
    const std::size_t blockSize = codec::bitshuffleBlockSize(elementSize);
    auto* out = static_cast<unsigned char*>(dst);
    // The header wants bytes while the codec counts elements, hence the product. The header is
    // written before compression, so dst is already changed if the stream then does not fit.
    writeHeader(out, n, static_cast<std::uint32_t>(blockSize * elementSize));
    const codec::StreamResult r = codec::bitshuffleLz4Compress(src, n / elementSize, elementSize, blockSize,
                                                               out + headerSize, dstSize - headerSize);
    if (r.status == codec::StreamStatus::OutputTooSmall) throw YOutOfRangeException(kTooSmall);
    if (r.status != codec::StreamStatus::Ok)
        throw YRuntimeException("Error in bitshuffle with error code: -1");
    dstSize = static_cast<std::uint32_t>(headerSize + r.bytes);
}

void YCompression::bshufUncompressLz4(const void* src, std::uint32_t srcSize, void* dst,
                                      std::uint32_t& dstSize, std::uint32_t elementSize) {
    const auto* in = static_cast<const unsigned char*>(src);
    // Block size 0 is let through here and becomes the default block in bitshuffleHeaderBlockSize.
    const Header h = readLz4Header(in, srcSize, dstSize, true);
    if (elementSize == 0 || h.size % elementSize != 0) throw YOutOfRangeException(kNonInteger);
    if (h.size == 0) return;
    // Checked before anything is allocated; the decoder's scratch space is
    // that of the largest block within h.size.
    const std::size_t blockSize = codec::bitshuffleHeaderBlockSize(h.blockSize, elementSize);
    if (blockSize == 0)
        throw YImageCorruptedException("YCompression: Bitshuffle chunk header has a block size of " +
                                       std::to_string(h.blockSize) + " bytes for elements of " +
                                       std::to_string(elementSize) + " bytes");
    const codec::StreamResult r = codec::bitshuffleLz4Decompress(
        in + headerSize, srcSize - headerSize, h.size / elementSize, elementSize, blockSize, dst);
    if (r.status == codec::StreamStatus::Truncated)
        throw YImageCorruptedException("YCompression: Bitshuffle chunk of " + std::to_string(srcSize) +
                                       " bytes is truncated");
    // A negative LZ4 result is shifted by -1000, so -5 is reported as -1005; any other failure is
    // reported as -91.
    if (r.status != codec::StreamStatus::Ok)
        throw YImageCorruptedException("Error in bitshuffle with error code: " +
                                       std::to_string(r.lz4Result < 0 ? r.lz4Result - 1000 : -91));
}

}  // namespace halvren::image
