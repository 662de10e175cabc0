// The chunk codec: bit transposition against a plain definition on every
// kernel, the stream framing, the YCompression chunk layout, bounded decoding
// of damaged chunks and setFilter on images.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

#include <halvren/YBasicImage.h>
#include <halvren/YCompression.h>
#include <halvren/YException.h>
#include <halvren/YShmImage.h>
#include <halvren/YSimd.h>
#include <halvren/YThreads.h>
#include "YBitshuffle_p.h"

using namespace halvren;
using halvren::image::YCompression;
using halvren::image::YHeapImage;
using Bytes = std::vector<unsigned char>;

namespace {

template <class E>
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

// Row 8j+b, byte i/8, bit i%8 = bit b of byte j of element i.
Bytes plainTranspose(const Bytes& in, std::size_t n, std::size_t e) {
    Bytes out(n * e, 0);
    const std::size_t rowBytes = n / 8;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < e; ++j)
            for (std::size_t b = 0; b < 8; ++b)
                if ((in[i * e + j] >> b) & 1) out[(j * 8 + b) * rowBytes + i / 8] |= 1 << (i % 8);
    return out;
}

Bytes randomBytes(std::size_t n, unsigned seed, int maxValue = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, maxValue);
    Bytes b(n);
    for (auto& x : b) x = static_cast<unsigned char>(d(rng));
    return b;
}

// Poisson-like counts of e bytes: mostly small values, so the stream compresses.
Bytes countsOf(std::size_t n, std::size_t e, unsigned seed) {
    std::mt19937 rng(seed);
    std::poisson_distribution<unsigned> d(3.0);
    Bytes b(n * e, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned v = d(rng);
        std::memcpy(&b[i * e], &v, std::min<std::size_t>(e, sizeof v));
    }
    return b;
}

// Restores the thread setting a test changes.
struct ThreadsGuard {
    explicit ThreadsGuard(int n) : saved(static_cast<int>(numThreads())) { setNumThreads(n); }
    ~ThreadsGuard() { setNumThreads(saved); }
    int saved;
};

// Threads of this process now.
std::size_t processThreads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

const codec::Kernel kAllKernels[] = {codec::Kernel::Scalar, codec::Kernel::Sse2, codec::Kernel::Avx2};

struct KernelGuard {
    explicit KernelGuard(codec::Kernel k) { codec::setActiveKernel(k); }
    ~KernelGuard() { codec::setActiveKernel(codec::bestKernel()); }
};

}  // namespace

TEST(Bitshuffle, TransposeMatchesDefinitionOnEveryKernel) {
    for (codec::Kernel k : kAllKernels) {
        if (static_cast<int>(k) > static_cast<int>(codec::bestKernel())) continue;
        KernelGuard guard(k);
        for (std::size_t e : {1, 2, 3, 4, 8, 12}) {
            for (std::size_t n : {8, 16, 24, 32, 40, 64, 96, 2048, 4096 + 8}) {
                const Bytes in = randomBytes(n * e, unsigned(n * 31 + e));
                Bytes out(n * e), back(n * e), scratch(n * e);
                codec::bitTranspose(in.data(), out.data(), n, e, scratch.data());
                ASSERT_EQ(out, plainTranspose(in, n, e)) << "kernel " << int(k) << " e " << e << " n " << n;
                codec::bitUntranspose(out.data(), back.data(), n, e, scratch.data());
                ASSERT_EQ(back, in) << "kernel " << int(k) << " e " << e << " n " << n;
            }
        }
    }
}

