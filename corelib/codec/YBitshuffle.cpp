// The blocked bitshuffle stream and its LZ4 form: the byte layout that
// bitshuffle's LZ4 mode writes, with bounds checked on every read and write.

#include <lz4.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <halvren/YThreadPool.h>
#include "YBitshuffle_p.h"

namespace halvren::codec {

namespace {

constexpr std::size_t kTargetBlockBytes = 8192;
constexpr std::size_t kMinBlock = 128;
constexpr std::size_t kBlockMultiple = 8;
// The largest block in bytes: within LZ4's limit on one block.
constexpr std::uint64_t kMaxBlockBytes = 0x7E000000u;

// LZ4's worst case for one block, in 64 bits (LZ4_compressBound without its input limit).
constexpr std::uint64_t lz4Bound(std::uint64_t n) noexcept { return n + n / 255 + 16; }

// The largest block of a stream of n elements, in elements: a block size
// beyond the stream (as a header may announce) means one shorter block.
constexpr std::uint64_t largestBlock(std::uint64_t n, std::size_t blockSize) noexcept {
    return std::min<std::uint64_t>(n, blockSize);
}

// Scratch space of the largest block of a stream of n elements of e bytes:
// the transposed block and the byte planes. Never more than the stream holds,
// whatever block size it announces.
struct Scratch {
    Scratch(std::uint64_t n, std::size_t blockSize, std::size_t e)
        : bytes(static_cast<std::size_t>(largestBlock(n, blockSize) * e)),
          transposed(new unsigned char[bytes ? bytes : 1]),
          planes(new unsigned char[bytes ? bytes : 1]) {}
    std::size_t bytes;
    std::unique_ptr<unsigned char[]> transposed;
    std::unique_ptr<unsigned char[]> planes;
};

// Calls f(elementOffset, elements) for each full block and the shortened last block.
template <class F>
bool forEachBlock(std::uint64_t n, std::size_t blockSize, F&& f) {
    const std::uint64_t full = n / blockSize;
    for (std::uint64_t k = 0; k < full; ++k)
        if (!f(k * blockSize, blockSize)) return false;
    std::size_t last = static_cast<std::size_t>(n % blockSize);
    last -= last % kBlockMultiple;
    if (last && !f(full * blockSize, last)) return false;
    return true;
}

}  // namespace

std::size_t bitshuffleBlockSize(std::size_t e) noexcept {
    std::size_t blockSize = kTargetBlockBytes / e;
    blockSize = blockSize / kBlockMultiple * kBlockMultiple;
    return std::max(blockSize, kMinBlock);
}

std::size_t bitshuffleHeaderBlockSize(std::uint64_t blockBytes, std::size_t e) noexcept {
    if (e == 0) return 0;
    if (blockBytes == 0) return bitshuffleBlockSize(e);
    if (blockBytes % e || blockBytes / e % kBlockMultiple || blockBytes > kMaxBlockBytes) return 0;
    return static_cast<std::size_t>(blockBytes / e);
}

std::uint64_t bitshuffleLz4Bound(std::uint64_t n, std::size_t e, std::size_t blockSize) noexcept {
    if (blockSize == 0) blockSize = bitshuffleBlockSize(e);
    std::uint64_t bound = (lz4Bound(std::uint64_t(blockSize) * e) + 4) * (n / blockSize);
    const std::uint64_t last = n % blockSize / kBlockMultiple * kBlockMultiple;
    if (last) bound += lz4Bound(last * e) + 4;
    bound += n % kBlockMultiple * e;
    return bound;
}

namespace {

// The block of count elements from element first of a stream of n:
// transposed into the scratch space, then LZ4 into out, which holds room
// bytes. LZ4's result: the bytes written, 0 when they do not fit.
int compressBlock(const unsigned char* src, std::uint64_t n, std::uint64_t first, std::size_t count,
                  std::size_t e, Scratch& scratch, void* out, int room) {
    bitTranspose(src + first * e, scratch.transposed.get(), count, e, scratch.planes.get());
    // The next block is fetched from memory while LZ4 works on this one.
    const std::uint64_t next = (first + count) * e, total = n * e;
    const std::uint64_t ahead = std::min<std::uint64_t>(scratch.bytes, total - std::min(total, next));
    for (std::uint64_t off = 0; off < ahead; off += 64) __builtin_prefetch(src + next + off, 0, 3);
    return LZ4_compress_default(reinterpret_cast<const char*>(scratch.transposed.get()),
                                static_cast<char*>(out), static_cast<int>(count * e), room);
}

// One thread's walk through the whole stream.
StreamResult compressSerial(const unsigned char* src, std::uint64_t n, std::size_t e, std::size_t blockSize,
                            unsigned char* dst, std::uint64_t outCapacity) {
    Scratch scratch(n, blockSize, e);
    const std::size_t blockBytes = scratch.bytes;
    // A block whose worst case does not fit the remaining room is compressed
    // here first and copied only when it fits.
    std::unique_ptr<char[]> spill;
    std::uint64_t pos = 0;
    StreamStatus status = StreamStatus::Ok;

    forEachBlock(n, blockSize, [&](std::uint64_t first, std::size_t count) {
        const std::size_t bytes = count * e;
        const int bound = LZ4_compressBound(static_cast<int>(bytes));
        if (outCapacity < pos + 4) {
            status = StreamStatus::OutputTooSmall;
            return false;
        }
        const std::uint64_t room = outCapacity - pos - 4;
        int written;
        if (room >= std::uint64_t(bound)) {
            written = compressBlock(src, n, first, count, e, scratch, dst + pos + 4, bound);
        } else {
            if (!spill) spill.reset(new char[lz4Bound(blockBytes)]);
            written = compressBlock(src, n, first, count, e, scratch, spill.get(), bound);
            if (written > 0 && std::uint64_t(written) <= room)
                std::memcpy(dst + pos + 4, spill.get(), written);
            else
                written = 0;
            if (written == 0) {
                status = StreamStatus::OutputTooSmall;
                return false;
            }
        }
        if (written <= 0) {
            status = StreamStatus::BadBlock;
            return false;
        }
        writeBE32(dst + pos, static_cast<std::uint32_t>(written));
        pos += 4 + std::uint64_t(written);
        return true;
    });
    if (status != StreamStatus::Ok) return {status, 0, 0};
    return {StreamStatus::Ok, pos, 0};
}

// A decoded stream of at least this many bytes is written past the caches
// (Store::Streaming): the share of the last-level cache one reader can count
// on is smaller, so the stream's first bytes would be gone from there before
// anyone read them, and writing it through the caches would first read every
// line of it from memory. (The cache sizes the system reports are those of a
// whole socket on some machines, no measure of that share.)
constexpr std::uint64_t kStreamingBytes = std::uint64_t(16) << 20;

Store storeFor(std::uint64_t n, std::size_t e) noexcept {
    return n * e >= kStreamingBytes ? Store::Streaming : Store::Cached;
}

// One thread's walk through the whole stream.
StreamResult decompressSerial(const void* in, std::uint64_t inSize, std::uint64_t n, std::size_t e,
                              std::size_t blockSize, void* out) {
    const auto* src = static_cast<const unsigned char*>(in);
    auto* dst = static_cast<unsigned char*>(out);
    Scratch scratch(n, blockSize, e);
    const Store store = storeFor(n, e);
    std::uint64_t pos = 0;
    StreamResult result{StreamStatus::Ok, 0, 0};

    forEachBlock(n, blockSize, [&](std::uint64_t first, std::size_t count) {
        const std::size_t bytes = count * e;
        if (inSize - pos < 4) {
            result.status = StreamStatus::Truncated;
            return false;
        }
        const std::uint32_t stored = readBE32(src + pos);
        if (stored > inSize - pos - 4 || stored > 0x7FFFFFFFu) {
            result.status = StreamStatus::Truncated;
            return false;
        }
        const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(src + pos + 4),
                                            reinterpret_cast<char*>(scratch.transposed.get()),
                                            static_cast<int>(stored), static_cast<int>(bytes));
        if (got != static_cast<int>(bytes)) {
            result.status = StreamStatus::BadBlock;
            result.lz4Result = got;
            return false;
        }
        bitUntranspose(scratch.transposed.get(), dst + first * e, count, e, scratch.planes.get(), store);
        pos += 4 + std::uint64_t(stored);
        return true;
    });
    if (store == Store::Streaming) streamingFence();
    if (result.status != StreamStatus::Ok) return result;

