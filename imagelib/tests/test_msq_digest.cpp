// The digest of a transfer's bytes, taken in place and by the copies that
// move pixels into and out of a data segment: the same value whatever the
// number of threads and the alignment, the copy exact and nothing written
// beside it, and a changed byte, order or length changes it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include <halvren/YThreads.h>
#include "YTransferDigest_p.h"

using halvren::imglib::detail::copyWithDigest;
using halvren::imglib::detail::transferDigest;

namespace {

constexpr std::size_t piece = std::size_t(2) << 20;

std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// Runs f with n threads, and gives the setting back.
template <class F>
void withThreads(int n, F&& f) {
    const int saved = int(halvren::numThreads());
    halvren::setNumThreads(n);
    f();
    halvren::setNumThreads(saved);
}

}  // namespace

TEST(TransferDigest, ACopyIsExactAndTakesTheDigestOfWhatItWrote) {
    // Tails of every kind, one piece and a little more or less, several
    // pieces with a short last one.
    const std::size_t sizes[] = {0, 1, 7, 8, 9, 31, 32, 33, 100, piece - 1, piece, piece + 1, 3 * piece + 13};
    for (const std::size_t n : sizes) {
        // Copied from and to addresses of every alignment: 8-byte words
        // that straddle the source's words.
        const auto source = randomBytes(n + 8, unsigned(n));
        const std::uint64_t expected = transferDigest(source.data() + 1, n);
        for (const int threads : {1, 3}) {
            withThreads(threads, [&] {
                SCOPED_TRACE(std::to_string(n) + " bytes on " + std::to_string(threads) + " threads");
                EXPECT_EQ(transferDigest(source.data() + 1, n), expected);
                for (const std::size_t at : {0, 3}) {
                    std::vector<unsigned char> target(n + 16, 0xa5);
                    EXPECT_EQ(copyWithDigest(target.data() + 8 + at, source.data() + 1, n), expected);
                    EXPECT_EQ(std::memcmp(target.data() + 8 + at, source.data() + 1, n), 0);
                    for (std::size_t k = 0; k < 8 + at; ++k) ASSERT_EQ(target[k], 0xa5) << "before, " << k;
                    for (std::size_t k = 8 + at + n; k < n + 16; ++k)
                        ASSERT_EQ(target[k], 0xa5) << "after, " << k;
                }
            });
        }
    }
}

TEST(TransferDigest, AChangedBitOrderOrLengthChangesIt) {
    const std::size_t n = 3 * piece + 13;
    auto bytes = randomBytes(n, 7);
    const std::uint64_t original = transferDigest(bytes.data(), n);
    // One bit in each lane, at piece boundaries, in a piece's middle, in
    // the 8-byte steps and the tail of the last piece.
    std::set<std::uint64_t> seen{original};
    for (const std::size_t at : {std::size_t(0), std::size_t(8), std::size_t(16), std::size_t(31), piece - 1,
                                 piece, piece + piece / 2, 3 * piece, 3 * piece + 8, n - 1}) {
        bytes[at] ^= 0x10;
        EXPECT_TRUE(seen.insert(transferDigest(bytes.data(), n)).second) << "bit at " << at;
        bytes[at] ^= 0x10;
    }
    EXPECT_EQ(transferDigest(bytes.data(), n), original);

    // Two whole pieces exchanged.
    std::vector<unsigned char> swapped(bytes);
    std::memcpy(swapped.data(), bytes.data() + piece, piece);
    std::memcpy(swapped.data() + piece, bytes.data(), piece);
    EXPECT_NE(transferDigest(swapped.data(), n), original);

    // Zero bytes, of different lengths.
    const std::vector<unsigned char> zeros(2 * piece + 1, 0);
    std::set<std::uint64_t> lengths;
    for (const std::size_t k :
         {std::size_t(0), std::size_t(1), std::size_t(8), std::size_t(32), piece, piece + 1, 2 * piece + 1})
        EXPECT_TRUE(lengths.insert(transferDigest(zeros.data(), k)).second) << k << " zero bytes";
}