// Elements whose bytes are zero in whole steps of the vector kernels (256
// elements) or hold one set bit there, as the high bytes of small counts do,
// untransposed through the caches and streaming, into outputs of several
// alignments: the bytes of the definition, and nothing written around them.
TEST(Bitshuffle, UntransposeOfSparseBytesMatchesDefinitionInEitherStore) {
    const struct {
        const char* name;
        std::function<unsigned char(std::size_t i, std::size_t j)> byte;
    } patterns[] = {
        {"every byte zero", [](std::size_t, std::size_t) { return 0; }},
        {"bytes in alternate steps",
         [](std::size_t i, std::size_t j) { return (i / 256 + j) % 2 ? 0xA5 : 0; }},
        {"one bit per byte position, once per step",
         [](std::size_t i, std::size_t j) { return i % 256 == 37 * j + 5 ? 1 << (i / 256 % 8) : 0; }},
        {"the low byte only", [](std::size_t i, std::size_t j) { return j == 0 ? (i * 7 + 3) % 11 : 0; }},
    };
    for (codec::Kernel k : kAllKernels) {
        if (static_cast<int>(k) > static_cast<int>(codec::bestKernel())) continue;
        KernelGuard guard(k);
        for (const auto& p : patterns) {
            for (std::size_t e : {1, 2, 4, 8}) {
                for (std::size_t n : {256, 2048, 2048 + 264, 1024 + 8}) {
                    Bytes in(n * e);
                    for (std::size_t i = 0; i < n; ++i)
                        for (std::size_t j = 0; j < e; ++j) in[i * e + j] = p.byte(i, j);
                    const Bytes shuffled = plainTranspose(in, n, e);
                    for (codec::Store store : {codec::Store::Cached, codec::Store::Streaming}) {
                        for (std::size_t offset : {0, 16, 8, 1}) {
                            alignas(64) static unsigned char out[8 * (2048 + 264) + 128];
                            std::memset(out, 0xCC, sizeof out);
                            Bytes scratch(n * e);
                            codec::bitUntranspose(shuffled.data(), out + offset, n, e, scratch.data(), store);
                            codec::streamingFence();
                            const std::string where = std::string(p.name) + ", kernel " +
                                                      std::to_string(int(k)) + " e " + std::to_string(e) +
                                                      " n " + std::to_string(n) +
                                                      (store == codec::Store::Streaming ? " streaming" : "") +
                                                      " at offset " + std::to_string(offset);
                            ASSERT_TRUE(std::equal(in.begin(), in.end(), out + offset)) << where;
                            ASSERT_TRUE(std::all_of(out, out + offset, [](unsigned char c) {
                                return c == 0xCC;
                            })) << where;
                            ASSERT_TRUE(std::all_of(out + offset + n * e, out + sizeof out,
                                                    [](unsigned char c) { return c == 0xCC; }))
                                << where;
                        }
                    }
                }
            }
        }
    }
}

// CTest runs this program twice, the second time with HALVREN_SIMD=portable:
// then no vector set may be used and the codec takes its scalar kernel.
TEST(SimdSwitch, PortableTurnsEveryVectorSetOff) {
    const char* value = std::getenv("HALVREN_SIMD");
    const bool portable = value != nullptr && std::strcmp(value, "portable") == 0;
    EXPECT_EQ(simdPortableForced(), portable);
    if (portable) {
        for (SimdSet set : {SimdSet::Sse2, SimdSet::Avx2, SimdSet::Avx512}) {
            EXPECT_FALSE(simdUsable(set)) << int(set);
        }
        EXPECT_EQ(codec::bestKernel(), codec::Kernel::Scalar);
    } else {
#if defined(__x86_64__)
        EXPECT_EQ(simdUsable(SimdSet::Avx2), __builtin_cpu_supports("avx2") != 0);
        EXPECT_EQ(codec::bestKernel(), simdUsable(SimdSet::Avx2) ? codec::Kernel::Avx2 : codec::Kernel::Sse2);
#endif
    }
}

TEST(Bitshuffle, DefaultBlockSizeAndBound) {
    EXPECT_EQ(codec::bitshuffleBlockSize(1), 8192u);
    EXPECT_EQ(codec::bitshuffleBlockSize(2), 4096u);
    EXPECT_EQ(codec::bitshuffleBlockSize(4), 2048u);
    EXPECT_EQ(codec::bitshuffleBlockSize(3), 2728u);
    EXPECT_EQ(codec::bitshuffleBlockSize(128), 128u);
    // One full block of 2048 x 4 bytes, one of 8 elements, 3 elements left raw.
    EXPECT_EQ(codec::bitshuffleLz4Bound(2048 + 11, 4, 0),
              (8192u + 8192 / 255 + 16 + 4) + (32u + 16 + 4) + 12u);
}