    const std::uint64_t rest = n % kBlockMultiple * e;
    if (inSize - pos < rest) return {StreamStatus::Truncated, 0, 0};
    if (rest) std::memcpy(dst + (n - n % kBlockMultiple) * e, src + pos, rest);
    return {StreamStatus::Ok, pos + rest, 0};
}

// Streams of fewer raw bytes than this stay on the calling thread: handing
// out work costs more than it saves.
constexpr std::uint64_t kParallelBytes = std::uint64_t(2) << 20;
// Raw bytes per thread at the least, and the most threads used.
constexpr std::uint64_t kBytesPerThread = std::uint64_t(1) << 20;
constexpr unsigned kMaxThreads = 8;
// Blocks handed to a thread at a time (of 8 KiB each by default).
constexpr std::size_t kBlocksPerTask = 16;

// Threads worth using for a stream of that many raw bytes (the pool bounds
// them by the process-wide setting).
unsigned codingThreads(std::uint64_t bytes) {
    if (bytes < kParallelBytes) return 1;
    return static_cast<unsigned>(
        std::min<std::uint64_t>({numThreads(), kMaxThreads, bytes / kBytesPerThread}));
}

struct Block {
    std::uint64_t first;   // first element
    std::uint64_t pos;     // offset of the block's LZ4 data in the stream
    std::uint32_t count;   // elements
    std::uint32_t stored;  // LZ4 bytes
};

// Raw bytes an encoding thread compresses at a time at the least (whole
// blocks: 16 of the default 8 KiB).
constexpr std::uint64_t kGroupBytes = std::uint64_t(128) << 10;
// Group buffers kept from one encoding for the next.
constexpr std::size_t kSpareBuffers = 8;

using Buffer = std::unique_ptr<unsigned char[]>;

// Buffers of groups compressed ahead of their place, of one size at a time,
// a few kept between encodings so that their pages stay mapped.
class SpareBuffers {
public:
    Buffer take(std::size_t bytes) {
        {
            std::lock_guard lock(_m);
            if (bytes == _bytes && _count > 0) return std::move(_kept[--_count]);
        }
        return Buffer(new unsigned char[bytes]);
    }
    void give(Buffer buffer, std::size_t bytes) noexcept {
        std::lock_guard lock(_m);
        if (bytes != _bytes) {
            while (_count > 0) _kept[--_count].reset();
            _bytes = bytes;
        }
        if (_count < kSpareBuffers) _kept[_count++] = std::move(buffer);
    }

private:
    std::mutex _m;
    std::size_t _bytes = 0;
    std::array<Buffer, kSpareBuffers> _kept;
    std::size_t _count = 0;
};

// Never destroyed: an encoding may run while the process ends.
SpareBuffers& spareBuffers() {
    static SpareBuffers* const spares = new SpareBuffers;
    return *spares;
}

// The groups of a parallel encoding take their places in stream order. The
// group that comes next (every group before it placed) is compressed
// straight into the output when its worst case fits there; any other group
// into a buffer of its own, which the thread that places the group before it
// copies to its place. Nobody waits: a group is placed by whichever thread
// finishes last of it and those before it.
class GroupOrder {
public:
    GroupOrder(unsigned char* dst, std::uint64_t capacity, std::size_t groups, std::size_t bufferBytes)
        : _dst(dst), _capacity(capacity), _bufferBytes(bufferBytes), _pending(groups) {
        _free.reserve(groups);
    }
    ~GroupOrder() {
        for (Buffer& b : _free) spareBuffers().give(std::move(b), _bufferBytes);
    }
    GroupOrder(const GroupOrder&) = delete;
    GroupOrder& operator=(const GroupOrder&) = delete;

