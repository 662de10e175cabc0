// Chunks whose headers announce block sizes far beyond what they hold: the
// codec, YCompression and the bitshuffle filter's callback refuse them (or
// give the right bytes) without allocating more than the chunk can hold.
// Every allocation through operator new is watched for its size.

#include <H5PLextern.h>
#include <H5Zpublic.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <halvren/YCompression.h>
#include <halvren/YException.h>
#include <halvren/YThreads.h>
#include "YBitshuffle_p.h"

using namespace halvren;
using halvren::image::YCompression;
using Bytes = std::vector<unsigned char>;

namespace {

std::atomic<bool> gWatching{false};
std::atomic<std::size_t> gLargest{0};

void* allocate(std::size_t n) {
    if (gWatching.load(std::memory_order_relaxed)) {
        std::size_t seen = gLargest.load(std::memory_order_relaxed);
        while (n > seen && !gLargest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
        }
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

// The largest single allocation made while f runs.
template <class F>
std::size_t largestAllocation(F&& f) {
    gLargest = 0;
    gWatching = true;
    try {
        f();
    } catch (...) {
        gWatching = false;
        throw;
    }
    gWatching = false;
    return gLargest;
}

Bytes readData(const std::string& name) {
    std::ifstream in(std::string(HALVREN_CODEC_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct ThreadsGuard {
    explicit ThreadsGuard(int n) : saved(static_cast<int>(numThreads())) { setNumThreads(n); }
    ~ThreadsGuard() { setNumThreads(saved); }
    int saved;
};

constexpr std::size_t kBound = 1 << 20;  // far above what these few bytes hold

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Chunks of the compressed chunk format (the 12-byte header, then the
// blocks) decoded with elements of 4 bytes: through YCompression into a
// buffer of the size announced, and through the codec as the filter calls it.
TEST(HostileChunks, BlockSizesBeyondTheChunk) {
    for (const char* name :
         {"block_size_beyond_chunk_threaded.chunk", "block_size_beyond_chunk_truncated.chunk",
          "block_size_beyond_tiny_chunk.chunk"}) {
        const Bytes chunk = readData(name);
        ASSERT_GE(chunk.size(), 12u);
        const std::uint32_t size = codec::readBE32(&chunk[4]);
        const std::uint32_t blockBytes = codec::readBE32(&chunk[8]);
        // The output the header asks for, never touched: the caller's to give.
        std::unique_ptr<unsigned char[]> out(new unsigned char[size ? size : 1]);
        for (int threads : {1, 4}) {
            ThreadsGuard guard(threads);
            std::uint32_t n = size;
            const std::size_t yc = largestAllocation([&] {
                EXPECT_THROW(YCompression::decode(YCompression::BS4LZ4, chunk.data(),
                                                  static_cast<std::uint32_t>(chunk.size()), out.get(), n),
                             YException)
                    << name;
            });
            EXPECT_LT(yc, kBound) << name;
            codec::StreamResult r{};
            const std::size_t direct = largestAllocation([&] {
                r = codec::bitshuffleLz4Decompress(chunk.data() + 12, chunk.size() - 12, size / 4, 4,
                                                   blockBytes / 4, out.get());
            });
            EXPECT_NE(r.status, codec::StreamStatus::Ok) << name;
            EXPECT_LT(direct, kBound) << name;
        }
    }
}

// Inputs of the bitshuffle filter's callback: byte 0 the direction, byte 1
// the number of client values (mod 9), the client values (32-bit little
// endian), then the chunk. Each is given in both directions: the callback
// fails (returns 0) or gives the right bytes, and never throws.
TEST(HostileChunks, FilterClientValuesAndHeaders) {
    const auto* filter = static_cast<const H5Z_class2_t*>(H5PLget_plugin_info());
    ASSERT_EQ(filter->id, 32008);
    for (const char* name :
         {"filter_block_size_beyond_chunk_shuffle_only.chunk", "filter_block_size_beyond_chunk_lz4.chunk"}) {
        const Bytes input = readData(name);
        ASSERT_GE(input.size(), 2u);
        const std::size_t count = input[1] % 9;
        ASSERT_GE(input.size(), 2 + 4 * count);
        std::vector<unsigned> cd(count);
        for (std::size_t i = 0; i < count; ++i)
            cd[i] = input[2 + 4 * i] | input[3 + 4 * i] << 8 | input[4 + 4 * i] << 16 |
                    unsigned(input[5 + 4 * i]) << 24;
        const Bytes chunk(input.begin() + 2 + 4 * count, input.end());
        for (unsigned flags : {0u, unsigned(H5Z_FLAG_REVERSE)}) {
            std::size_t bufSize = chunk.size();
            void* buf = H5allocate_memory(chunk.size(), false);
            std::memcpy(buf, chunk.data(), chunk.size());
            std::size_t result = 0;
            const std::size_t largest = largestAllocation(
                [&] { result = filter->filter(flags, count, cd.data(), chunk.size(), &bufSize, &buf); });
            EXPECT_LT(largest, kBound) << name << " flags " << flags;
            // A shuffle of fewer than 8 elements leaves them as they are.
            if (result) {
                EXPECT_EQ(cd.size() > 4 ? cd[4] : 0u, 0u) << name;
                EXPECT_EQ(Bytes(static_cast<unsigned char*>(buf), static_cast<unsigned char*>(buf) + result),
                          chunk)
                    << name;
            }
            H5free_memory(buf);
        }
    }
}