TEST(Bitshuffle, StreamIsTheSameOnEveryKernelAndRoundTrips) {
    for (std::size_t e : {2, 4}) {
        for (std::size_t n : {7, 8, 4095, 4096, 4097, 10007}) {
            const Bytes in = countsOf(n, e, unsigned(n + e));
            Bytes reference;
            for (codec::Kernel k : kAllKernels) {
                if (static_cast<int>(k) > static_cast<int>(codec::bestKernel())) continue;
                KernelGuard guard(k);
                const std::size_t bs = codec::bitshuffleBlockSize(e);
                Bytes out(codec::bitshuffleLz4Bound(n, e, bs));
                const auto r = codec::bitshuffleLz4Compress(in.data(), n, e, bs, out.data(), out.size());
                ASSERT_EQ(r.status, codec::StreamStatus::Ok);
                out.resize(r.bytes);
                if (reference.empty()) reference = out;
                EXPECT_EQ(out, reference) << "kernel " << int(k);
                Bytes back(n * e);
                const auto d = codec::bitshuffleLz4Decompress(out.data(), out.size(), n, e, bs, back.data());
                ASSERT_EQ(d.status, codec::StreamStatus::Ok);
                EXPECT_EQ(d.bytes, out.size());
                EXPECT_EQ(back, in);
            }
        }
    }
}

// Streams of several MiB are decoded on the pool's threads: the same bytes,
// the same bytes read, and the first damage reported as the serial walk
// would, at one thread and at several.
TEST(Bitshuffle, LargeStreamsDecodeAlikeOnOneAndSeveralThreads) {
    const std::size_t e = 4, n = 3 * 1024 * 1024 + 5;  // 12 MiB, a short last block and 5 raw elements
    const Bytes in = countsOf(n, e, 77);
    const std::size_t bs = codec::bitshuffleBlockSize(e);
    Bytes out(codec::bitshuffleLz4Bound(n, e, bs));
    const auto r = codec::bitshuffleLz4Compress(in.data(), n, e, bs, out.data(), out.size());
    ASSERT_EQ(r.status, codec::StreamStatus::Ok);
    out.resize(r.bytes);
    // Offsets of the length words of the blocks (all full: fewer than 8 elements are left).
    std::vector<std::size_t> words;
    for (std::size_t pos = 0; words.size() < n / bs; pos += 4 + codec::readBE32(&out[pos]))
        words.push_back(pos);

    for (int threads : {1, 2, 8}) {
        ThreadsGuard guard(threads);
        Bytes back(n * e);
        const auto d = codec::bitshuffleLz4Decompress(out.data(), out.size(), n, e, bs, back.data());
        ASSERT_EQ(d.status, codec::StreamStatus::Ok) << threads;
        EXPECT_EQ(d.bytes, out.size());
        EXPECT_EQ(back, in) << threads;

        // Damage in two blocks, the later one first in the last run of blocks:
        // the earlier block is the one reported.
        Bytes bad = out;
        for (std::size_t k : {words.size() - 1, words.size() / 3})
            for (std::size_t i = 0; i < 16; ++i) bad[words[k] + 4 + i] = 0xFF;
        const auto b = codec::bitshuffleLz4Decompress(bad.data(), bad.size(), n, e, bs, back.data());
        EXPECT_EQ(b.status, codec::StreamStatus::BadBlock);
        EXPECT_LT(b.lz4Result, 0);
        // A length word past the end: truncated, before any block is decoded.
        Bytes longWord = out;
        codec::writeBE32(&longWord[words[words.size() / 2]], 0x7FFFFFF0u);
        EXPECT_EQ(
            codec::bitshuffleLz4Decompress(longWord.data(), longWord.size(), n, e, bs, back.data()).status,
            codec::StreamStatus::Truncated);
        // The raw elements at the end cut off.
        EXPECT_EQ(codec::bitshuffleLz4Decompress(out.data(), out.size() - 1, n, e, bs, back.data()).status,
                  codec::StreamStatus::Truncated);
    }
}