    bool failed() {
        std::lock_guard lock(_m);
        return _status != StreamStatus::Ok;
    }
    // The output at group g's place when g comes next and its worst case
    // fits, else null.
    unsigned char* direct(std::size_t g) {
        std::lock_guard lock(_m);
        if (g != _placed || _status != StreamStatus::Ok || _capacity - _pos < _bufferBytes) return nullptr;
        return _dst + _pos;
    }
    Buffer buffer() {
        {
            std::lock_guard lock(_m);
            if (!_free.empty()) {
                Buffer b = std::move(_free.back());
                _free.pop_back();
                return b;
            }
        }
        return spareBuffers().take(_bufferBytes);
    }
    // Group g is compressed to n bytes, at its place (own null) or in own.
    // False once the stream has failed.
    bool done(std::size_t g, Buffer own, std::uint64_t n) {
        std::lock_guard lock(_m);
        if (_status != StreamStatus::Ok) {
            if (own) _free.push_back(std::move(own));
            return false;
        }
        if (!own) {
            _pos += n;
            ++_placed;
        } else {
            _pending[g] = {std::move(own), n};
        }
        while (_placed < _pending.size() && _pending[_placed].bytes) {
            Pending& p = _pending[_placed];
            if (_capacity - _pos < p.bytes) {
                _status = StreamStatus::OutputTooSmall;
                break;
            }
            std::memcpy(_dst + _pos, p.buffer.get(), p.bytes);
            _pos += p.bytes;
            _free.push_back(std::move(p.buffer));
            ++_placed;
        }
        return _status == StreamStatus::Ok;
    }
    void fail(StreamStatus status) {
        std::lock_guard lock(_m);
        if (_status == StreamStatus::Ok) _status = status;
    }
    StreamResult result() {
        std::lock_guard lock(_m);
        return {_status, _status == StreamStatus::Ok ? _pos : 0, 0};
    }

private:
    struct Pending {
        Buffer buffer;
        std::uint64_t bytes = 0;
    };

