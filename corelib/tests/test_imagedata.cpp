#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <halvren/YBasicImageData.h>
#include <halvren/YBlockPool.h>

using halvren::image::YImageData;

TEST(ImageData, ResizeZeroAndEmptiness) {
    YImageData none;
    none.resize(0);
    EXPECT_FALSE(none.hasBlock());
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.data(), nullptr);

    YImageData some(8);
    some.resize(0);
    EXPECT_TRUE(some.hasBlock());
    EXPECT_EQ(some.capacity(), 8u);
    EXPECT_TRUE(some.empty());
    EXPECT_EQ(some.cdata(), nullptr);
    EXPECT_EQ(some.data(), nullptr);
}

TEST(ImageData, WriteToSharedBlockCopiesFirst) {
    YImageData a(4);
    std::memcpy(a.data(), "abcd", 4);
    a.reserve(16);
    a.resize(4);
    YImageData b(a);
    EXPECT_FALSE(a.ownData());
    EXPECT_EQ(a.cdata(), b.cdata());
    b.data()[0] = 'z';
    EXPECT_EQ(std::memcmp(a.cdata(), "abcd", 4), 0);
    EXPECT_EQ(std::memcmp(b.cdata(), "zbcd", 4), 0);
    EXPECT_TRUE(a.ownData());
    EXPECT_TRUE(b.ownData());
    EXPECT_EQ(a.capacity(), 16u);
    EXPECT_EQ(b.capacity(), 16u);
}

TEST(ImageData, ReserveAndResizeCapacity) {
    YImageData a(4);
    YImageData b(a);
    a.reserve(4);  // enough capacity: the block stays shared
    EXPECT_EQ(a.refCount(), 2);
    a.resize(10);
    EXPECT_EQ(a.capacity(), 10u);
    EXPECT_TRUE(a.ownData());
    const char* block = a.cdata();
    a.resize(6);
    EXPECT_EQ(a.cdata(), block);
    EXPECT_EQ(a.capacity(), 10u);
    EXPECT_EQ(a.size(), 6u);
}

TEST(ImageData, Equality) {
    YImageData none1, none2, zero(4);
    zero.resize(0);
    EXPECT_TRUE(none1 == none2);
    EXPECT_FALSE(none1 == zero);
    YImageData x(3), y(3);
    std::memcpy(x.data(), "xyz", 3);
    std::memcpy(y.data(), "xyz", 3);
    EXPECT_TRUE(x == y);
    y.data()[2] = 'w';
    EXPECT_FALSE(x == y);
}

TEST(ImageData, MoveAndAssignment) {
    YImageData a(5);
    const char* block = a.cdata();
    YImageData b(std::move(a));
    EXPECT_FALSE(a.hasBlock());
    EXPECT_EQ(b.cdata(), block);
    YImageData c(2);
    c = b;
    EXPECT_EQ(c.cdata(), block);
    EXPECT_EQ(b.refCount(), 2);
    c.clear();
    EXPECT_EQ(b.refCount(), 1);
    EXPECT_FALSE(c.hasBlock());
}

// Unfilled blocks of a frame's size come back to the next unfilled block of
// that size once no buffer refers to them any more, and only then.
TEST(ImageData, UnfilledBlocksReturnOnlyWhenReleased) {
    using halvren::image::unfilled;
    const std::uint32_t n = 9u << 20;
    const char* first = nullptr;
    {
        YImageData a(n, unfilled);
        first = a.cdata();
        std::memset(a.data(), 0x5a, n);
    }
    YImageData reused(n, unfilled);
    EXPECT_EQ(reused.cdata(), first);

    // A copy holds the block: the next block is another one, and the copy keeps its bytes.
    std::memset(reused.data(), 0x11, n);
    YImageData copy(reused);
    reused = YImageData();
    YImageData other(n, unfilled);
    EXPECT_NE(other.cdata(), copy.cdata());
    std::memset(other.data(), 0x22, n);
    EXPECT_EQ(copy.cdata()[0], 0x11);
    EXPECT_EQ(copy.cdata()[n - 1], 0x11);

    // A block of another size and a plain block never take a released one.
    const char* released = copy.cdata();
    copy = YImageData();
    YImageData larger(n + 4096, unfilled);
    YImageData plain(n);
    EXPECT_NE(larger.cdata(), released);
    EXPECT_NE(plain.cdata(), released);
    YImageData again(n, unfilled);
    EXPECT_EQ(again.cdata(), released);
}