// Encoding in parallel gives the bytes of the serial walk, at any number of
// threads and block size, and refuses a buffer short of them, by one byte or
// by most of the stream.
TEST(Bitshuffle, LargeStreamsEncodeAlikeOnOneAndSeveralThreads) {
    const std::size_t e = 4, n = 3 * 1024 * 1024 + 5;
    const struct {
        const char* name;
        Bytes in;
    } cases[] = {{"counts", countsOf(n, e, 78)}, {"random bytes", randomBytes(n * e, 79)}};
    for (const auto& c : cases) {
        // Default blocks, tiny ones (many to a group) and blocks larger than a group.
        for (std::size_t bs : {codec::bitshuffleBlockSize(e), std::size_t(24), std::size_t(65536)}) {
            Bytes serial;
            for (int threads : {1, 2, 8}) {
                ThreadsGuard guard(threads);
                Bytes out(codec::bitshuffleLz4Bound(n, e, bs));
                const auto r = codec::bitshuffleLz4Compress(c.in.data(), n, e, bs, out.data(), out.size());
                ASSERT_EQ(r.status, codec::StreamStatus::Ok) << c.name << threads;
                out.resize(r.bytes);
                if (threads == 1) serial = out;
                EXPECT_EQ(out, serial) << c.name << " in blocks of " << bs << " on " << threads << " threads";
                for (std::size_t room : {out.size() - 1, out.size() / 2, std::size_t(3)}) {
                    Bytes tight(room);
                    EXPECT_EQ(codec::bitshuffleLz4Compress(c.in.data(), n, e, bs, tight.data(), tight.size())
                                  .status,
                              codec::StreamStatus::OutputTooSmall)
                        << c.name << bs << " " << threads << " " << room;
                }
            }
            Bytes back(n * e);
            ASSERT_EQ(
                codec::bitshuffleLz4Decompress(serial.data(), serial.size(), n, e, bs, back.data()).status,
                codec::StreamStatus::Ok);
            EXPECT_EQ(back, c.in) << c.name << bs;
        }
    }
}

// At one thread, decoding never adds a thread to the process (a sampler
// watches the process's thread count throughout).
TEST(Bitshuffle, OneThreadMeansTheCallersThreadAlone) {
    const std::size_t e = 4, n = 4 * 1024 * 1024;
    const Bytes in = countsOf(n, e, 5);
    const std::size_t bs = codec::bitshuffleBlockSize(e);
    Bytes out(codec::bitshuffleLz4Bound(n, e, bs)), back(n * e);
    out.resize(codec::bitshuffleLz4Compress(in.data(), n, e, bs, out.data(), out.size()).bytes);

    ThreadsGuard guard(1);
    const std::size_t base = processThreads();
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> most{0};
    std::thread sampler([&] {
        while (!stop) most = std::max(most.load(), processThreads());
    });
    for (int round = 0; round < 5; ++round)
        ASSERT_EQ(codec::bitshuffleLz4Decompress(out.data(), out.size(), n, e, bs, back.data()).status,
                  codec::StreamStatus::Ok);
    stop = true;
    sampler.join();
    EXPECT_EQ(back, in);
    EXPECT_LE(most.load(), base + 1);  // the sampler itself
}

TEST(Bitshuffle, BlockedShuffleWithoutCompressionRoundTrips) {
    const std::size_t n = 5003, e = 4;
    const Bytes in = randomBytes(n * e, 9);
    Bytes shuffled(n * e), back(n * e);
    codec::bitshuffleBlocked(in.data(), shuffled.data(), n, e, 2048, false);
    // First block is the plain transposition of the first 2048 elements.
    const Bytes first(in.begin(), in.begin() + 2048 * e);
    EXPECT_TRUE(
        std::equal(shuffled.begin(), shuffled.begin() + 2048 * e, plainTranspose(first, 2048, e).begin()));
    // The last n % 8 elements are copied unchanged.
    EXPECT_TRUE(std::equal(shuffled.end() - 3 * e, shuffled.end(), in.end() - 3 * e));
    codec::bitshuffleBlocked(shuffled.data(), back.data(), n, e, 2048, true);
    EXPECT_EQ(back, in);
}

// ---- YCompression chunk layout -------------------------------------------------

