#include "YTransferDigest_p.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include <halvren/YThreadPool.h>
#include "YSegmentGuard_p.h"

namespace halvren::imglib::detail {

namespace {

constexpr std::uint64_t k1 = 0x9e3779b97f4a7c15ull, k2 = 0xbf58476d1ce4e5b9ull, k3 = 0x94d049bb133111ebull;
constexpr std::size_t pieceBytes = std::size_t(2) << 20;

// A word as loaded, kept in a register: the copy stores and the digest reads
// this one load, never a second one from memory that another process may be
// writing.
inline std::uint64_t load(const unsigned char* q) {
    std::uint64_t w;
    std::memcpy(&w, q, sizeof w);
    asm("" : "+r"(w));
    return w;
}
inline void store(unsigned char* q, std::uint64_t w) { std::memcpy(q, &w, sizeof w); }
inline std::uint64_t round(std::uint64_t lane, std::uint64_t w) {
    lane ^= w * k1;
    return ((lane << 29) | (lane >> 35)) * k2;
}
inline std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 30;
    h *= k2;
    h ^= h >> 27;
    h *= k3;
    return h ^ (h >> 31);
}

// The digest of one piece. Four lanes of multiply and rotate over 32 bytes a
// step keep one thread at the speed of memory; the lanes, the tail, the
// length and the seed are mixed at the end. With Copy the words read are
// written to `to` as well.
template <bool Copy>
std::uint64_t pieceDigest(unsigned char* __restrict to, const unsigned char* __restrict p, std::size_t n,
                          std::uint64_t seed) {
    std::uint64_t v0 = k1 ^ seed, v1 = k2, v2 = k3, v3 = k1 ^ k2;
    std::size_t at = 0;
    for (; n - at >= 32; at += 32) {
        const std::uint64_t w0 = load(p + at), w1 = load(p + at + 8), w2 = load(p + at + 16),
                            w3 = load(p + at + 24);
        if constexpr (Copy) {
            store(to + at, w0);
            store(to + at + 8, w1);
            store(to + at + 16, w2);
            store(to + at + 24, w3);
        }
        v0 = round(v0, w0);
        v1 = round(v1, w1);
        v2 = round(v2, w2);
        v3 = round(v3, w3);
    }
    std::uint64_t h = mix(v0) ^ (mix(v1) * k1) ^ (mix(v2) * k2) ^ (mix(v3) * k3) ^ std::uint64_t(n);
    for (; n - at >= 8; at += 8) {
        const std::uint64_t w = load(p + at);
        if constexpr (Copy) store(to + at, w);
        h = round(h, w);
    }
    std::uint64_t tail = 0;
    if (at < n) {
        std::memcpy(&tail, p + at, n - at);
        asm("" : "+r"(tail));
        if constexpr (Copy) std::memcpy(to + at, &tail, n - at);
    }
    return mix(round(h, tail) ^ std::uint64_t(n - at) ^ seed);
}

// With a mapping given, each piece is copied under a guard of it on its
// thread (YSegmentGuard_p.h); a cut met sets *cut.
template <bool Copy>
std::uint64_t digestOfPieces(unsigned char* to, const unsigned char* p, std::size_t n,
                             const SharedMapping* guarded = nullptr, std::atomic<bool>* cut = nullptr) {
    const auto piece = [&](std::size_t at, std::size_t length, std::uint64_t seed) {
        if (!guarded) return pieceDigest<Copy>(Copy ? to + at : nullptr, p + at, length, seed);
        MappingGuard guard(*guarded);
        const std::uint64_t digest = pieceDigest<Copy>(Copy ? to + at : nullptr, p + at, length, seed);
        if (guard.cut()) *cut = true;
        return digest;
    };
    if (n <= pieceBytes) return piece(0, n, 0);
    std::vector<std::uint64_t> parts((n + pieceBytes - 1) / pieceBytes);
    parallelFor(parts.size(), [&](std::size_t i) {
        const std::size_t at = i * pieceBytes;
        parts[i] = piece(at, std::min(pieceBytes, n - at), i + 1);
    });
    return pieceDigest<false>(nullptr, reinterpret_cast<const unsigned char*>(parts.data()),
                              parts.size() * sizeof parts[0], n);
}

}  // namespace

std::uint64_t transferDigest(const unsigned char* p, std::size_t n) {
    return digestOfPieces<false>(nullptr, p, n);
}

std::uint64_t copyWithDigest(unsigned char* to, const unsigned char* from, std::size_t n) {
    return digestOfPieces<true>(to, from, n);
}

std::optional<std::uint64_t> copyWithDigest(unsigned char* to, const unsigned char* from, std::size_t n,
                                            const SharedMapping& mapping) {
    std::atomic<bool> cut{false};
    const std::uint64_t digest = digestOfPieces<true>(to, from, n, &mapping, &cut);
    if (cut) return std::nullopt;
    return digest;
}

}  // namespace halvren::imglib::detail