namespace {
// Whether ThreadSanitizer runs the program: g++ says so with
// __SANITIZE_THREAD__, clang only through __has_feature.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Resident bytes of this process (/proc/self/statm).
std::uint64_t residentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long pages = 0, resident = 0;
    const bool read = std::fscanf(f, "%llu %llu", &pages, &resident) == 2;
    std::fclose(f);
    return read ? resident * std::uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}
}  // namespace

// Zero blocks are zero whatever the heap held before (a released frame of the
// size waiting in the pool, small freed blocks), and a large one is the
// kernel's cleared pages: making it touches almost none of them.
TEST(ImageData, ZeroedBlocksAreZeroAndLargeOnesUntouched) {
    using halvren::image::unfilled;
    using halvren::image::zeroed;
    const auto allZero = [](const YImageData& d) {
        return std::all_of(d.cdata(), d.cdata() + d.size(), [](char c) { return c == 0; });
    };
    for (std::uint32_t n : {100u, 3u << 20}) {
        { std::memset(YImageData(n).data(), 0x6b, n); }
        const YImageData small(n, zeroed);
        EXPECT_TRUE(allZero(small)) << n;
    }
    const std::uint32_t n = 64u << 20;
    {
        YImageData dirty(n, unfilled);
        std::memset(dirty.data(), 0x77, n);
    }  // waits in the pool for the next unfilled block of the size
    const std::uint64_t before = residentBytes();
    YImageData large(n, zeroed);
    const std::uint64_t after = residentBytes();
    ASSERT_GT(before, 0u);
    // (ThreadSanitizer's calloc, in place of the C library's, clears what it hands over.)
    if (!kThreadSanitizer) {
        EXPECT_LT(after - std::min(before, after), std::uint64_t(n) / 4);
    }
    EXPECT_TRUE(allZero(large));
    YImageData fromPool(n, unfilled);
    EXPECT_EQ(fromPool.cdata()[n - 1], 0x77);  // the pool's block stayed there
}

TEST(ImageData, UnfilledPoolKeepsTheLatestFewAndHandsEachOnce) {
    using halvren::image::unfilled;
    const std::uint32_t n = 5u << 20;
    std::vector<const char*> order;
    {
        std::vector<YImageData> held;
        for (int i = 0; i < 8; ++i) {
            held.emplace_back(n, unfilled);
            order.push_back(held.back().cdata());
        }
    }  // released in order: the pool keeps the last four
    const std::set<const char*> latest(order.end() - 4, order.end());
    std::vector<YImageData> again;
    for (int i = 0; i < 8; ++i) again.emplace_back(n, unfilled);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(latest.count(again[i].cdata()), 1u) << i;
    std::set<const char*> distinct;
    for (const YImageData& d : again) distinct.insert(d.cdata());
    EXPECT_EQ(distinct.size(), again.size());
}

// Letting the kept blocks go frees only released ones: a block an image holds
// keeps its bytes, and unfilled blocks are handed out as before.
TEST(ImageData, ReleasingKeptBlocksLeavesHeldOnes) {
    using halvren::image::unfilled;
    const std::uint32_t n = 7u << 20;
    YImageData held(n, unfilled);
    std::memset(held.data(), 0x3c, n);
    { YImageData released(n, unfilled); }
    halvren::image::releaseKeptBlocks();
    halvren::image::releaseKeptBlocks();  // nothing left: no double free
    YImageData next(n, unfilled);
    EXPECT_NE(next.cdata(), held.cdata());
    std::memset(next.data(), 0x44, n);
    EXPECT_EQ(held.cdata()[0], 0x3c);
    EXPECT_EQ(held.cdata()[n - 1], 0x3c);
    held = YImageData();
    halvren::image::releaseKeptBlocks();
    YImageData last(n, unfilled);
    std::memset(last.data(), 0x55, n);
    EXPECT_EQ(next.cdata()[n - 1], 0x44);
}

// Threads taking and releasing frames of one size at once: no frame is ever
// handed to two holders (each keeps its own pattern while the others write).
TEST(ImageData, UnfilledBlocksAcrossThreads) {
    using halvren::image::unfilled;
    const std::uint32_t n = 6u << 20;
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<YImageData> kept;
            for (int i = 0; i < 40; ++i) {
                YImageData d(n, unfilled);
                const char mark = static_cast<char>(16 * t + i % 16);
                std::memset(d.data(), mark, n);
                kept.push_back(d);
                if (kept.size() > 2) kept.erase(kept.begin());
                std::this_thread::yield();
                for (std::uint32_t k = 0; k < n; k += 4093)
                    if (d.cdata()[k] != mark) ++faults;
                if (d.cdata()[n - 1] != mark) ++faults;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(faults.load(), 0);
}