TEST(Compression, Lz4ChunkLayout) {
    {  // 100 zero bytes: one block, shorter than 100 bytes
        const Bytes zeros(100, 0);
        Bytes out(YCompression::compressionBound(YCompression::LZ4, 100));
        std::uint32_t size = out.size();
        YCompression::lz4Encode(zeros.data(), 100, out.data(), size, 0);
        const Bytes header{0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 100};
        EXPECT_TRUE(std::equal(header.begin(), header.end(), out.begin()));
        const std::uint32_t stored = codec::readBE32(&out[12]);
        EXPECT_LT(stored, 100u);
        EXPECT_EQ(size, 16 + stored);
        Bytes back(100, 7);
        std::uint32_t n = back.size();
        YCompression::lz4Decode(out.data(), size, back.data(), n);
        EXPECT_EQ(n, 100u);
        EXPECT_EQ(back, zeros);
    }
    {  // 100 random bytes are stored raw
        const Bytes noise = randomBytes(100, 1);
        Bytes out(YCompression::compressionBound(YCompression::LZ4, 100));
        std::uint32_t size = out.size();
        YCompression::lz4Encode(noise.data(), 100, out.data(), size, 0);
        EXPECT_EQ(size, 116u);
        EXPECT_EQ(codec::readBE32(&out[12]), 100u);
        EXPECT_TRUE(std::equal(noise.begin(), noise.end(), out.begin() + 16));
    }
    {  // 10 bytes in blocks of 4: three blocks of 4, 4 and 2
        const Bytes ten = randomBytes(10, 2);
        Bytes out(64);
        std::uint32_t size = out.size();
        YCompression::lz4Encode(ten.data(), 10, out.data(), size, 4);
        EXPECT_EQ(codec::readBE32(&out[8]), 4u);
        EXPECT_EQ(size, 12u + 3 * 4 + 10);
        EXPECT_EQ(codec::readBE32(&out[12]), 4u);
        EXPECT_EQ(codec::readBE32(&out[20]), 4u);
        EXPECT_EQ(codec::readBE32(&out[28]), 2u);
        Bytes back(10);
        std::uint32_t n = 10;
        YCompression::lz4Decode(out.data(), size, back.data(), n);
        EXPECT_EQ(back, ten);
    }
    {  // empty input: header alone, size and block size 0
        Bytes out(16, 0xFF);
        std::uint32_t size = out.size();
        YCompression::lz4Encode(nullptr, 0, out.data(), size, 0);
        EXPECT_EQ(size, 12u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), Bytes(12, 0));
        std::uint32_t n = 0;
        YCompression::lz4Decode(out.data(), size, nullptr, n);
        EXPECT_EQ(n, 0u);
    }
}

TEST(Compression, Lz4EncoderLimits) {
    const Bytes zeros(100, 0);
    Bytes out(200);
    std::uint32_t size = 15;
    EXPECT_EQ(messageOf<YOutOfRangeException>(
                  [&] { YCompression::lz4Encode(zeros.data(), 100, out.data(), size); }),
              "YCompression: outBufferSize too small");
    // Incompressible data with room for the raw block but not LZ4's worst case is stored raw.
    const Bytes noise = randomBytes(100, 3);
    size = 116;
    YCompression::lz4Encode(noise.data(), 100, out.data(), size);
    EXPECT_EQ(size, 116u);
    size = 115;
    EXPECT_EQ(messageOf<YOutOfRangeException>(
                  [&] { YCompression::lz4Encode(noise.data(), 100, out.data(), size); }),
              "YCompression: outBufferSize too small");
    size = 200;
    EXPECT_EQ(messageOf<YRuntimeException>(
                  [&] { YCompression::lz4Encode(noise.data(), 0x80000000u, out.data(), size); }),
              "YCompression: Lz4 can only compress chunks up to 2GB");
}