    std::mutex _m;
    unsigned char* const _dst;
    const std::uint64_t _capacity;
    const std::size_t _bufferBytes;  // the worst case of a group
    std::uint64_t _pos = 0;          // bytes placed
    std::size_t _placed = 0;         // groups placed
    StreamStatus _status = StreamStatus::Ok;
    std::vector<Pending> _pending;
    std::vector<Buffer> _free;  // buffers of this encoding free again (never more than groups)
};

// Groups of blocks compressed on the threads of the pool, handed out in
// stream order: the bytes of the serial walk.
StreamResult compressParallel(const unsigned char* src, std::uint64_t n, std::size_t e, std::size_t blockSize,
                              unsigned char* dst, std::uint64_t outCapacity, unsigned threads) {
    const std::uint64_t full = n / blockSize;
    std::size_t last = static_cast<std::size_t>(n % blockSize);
    last -= last % kBlockMultiple;
    const std::uint64_t blocks = full + (last ? 1 : 0);
    const std::uint64_t blockBytes = largestBlock(n, blockSize) * e;
    const std::uint64_t perGroup = std::max<std::uint64_t>(1, kGroupBytes / blockBytes);
    const std::size_t groups = static_cast<std::size_t>((blocks + perGroup - 1) / perGroup);
    GroupOrder order(dst, outCapacity, groups,
                     static_cast<std::size_t>((4 + lz4Bound(blockBytes)) * perGroup));
    parallelFor(
        groups,
        [&](std::size_t g) {
            if (order.failed()) return false;
            Scratch scratch(n, blockSize, e);
            Buffer own;
            unsigned char* out = order.direct(g);
            if (!out) {
                own = order.buffer();
                out = own.get();
            }
            std::uint64_t pos = 0;
            const std::uint64_t end = std::min<std::uint64_t>(blocks, (g + 1) * perGroup);
            for (std::uint64_t k = g * perGroup; k < end; ++k) {
                const std::uint64_t first = k * blockSize;
                const std::size_t count = k < full ? blockSize : last;
                const int written = compressBlock(src, n, first, count, e, scratch, out + pos + 4,
                                                  LZ4_compressBound(static_cast<int>(count * e)));
                if (written <= 0) {
                    order.fail(StreamStatus::BadBlock);
                    return false;
                }
                writeBE32(out + pos, static_cast<std::uint32_t>(written));
                pos += 4 + std::uint64_t(written);
            }
            return order.done(g, std::move(own), pos);
        },
        threads);
    return order.result();
}

}  // namespace

StreamResult bitshuffleLz4Compress(const void* in, std::uint64_t n, std::size_t e, std::size_t blockSize,
                                   void* out, std::uint64_t outCapacity) {
    const auto* src = static_cast<const unsigned char*>(in);
    auto* dst = static_cast<unsigned char*>(out);
    const unsigned threads = codingThreads(n * e);
    const StreamResult r = threads < 2 ? compressSerial(src, n, e, blockSize, dst, outCapacity)
                                       : compressParallel(src, n, e, blockSize, dst, outCapacity, threads);
    if (r.status != StreamStatus::Ok) return r;
    const std::uint64_t rest = n % kBlockMultiple * e;
    if (outCapacity - r.bytes < rest) return {StreamStatus::OutputTooSmall, 0, 0};
    if (rest) std::memcpy(dst + r.bytes, src + (n - n % kBlockMultiple) * e, rest);
    return {StreamStatus::Ok, r.bytes + rest, 0};
}