TEST(Compression, BitshuffleChunkLayout) {
    for (auto [filter, e] : {std::pair{YCompression::BS2LZ4, 2u}, std::pair{YCompression::BS4LZ4, 4u}}) {
        const std::uint32_t n = 10007 * e;
        const Bytes in = countsOf(10007, e, 5);
        Bytes out(YCompression::compressionBound(filter, n));
        std::uint32_t size = out.size();
        YCompression::encode(filter, in.data(), n, out.data(), size);
        EXPECT_EQ(codec::readBE32(&out[0]), 0u);
        EXPECT_EQ(codec::readBE32(&out[4]), n);
        EXPECT_EQ(codec::readBE32(&out[8]), 8192u);
        Bytes back(n);
        std::uint32_t got = n;
        YCompression::decode(filter, out.data(), size, back.data(), got);
        EXPECT_EQ(got, n);
        EXPECT_EQ(back, in);
    }
    Bytes out(64);
    std::uint32_t size = out.size();
    const Bytes seven(7, 1);
    EXPECT_EQ(messageOf<YOutOfRangeException>(
                  [&] { YCompression::bshufCompressLz4(seven.data(), 7, out.data(), size, 2); }),
              "Non integer number of elements");
    // encode() wants a capacity of at least n.
    const Bytes zeros(100, 0);
    size = 99;
    EXPECT_EQ(messageOf<YOutOfRangeException>(
                  [&] { YCompression::encode(YCompression::BS4LZ4, zeros.data(), 100, out.data(), size); }),
              "YCompression: outBufferSize too small");
    // The encoder never writes past the capacity.
    const Bytes noise = randomBytes(4096, 4);
    Bytes small(200, 0xAB);
    size = 100;
    EXPECT_EQ(messageOf<YOutOfRangeException>(
                  [&] { YCompression::bshufCompressLz4(noise.data(), 4096, small.data(), size, 4); }),
              "YCompression: outBufferSize too small");
    EXPECT_TRUE(std::all_of(small.begin() + 100, small.end(), [](unsigned char c) { return c == 0xAB; }));
}

TEST(Compression, NoneCopiesAndUnknownCodesDoNothing) {
    const Bytes in{1, 2, 3};
    Bytes out(3);
    std::uint32_t size = 3;
    YCompression::encode(YCompression::NONE, in.data(), 3, out.data(), size);
    EXPECT_EQ(out, in);
    size = 2;
    EXPECT_THROW(YCompression::decode(YCompression::NONE, in.data(), 3, out.data(), size),
                 YOutOfRangeException);
    size = 77;
    YCompression::encode(static_cast<YCompression::FILTER>(5), in.data(), 3, out.data(), size);
    YCompression::decode(static_cast<YCompression::FILTER>(-2), in.data(), 3, out.data(), size);
    EXPECT_EQ(size, 77u);
}

// ---- damaged chunks ------------------------------------------------------------

TEST(Compression, DamagedHeadersAreRefused) {
    Bytes out(64);
    // First word not 0, or a size above the chunk's decoded size: a damaged
    // chunk (never "out of range"), nothing written.
    Bytes chunk{0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 1, 2, 3, 4};
    Bytes dst(8, 0x55);
    std::uint32_t n = 8;
    EXPECT_EQ(messageOf<YImageCorruptedException>(
                  [&] { YCompression::lz4Decode(chunk.data(), chunk.size(), dst.data(), n); }),
              "YCompression: Chunk header's first word is not 0");
    chunk[3] = 0;
    n = 3;
    EXPECT_EQ(messageOf<YImageCorruptedException>(
                  [&] { YCompression::lz4Decode(chunk.data(), chunk.size(), dst.data(), n); }),
              "YCompression: Chunk header announces 4 bytes, more than the 3 expected");
    for (auto filter : {YCompression::BS2LZ4, YCompression::BS4LZ4}) {
        n = 3;
        EXPECT_THROW(YCompression::decode(filter, chunk.data(), chunk.size(), dst.data(), n),
                     YImageCorruptedException);
    }
    EXPECT_EQ(dst, Bytes(8, 0x55));
    // LZ4 blocks of 0 bytes with a size above 0 would never advance; a
    // bitshuffle block size of 0 stands for the default block (here fewer than
    // 8 elements: copied unchanged).
    const Bytes zeroBlock{0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    n = 8;
    EXPECT_THROW(YCompression::decode(YCompression::LZ4, zeroBlock.data(), zeroBlock.size(), dst.data(), n),
                 YImageCorruptedException);
    for (auto filter : {YCompression::BS2LZ4, YCompression::BS4LZ4}) {
        Bytes got(8, 0x55);
        n = 8;
        YCompression::decode(filter, zeroBlock.data(), zeroBlock.size(), got.data(), n);
        EXPECT_EQ(got, (Bytes{0, 0, 0, 8, 1, 2, 3, 4}));
    }
    // Shorter than the header.
    n = 8;
    EXPECT_THROW(YCompression::lz4Decode(chunk.data(), 11, dst.data(), n), YImageCorruptedException);
    // A bitshuffle block size that is no multiple of 8 elements.
    Bytes badBlock{0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 12, 0, 0, 0, 0};
    n = 8;
    EXPECT_THROW(YCompression::bshufUncompressLz4(badBlock.data(), badBlock.size(), dst.data(), n, 4),
                 YImageCorruptedException);
}

TEST(Compression, EveryTruncationIsRefused) {
    for (auto filter : {YCompression::LZ4, YCompression::BS2LZ4, YCompression::BS4LZ4}) {
        const Bytes in = countsOf(4097, 4, 11);
        const std::uint32_t n = in.size();
        Bytes chunk(YCompression::compressionBound(filter, n));
        std::uint32_t size = chunk.size();
        if (filter == YCompression::LZ4)
            YCompression::lz4Encode(in.data(), n, chunk.data(), size, 4096);
        else
            YCompression::encode(filter, in.data(), n, chunk.data(), size);
        chunk.resize(size);
        for (std::uint32_t cut = 0; cut < size; ++cut) {
            // An exact-size copy, so that a read past the end is caught by the sanitizer.
            const std::unique_ptr<unsigned char[]> part(new unsigned char[cut ? cut : 1]);
            std::memcpy(part.get(), chunk.data(), cut);
            Bytes dst(n);
            std::uint32_t got = n;
            try {
                YCompression::decode(filter, part.get(), cut, dst.data(), got);
                ADD_FAILURE() << "filter " << filter << ": truncation to " << cut << " bytes decoded";
            } catch (const YImageCorruptedException&) {
                // A block cut inside its LZ4 bytes fails in the LZ4 decoder, as damaged too.
            }
        }
    }
}

TEST(Compression, LengthsPastTheEndAndBadBlocks) {
    const Bytes in = countsOf(2048, 4, 12);
    Bytes chunk(YCompression::compressionBound(YCompression::BS4LZ4, 8192));
    std::uint32_t size = chunk.size();
    YCompression::bshufCompressLz4(in.data(), 8192, chunk.data(), size, 4);
    chunk.resize(size);
    Bytes dst(8192);
    std::uint32_t n = 8192;
    Bytes longLength = chunk;
    codec::writeBE32(&longLength[12], 0xFFFFFFF0u);
    EXPECT_THROW(YCompression::bshufUncompressLz4(longLength.data(), size, dst.data(), n, 4),
                 YImageCorruptedException);
    // Garbage in the LZ4 bytes: the bounded decoder reports an error code.
    Bytes garbage = chunk;
    for (std::size_t i = 16; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(i * 37);
    n = 8192;
    EXPECT_EQ(messageOf<YImageCorruptedException>([&] {
                  YCompression::bshufUncompressLz4(garbage.data(), size, dst.data(), n, 4);
              }).rfind("Error in bitshuffle with error code: -", 0),
              0u);
    // LZ4 chunk whose block does not decode to its length.
    Bytes lz{0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 20, 0, 0, 0, 2, 0x10, 0x41};
    n = 20;
    EXPECT_EQ(messageOf<YImageCorruptedException>(
                  [&] { YCompression::lz4Decode(lz.data(), lz.size(), dst.data(), n); }),
              "YCompression: Decompressed size of 20 bytes expected. Got 1 bytes.\n");
    lz[15] = 9;  // stored length past the end
    n = 20;
    EXPECT_THROW(YCompression::lz4Decode(lz.data(), lz.size(), dst.data(), n), YImageCorruptedException);
}

// ---- setFilter -------------------------------------------------------------------

TEST(SetFilter, CompressesAndRestoresAnImage) {
    std::vector<int> px(1000);
    for (int i = 0; i < 1000; ++i) px[i] = (i % 17) - 8;
    for (auto filter : {YCompression::LZ4, YCompression::BS2LZ4, YCompression::BS4LZ4}) {
        YHeapImage img(px.data(), 1000u);
        const YHeapImage copy = img;
        img.setFilter(filter);
        EXPECT_EQ(img.filter(), filter);
        EXPECT_EQ(img.size(), 1000u);
        EXPECT_LT(img.usedBytes(), 4000u);
        EXPECT_EQ(copy.filter(), YCompression::NONE);  // the shared copy keeps its form
        std::uint32_t check = 4000;
        Bytes raw(4000);
        YCompression::decode(filter, img.cdata(), img.usedBytes(), raw.data(), check);
        EXPECT_EQ(std::memcmp(raw.data(), px.data(), 4000), 0);
        // Change of codec goes through raw.
        const auto other = filter == YCompression::LZ4 ? YCompression::BS4LZ4 : YCompression::LZ4;
        img.setFilter(other);
        EXPECT_EQ(img.filter(), other);
        img.setFilter(YCompression::NONE);
        EXPECT_EQ(img.filter(), YCompression::NONE);
        ASSERT_EQ(img.usedBytes(), 4000u);
        EXPECT_EQ(std::memcmp(img.cdata(), px.data(), 4000), 0);
    }
}

TEST(SetFilter, NoOpsBoundsAndRefusals) {
    YHeapImage empty(static_cast<const int*>(nullptr));
    empty.setFilter(YCompression::LZ4);
    EXPECT_EQ(empty.filter(), YCompression::NONE);

    std::vector<unsigned short> px(64, 3);
    YHeapImage img(px.data(), 8u, 8u);
    img.setFilter(YCompression::NONE);
    EXPECT_EQ(img.usedBytes(), 128u);
    // A bound in pixels sets the capacity.
    img.setFilter(YCompression::BS2LZ4, 100);
    EXPECT_EQ(img.filter(), YCompression::BS2LZ4);
    EXPECT_EQ(img.imageData().capacity(), 200u);
    img.setFilter(YCompression::NONE);
    // A bound too small fails and leaves the image raw.
    EXPECT_THROW(img.setFilter(YCompression::LZ4, 4), YOutOfRangeException);
    EXPECT_EQ(img.filter(), YCompression::NONE);
    EXPECT_EQ(img.usedBytes(), 128u);
    EXPECT_THROW(img.setFilter(static_cast<YCompression::FILTER>(3)), YNotImplementedException);

    // A chunk that decodes to fewer bytes than the shape needs is refused.
    std::vector<int> four(4, 9);
    YHeapImage small(four.data(), 4u);
    small.setFilter(YCompression::LZ4);
    YHeapImage wrongShape = small;
    auto shape = small.shape();
    shape[0] = 8;
    wrongShape.setRawData(small.imageData(), shape, datatypes::INT, 32, YCompression::LZ4);
    EXPECT_THROW(wrongShape.setFilter(YCompression::NONE), YException);
    EXPECT_EQ(wrongShape.filter(), YCompression::LZ4);
}

TEST(SetFilter, SharedMemoryImageStaysInItsSegment) {
    namespace bip = boost::interprocess;
    const std::string name = "hvcodec_" + std::to_string(::getpid());
    bip::shared_memory_object::remove(name.c_str());
    struct Remover {
        std::string name;
        ~Remover() { bip::shared_memory_object::remove(name.c_str()); }
    } remover{name};
    image::YShmSegment segment(bip::create_only, name.c_str(), 1 << 20);
    const image::YShmAllocator alloc(segment.get_segment_manager());
    const auto inSegment = [&](const char* p) {
        const char* base = static_cast<const char*>(segment.get_address());
        return p >= base && p < base + segment.get_size();
    };

    std::vector<unsigned> px(20000);
    for (unsigned i = 0; i < px.size(); ++i) px[i] = i % 7;
    image::YShmImage img(px.data(), 200u, 100u, alloc);
    img.setFilter(YCompression::BS4LZ4);
    EXPECT_EQ(img.filter(), YCompression::BS4LZ4);
    EXPECT_LT(img.usedBytes(), 80000u);
    EXPECT_TRUE(inSegment(img.cdata()));
    img.setFilter(YCompression::NONE);
    ASSERT_EQ(img.usedBytes(), 80000u);
    EXPECT_TRUE(inSegment(img.cdata()));
    EXPECT_EQ(std::memcmp(img.cdata(), px.data(), 80000), 0);

    // No room in the segment for the compressed buffer: the image stays as it was.
    image::YShmImage big(px.data(), 200u, 100u, alloc);
    std::vector<image::YShmImage> fillers;
    try {
        for (;;) fillers.emplace_back(px.data(), 200u, 100u, alloc);
    } catch (...) {
    }
    EXPECT_ANY_THROW(big.setFilter(YCompression::LZ4));
    EXPECT_EQ(big.filter(), YCompression::NONE);
    EXPECT_EQ(std::memcmp(big.cdata(), px.data(), 80000), 0);
}