// The blocks are independent: their offsets are found by a walk over the
// length words, then runs of blocks are decoded on the threads of the pool.
// The result is that of the serial walk: a stream whose walk fails is left to
// it, and of several bad blocks the first counts.
StreamResult bitshuffleLz4Decompress(const void* in, std::uint64_t inSize, std::uint64_t n, std::size_t e,
                                     std::size_t blockSize, void* out) {
    // LZ4 expands at most 255-fold: a stream too short for n elements is
    // refused before any scratch space is allocated.
    if (n * e / 256 > inSize) return {StreamStatus::Truncated, 0, 0};
    const unsigned threads = codingThreads(n * e);
    if (threads < 2) return decompressSerial(in, inSize, n, e, blockSize, out);

    const auto* src = static_cast<const unsigned char*>(in);
    auto* dst = static_cast<unsigned char*>(out);
    std::vector<Block> blocks;
    blocks.reserve(n / blockSize + 1);
    std::uint64_t pos = 0;
    const bool walked = forEachBlock(n, blockSize, [&](std::uint64_t first, std::size_t count) {
        if (inSize - pos < 4) return false;
        const std::uint32_t stored = readBE32(src + pos);
        if (stored > inSize - pos - 4 || stored > 0x7FFFFFFFu) return false;
        blocks.push_back({first, pos + 4, static_cast<std::uint32_t>(count), stored});
        pos += 4 + std::uint64_t(stored);
        return true;
    });
    const std::uint64_t rest = n % kBlockMultiple * e;
    if (!walked || inSize - pos < rest) return decompressSerial(in, inSize, n, e, blockSize, out);

    // The blocks are handed out in runs of kBlocksPerTask, in stream order, to
    // whichever thread is free, so that a thread the system holds back delays
    // one run only. A run stops at its first bad block and reports it with
    // LZ4's result, and no run is handed out after it; the runs handed out
    // before it are decoded to their end or their own first bad block, so the
    // least reported block is the first bad block of the stream.
    std::mutex failureMutex;
    std::size_t failedBlock = SIZE_MAX;
    int failedResult = 0;
    const std::size_t tasks = (blocks.size() + kBlocksPerTask - 1) / kBlocksPerTask;
    const Store store = storeFor(n, e);
    parallelFor(
        tasks,
        [&](std::size_t task) {
            Scratch scratch(n, blockSize, e);
            // What a run streamed is in memory before the run is counted done.
            struct Fence {
                Store store;
                ~Fence() {
                    if (store == Store::Streaming) streamingFence();
                }
            } fence{store};
            const std::size_t end = std::min(blocks.size(), (task + 1) * kBlocksPerTask);
            for (std::size_t k = task * kBlocksPerTask; k < end; ++k) {
                const Block& b = blocks[k];
                const std::size_t bytes = std::size_t(b.count) * e;
                const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(src + b.pos),
                                                    reinterpret_cast<char*>(scratch.transposed.get()),
                                                    static_cast<int>(b.stored), static_cast<int>(bytes));
                if (got != static_cast<int>(bytes)) {
                    std::lock_guard lock(failureMutex);
                    if (k < failedBlock) {
                        failedBlock = k;
                        failedResult = got;
                    }
                    return false;
                }
                bitUntranspose(scratch.transposed.get(), dst + b.first * e, b.count, e, scratch.planes.get(),
                               store);
            }
            return true;
        },
        threads);

    if (failedBlock != SIZE_MAX) return {StreamStatus::BadBlock, 0, failedResult};
    if (rest) std::memcpy(dst + (n - n % kBlockMultiple) * e, src + pos, rest);
    return {StreamStatus::Ok, pos + rest, 0};
}

void bitshuffleBlocked(const void* in, void* out, std::uint64_t n, std::size_t e, std::size_t blockSize,
                       bool inverse) {
    const auto* src = static_cast<const unsigned char*>(in);
    auto* dst = static_cast<unsigned char*>(out);
    Scratch scratch(n, blockSize, e);
    forEachBlock(n, blockSize, [&](std::uint64_t first, std::size_t count) {
        if (inverse)
            bitUntranspose(src + first * e, dst + first * e, count, e, scratch.planes.get());
        else
            bitTranspose(src + first * e, dst + first * e, count, e, scratch.planes.get());
        return true;
    });
    const std::uint64_t rest = n % kBlockMultiple * e;
    if (rest) std::memcpy(dst + (n - n % kBlockMultiple) * e, src + (n - n % kBlockMultiple) * e, rest);
}

}  // namespace halvren::codec
