// Bit transposition kernels: scalar, SSE2 and AVX2, the best one chosen at run
// time. Every kernel produces the same bytes; the SIMD ones handle the leading
// multiples of 16 or 32 elements and leave the rest to the scalar code.

#include <atomic>
#include <cstring>

#include <halvren/YSimd.h>

#include "YBitshuffle_p.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HALVREN_CODEC_X86 1
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the codec is written for little-endian machines");

namespace halvren::codec {

namespace {

using u8 = unsigned char;

inline std::uint64_t load64(const u8* p) noexcept {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}
inline void store64(u8* p, std::uint64_t x) noexcept { std::memcpy(p, &x, 8); }

// 8 x 8 bit matrix: bit c of byte r moves to bit r of byte c.
inline std::uint64_t transpose8x8(std::uint64_t x) noexcept {
    std::uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x = x ^ t ^ (t << 28);
    return x;
}

// ---- scalar --------------------------------------------------------------

// planes[j][i] = in[i][j] for elements from..n-1.
void byteTransposeScalar(const u8* in, u8* planes, std::size_t n, std::size_t e, std::size_t from) noexcept {
    for (std::size_t i = from; i < n; ++i)
        for (std::size_t j = 0; j < e; ++j) planes[j * n + i] = in[i * e + j];
}

void byteUntransposeScalar(const u8* planes, u8* out, std::size_t n, std::size_t e,
                           std::size_t from) noexcept {
    for (std::size_t i = from; i < n; ++i)
        for (std::size_t j = 0; j < e; ++j) out[i * e + j] = planes[j * n + i];
}

// e planes of n bytes to 8 x e rows of n / 8 bytes, elements from..n-1 (from a multiple of 8).
void bitPlanesScalar(const u8* planes, u8* out, std::size_t n, std::size_t e, std::size_t from) noexcept {
    const std::size_t rowBytes = n / 8;
    for (std::size_t j = 0; j < e; ++j) {
        const u8* plane = planes + j * n;
        u8* rows = out + j * 8 * rowBytes;
        for (std::size_t k = from; k < n; k += 8) {
            std::uint64_t x = transpose8x8(load64(plane + k));
            for (std::size_t b = 0; b < 8; ++b, x >>= 8) rows[b * rowBytes + k / 8] = static_cast<u8>(x);
        }
    }
}

void bitUnplanesScalar(const u8* in, u8* planes, std::size_t n, std::size_t e, std::size_t from) noexcept {
    const std::size_t rowBytes = n / 8;
    for (std::size_t j = 0; j < e; ++j) {
        u8* plane = planes + j * n;
        const u8* rows = in + j * 8 * rowBytes;
        for (std::size_t k = from; k < n; k += 8) {
            std::uint64_t x = 0;
            for (std::size_t b = 0; b < 8; ++b) x |= std::uint64_t(rows[b * rowBytes + k / 8]) << (8 * b);
            store64(plane + k, transpose8x8(x));
        }
    }
}

void transposeScalar(const u8* in, u8* out, std::size_t n, std::size_t e, u8* scratch) noexcept {
    if (e == 1) {
        bitPlanesScalar(in, out, n, 1, 0);
        return;
    }
    byteTransposeScalar(in, scratch, n, e, 0);
    bitPlanesScalar(scratch, out, n, e, 0);
}

void untransposeScalar(const u8* in, u8* out, std::size_t n, std::size_t e, u8* scratch) noexcept {
    if (e == 1) {
        bitUnplanesScalar(in, out, n, 1, 0);
        return;
    }
    bitUnplanesScalar(in, scratch, n, e, 0);
    byteUntransposeScalar(scratch, out, n, e, 0);
}

#ifdef HALVREN_CODEC_X86

// ---- SSE2: 16 elements per step -------------------------------------------

__attribute__((target("sse2"), always_inline)) inline __m128i transpose8x8Sse2(__m128i x) noexcept {
    __m128i t;
    t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 7)), _mm_set1_epi64x(0x00AA00AA00AA00AALL));
    x = _mm_xor_si128(_mm_xor_si128(x, t), _mm_slli_epi64(t, 7));
    t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 14)), _mm_set1_epi64x(0x0000CCCC0000CCCCLL));
    x = _mm_xor_si128(_mm_xor_si128(x, t), _mm_slli_epi64(t, 14));
    t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 28)), _mm_set1_epi64x(0x00000000F0F0F0F0LL));
    x = _mm_xor_si128(_mm_xor_si128(x, t), _mm_slli_epi64(t, 28));
    return x;
}

__attribute__((target("sse2"))) std::size_t byteTranspose2Sse2(const u8* in, u8* planes,
                                                               std::size_t n) noexcept {
    const __m128i low = _mm_set1_epi16(0x00FF);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16));
        const __m128i p0 = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
        const __m128i p1 = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + i), p0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + n + i), p1);
    }
    return i;
}

__attribute__((target("sse2"))) std::size_t byteTranspose4Sse2(const u8* in, u8* planes,
                                                               std::size_t n) noexcept {
    const __m128i low = _mm_set1_epi16(0x00FF);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const u8* p = in + 4 * i;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
        // Bytes 0 and 2 of each element, then bytes 1 and 3, eight elements per register.
        const __m128i evenAB = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
        const __m128i evenCD = _mm_packus_epi16(_mm_and_si128(c, low), _mm_and_si128(d, low));
        const __m128i oddAB = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        const __m128i oddCD = _mm_packus_epi16(_mm_srli_epi16(c, 8), _mm_srli_epi16(d, 8));
        const __m128i p0 = _mm_packus_epi16(_mm_and_si128(evenAB, low), _mm_and_si128(evenCD, low));
        const __m128i p2 = _mm_packus_epi16(_mm_srli_epi16(evenAB, 8), _mm_srli_epi16(evenCD, 8));
        const __m128i p1 = _mm_packus_epi16(_mm_and_si128(oddAB, low), _mm_and_si128(oddCD, low));
        const __m128i p3 = _mm_packus_epi16(_mm_srli_epi16(oddAB, 8), _mm_srli_epi16(oddCD, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + i), p0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + n + i), p1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + 2 * n + i), p2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + 3 * n + i), p3);
    }
    return i;
}

// 16 bytes of the output: through the caches, or, streaming, straight to
// memory (p then 16-byte aligned), for an output that would not stay in them.
template <bool Stream>
__attribute__((target("sse2"), always_inline)) inline void storeOut16(u8* p, __m128i v) noexcept {
    if constexpr (Stream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <bool Stream>
__attribute__((target("sse2"))) std::size_t byteUntranspose2Sse2(const u8* planes, u8* out,
                                                                 std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + i));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + n + i));
        storeOut16<Stream>(out + 2 * i, _mm_unpacklo_epi8(p0, p1));
        storeOut16<Stream>(out + 2 * i + 16, _mm_unpackhi_epi8(p0, p1));
    }
    return i;
}

template <bool Stream>
__attribute__((target("sse2"))) std::size_t byteUntranspose4Sse2(const u8* planes, u8* out,
                                                                 std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + i));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + n + i));
        const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 2 * n + i));
        const __m128i p3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 3 * n + i));
        const __m128i lo01 = _mm_unpacklo_epi8(p0, p1), hi01 = _mm_unpackhi_epi8(p0, p1);
        const __m128i lo23 = _mm_unpacklo_epi8(p2, p3), hi23 = _mm_unpackhi_epi8(p2, p3);
        u8* o = out + 4 * i;
        storeOut16<Stream>(o, _mm_unpacklo_epi16(lo01, lo23));
        storeOut16<Stream>(o + 16, _mm_unpackhi_epi16(lo01, lo23));
        storeOut16<Stream>(o + 32, _mm_unpacklo_epi16(hi01, hi23));
        storeOut16<Stream>(o + 48, _mm_unpackhi_epi16(hi01, hi23));
    }
    return i;
}

__attribute__((target("sse2"))) void bitPlanesSse2(const u8* planes, u8* out, std::size_t n, std::size_t e,
                                                   std::size_t from) noexcept {
    const std::size_t rowBytes = n / 8;
    const std::size_t simd = from + (n - from) / 16 * 16;
    for (std::size_t j = 0; j < e; ++j) {
        const u8* plane = planes + j * n;
        u8* rows = out + j * 8 * rowBytes;
        for (std::size_t k = from; k < simd; k += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + k));
#pragma GCC unroll 8
            for (int b = 7; b >= 0; --b) {
                const std::uint16_t m = static_cast<std::uint16_t>(_mm_movemask_epi8(v));
                std::memcpy(rows + b * rowBytes + k / 8, &m, 2);
                v = _mm_slli_epi16(v, 1);
            }
        }
    }
    if (simd < n) bitPlanesScalar(planes, out, n, e, simd);
}

__attribute__((target("sse2"))) void bitUnplanesSse2(const u8* in, u8* planes, std::size_t n, std::size_t e,
                                                     std::size_t from) noexcept {
    const std::size_t rowBytes = n / 8;
    const std::size_t simd = from + (n - from) / 16 * 16;
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (std::size_t j = 0; j < e; ++j) {
        u8* plane = planes + j * n;
        const u8* rows = in + j * 8 * rowBytes;
        for (std::size_t k = from; k < simd; k += 16) {
            std::uint16_t w[8];
#pragma GCC unroll 8
            for (int b = 0; b < 8; ++b) std::memcpy(&w[b], rows + b * rowBytes + k / 8, 2);
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
            // First bytes of the eight rows, then their second bytes.
            const __m128i g = _mm_packus_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + k), transpose8x8Sse2(g));
        }
    }
    if (simd < n) bitUnplanesScalar(in, planes, n, e, simd);
}

void transposeSse2(const u8* in, u8* out, std::size_t n, std::size_t e, u8* scratch) noexcept {
    if (e == 1) {
        bitPlanesSse2(in, out, n, 1, 0);
        return;
    }
    std::size_t done = 0;
    if (e == 2)
        done = byteTranspose2Sse2(in, scratch, n);
    else if (e == 4)
        done = byteTranspose4Sse2(in, scratch, n);
    byteTransposeScalar(in, scratch, n, e, done);
    bitPlanesSse2(scratch, out, n, e, 0);
}

template <bool Stream>
void untransposeSse2(const u8* in, u8* out, std::size_t n, std::size_t e, u8* scratch) noexcept {
    if (e == 1) {
        bitUnplanesSse2(in, out, n, 1, 0);
        return;
    }
    bitUnplanesSse2(in, scratch, n, e, 0);
    std::size_t done = 0;
    if (e == 2)
        done = byteUntranspose2Sse2<Stream>(scratch, out, n);
    else if (e == 4)
        done = byteUntranspose4Sse2<Stream>(scratch, out, n);
    byteUntransposeScalar(scratch, out, n, e, done);
}

// ---- AVX2: 32 elements per step -------------------------------------------

__attribute__((target("avx2"))) std::size_t byteTranspose2Avx2(const u8* in, u8* planes,
                                                               std::size_t n) noexcept {
    // Per 128-bit lane: the eight low bytes, then the eight high bytes.
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                           0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 32));
        // Quadwords: low bytes of lane 0, of lane 1, high bytes of lane 0, of lane 1.
        a = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(a, split), 0xD8);
        b = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(b, split), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes + i), _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes + n + i),
                            _mm256_permute2x128_si256(a, b, 0x31));
    }
    return i;
}

__attribute__((target("avx2"))) std::size_t byteTranspose4Avx2(const u8* in, u8* planes,
                                                               std::size_t n) noexcept {
    // Per lane of four elements: byte 0 of each, byte 1 of each, ...
    const __m256i split = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                           0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    // Doubleword j of lane 0 next to doubleword j of lane 1.
    const __m256i gather = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const u8* p = in + 4 * i;
        const __m256i r0 = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), split), gather);
        const __m256i r1 = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), split), gather);
        const __m256i r2 = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)), split), gather);
        const __m256i r3 = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96)), split), gather);
        // rq quadword j: byte j of elements 8q..8q+7.
        const __m256i lo01 = _mm256_unpacklo_epi64(r0, r1), hi01 = _mm256_unpackhi_epi64(r0, r1);
        const __m256i lo23 = _mm256_unpacklo_epi64(r2, r3), hi23 = _mm256_unpackhi_epi64(r2, r3);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes + i),
                            _mm256_permute2x128_si256(lo01, lo23, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes + n + i),
                            _mm256_permute2x128_si256(hi01, hi23, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes + 2 * n + i),
                            _mm256_permute2x128_si256(lo01, lo23, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes + 3 * n + i),
                            _mm256_permute2x128_si256(hi01, hi23, 0x31));
    }
    return i;
}

// 32 bytes of the output, as storeOut16: streaming needs p 16-byte aligned only.
template <bool Stream>
__attribute__((target("avx2"), always_inline)) inline void storeOut32(u8* p, __m256i v) noexcept {
    if constexpr (Stream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(v, 1));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
}

template <bool Stream>
__attribute__((target("avx2"))) std::size_t byteUntranspose2Avx2(const u8* planes, u8* out,
                                                                 std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + i));
        const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + n + i));
        const __m256i lo = _mm256_unpacklo_epi8(p0, p1), hi = _mm256_unpackhi_epi8(p0, p1);
        storeOut32<Stream>(out + 2 * i, _mm256_permute2x128_si256(lo, hi, 0x20));
        storeOut32<Stream>(out + 2 * i + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return i;
}

template <bool Stream>
__attribute__((target("avx2"))) std::size_t byteUntranspose4Avx2(const u8* planes, u8* out,
                                                                 std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + i));
        const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + n + i));
        const __m256i p2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + 2 * n + i));
        const __m256i p3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + 3 * n + i));
        // Lane-wise: elements 0-7 and 16-23 (lo), 8-15 and 24-31 (hi).
        const __m256i lo01 = _mm256_unpacklo_epi8(p0, p1), hi01 = _mm256_unpackhi_epi8(p0, p1);
        const __m256i lo23 = _mm256_unpacklo_epi8(p2, p3), hi23 = _mm256_unpackhi_epi8(p2, p3);
        const __m256i e0 = _mm256_unpacklo_epi16(lo01, lo23);  // 0-3, 16-19
        const __m256i e1 = _mm256_unpackhi_epi16(lo01, lo23);  // 4-7, 20-23
        const __m256i e2 = _mm256_unpacklo_epi16(hi01, hi23);  // 8-11, 24-27
        const __m256i e3 = _mm256_unpackhi_epi16(hi01, hi23);  // 12-15, 28-31
        u8* o = out + 4 * i;
        storeOut32<Stream>(o, _mm256_permute2x128_si256(e0, e1, 0x20));
        storeOut32<Stream>(o + 32, _mm256_permute2x128_si256(e2, e3, 0x20));
        storeOut32<Stream>(o + 64, _mm256_permute2x128_si256(e0, e1, 0x31));
        storeOut32<Stream>(o + 96, _mm256_permute2x128_si256(e2, e3, 0x31));
    }
    return i;
}

// Per 128-bit lane: transpose of an 8 x 8 matrix of 16-bit words held in
// eight registers (word b of register m becomes word m of register b).
__attribute__((target("avx2"), always_inline)) inline void transposeWords8x8Avx2(__m256i r[8]) noexcept {
    const __m256i t0 = _mm256_unpacklo_epi16(r[0], r[1]), t1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi16(r[2], r[3]), t3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi16(r[4], r[5]), t5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi16(r[6], r[7]), t7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi32(t4, t6), u5 = _mm256_unpackhi_epi32(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi32(t5, t7), u7 = _mm256_unpackhi_epi32(t5, t7);
    r[0] = _mm256_unpacklo_epi64(u0, u4);
    r[1] = _mm256_unpackhi_epi64(u0, u4);
    r[2] = _mm256_unpacklo_epi64(u1, u5);
    r[3] = _mm256_unpackhi_epi64(u1, u5);
    r[4] = _mm256_unpacklo_epi64(u2, u6);
    r[5] = _mm256_unpackhi_epi64(u2, u6);
    r[6] = _mm256_unpacklo_epi64(u3, u7);
    r[7] = _mm256_unpackhi_epi64(u3, u7);
}

// a, b: rows of 8 x 8 bit matrices, one matrix per byte position; swaps the
// bits that a holds S columns to the left of b's.
template <int S>
__attribute__((target("avx2"), always_inline)) inline void deltaSwapAvx2(__m256i& a, __m256i& b,
                                                                         __m256i mask) noexcept {
    const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi16(a, S), b), mask);
    b = _mm256_xor_si256(b, t);
    a = _mm256_xor_si256(a, _mm256_slli_epi16(t, S));
}

// At every byte position the 8 x 8 bit matrix whose row i is that byte of
// register i is transposed: bit b of byte q of register k moves to bit k of
// byte q of register b.
__attribute__((target("avx2"), always_inline)) inline void transposeBits8RegsAvx2(__m256i r[8]) noexcept {
    const __m256i m4 = _mm256_set1_epi8(0x0F), m2 = _mm256_set1_epi8(0x33), m1 = _mm256_set1_epi8(0x55);
    deltaSwapAvx2<4>(r[0], r[4], m4);
    deltaSwapAvx2<4>(r[1], r[5], m4);
    deltaSwapAvx2<4>(r[2], r[6], m4);
    deltaSwapAvx2<4>(r[3], r[7], m4);
    deltaSwapAvx2<2>(r[0], r[2], m2);
    deltaSwapAvx2<2>(r[1], r[3], m2);
    deltaSwapAvx2<2>(r[4], r[6], m2);
    deltaSwapAvx2<2>(r[5], r[7], m2);
    deltaSwapAvx2<1>(r[0], r[1], m1);
    deltaSwapAvx2<1>(r[2], r[3], m1);
    deltaSwapAvx2<1>(r[4], r[5], m1);
    deltaSwapAvx2<1>(r[6], r[7], m1);
}

// Whether all eight registers are zero: rows of a byte position that no
// element uses (the high bytes of small counts), whose transposition is zero.
__attribute__((target("avx2"), always_inline)) inline bool allZeroAvx2(const __m256i r[8]) noexcept {
    const __m256i a = _mm256_or_si256(_mm256_or_si256(r[0], r[1]), _mm256_or_si256(r[2], r[3]));
    const __m256i b = _mm256_or_si256(_mm256_or_si256(r[4], r[5]), _mm256_or_si256(r[6], r[7]));
    const __m256i any = _mm256_or_si256(a, b);
    return _mm256_testz_si256(any, any) != 0;
}

// 256 elements per step. Register m takes the plane bytes of the 8-element
// groups 2m, 2m+1 (low lane) and 16+2m, 17+2m (high lane); a byte shuffle
// and a word transpose gather byte k of every group into register k, in
// group order; the bit transpose across the eight registers then leaves in
// register b bit b of every element, which is row b.
__attribute__((target("avx2"))) void bitPlanesAvx2(const u8* planes, u8* out, std::size_t n,
                                                   std::size_t e) noexcept {
    const std::size_t rowBytes = n / 8;
    const std::size_t simd = n - n % 256;
    // Per lane: word k = byte k of the first group, byte k of the second.
    const __m256i byRow = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,  //
                                           0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    for (std::size_t j = 0; j < e; ++j) {
        const u8* plane = planes + j * n;
        u8* rows = out + j * 8 * rowBytes;
        for (std::size_t k = 0; k < simd; k += 256) {
            __m256i r[8];
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m) {
                const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + k + 16 * m));
                const __m128i hi =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + k + 128 + 16 * m));
                r[m] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), byRow);
            }
            transposeWords8x8Avx2(r);
            transposeBits8RegsAvx2(r);
#pragma GCC unroll 8
            for (int b = 0; b < 8; ++b)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + b * rowBytes + k / 8), r[b]);
        }
    }
    if (simd < n) bitPlanesSse2(planes, out, n, e, simd);
}

// The inverse of bitPlanesAvx2, step for step.
__attribute__((target("avx2"))) void bitUnplanesAvx2(const u8* in, u8* planes, std::size_t n,
                                                     std::size_t e) noexcept {
    const std::size_t rowBytes = n / 8;
    const std::size_t simd = n - n % 256;
    // Per lane: the low bytes of the eight words (first group), then the high bytes.
    const __m256i byGroup = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                             0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (std::size_t j = 0; j < e; ++j) {
        u8* plane = planes + j * n;
        const u8* rows = in + j * 8 * rowBytes;
        for (std::size_t k = 0; k < simd; k += 256) {
            __m256i r[8];
#pragma GCC unroll 8
            for (int b = 0; b < 8; ++b)
                r[b] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + b * rowBytes + k / 8));
            if (allZeroAvx2(r)) {
#pragma GCC unroll 8
                for (int v = 0; v < 8; ++v)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane + k + 32 * v),
                                        _mm256_setzero_si256());
                continue;
            }
            transposeBits8RegsAvx2(r);
            transposeWords8x8Avx2(r);
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m) r[m] = _mm256_shuffle_epi8(r[m], byGroup);
#pragma GCC unroll 8
            for (int v = 0; v < 4; ++v) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane + k + 32 * v),
                                    _mm256_permute2x128_si256(r[2 * v], r[2 * v + 1], 0x20));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane + k + 128 + 32 * v),
                                    _mm256_permute2x128_si256(r[2 * v], r[2 * v + 1], 0x31));
            }
        }
    }
    if (simd < n) bitUnplanesSse2(in, planes, n, e, simd);
}

// 16 bytes from lo in the low lane, 16 bytes from hi in the high lane.
__attribute__((target("avx2"), always_inline)) inline __m256i loadLanesAvx2(const u8* lo,
                                                                            const u8* hi) noexcept {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// Elements of 4 bytes, 256 per step, without the byte planes in between:
// the registers that bitPlanesAvx2 builds from the planes are built from the
// elements directly, kept for the four byte positions, then transposed and
// stored row by row.
__attribute__((target("avx2"))) void transpose4Avx2(const u8* in, u8* out, std::size_t n) noexcept {
    const std::size_t rowBytes = n / 8;
    // Per lane of four elements: byte j of each in doubleword j.
    const __m256i split = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                           0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    for (std::size_t k = 0; k < n; k += 256) {
        __m256i stash[4][8];
#pragma GCC unroll 8
        for (int m = 0; m < 8; ++m) {
            // Low lane: elements k+16m .. k+16m+15; high lane: 128 further on.
            const u8* lo = in + 4 * (k + 16 * m);
            const u8* hi = lo + 4 * 128;
            const __m256i a = _mm256_shuffle_epi8(loadLanesAvx2(lo, hi), split);
            const __m256i b = _mm256_shuffle_epi8(loadLanesAvx2(lo + 16, hi + 16), split);
            const __m256i c = _mm256_shuffle_epi8(loadLanesAvx2(lo + 32, hi + 32), split);
            const __m256i d = _mm256_shuffle_epi8(loadLanesAvx2(lo + 48, hi + 48), split);
            // Quadwords: byte j of eight elements, j = 0, 1 (lo) and 2, 3 (hi).
            const __m256i abLo = _mm256_unpacklo_epi32(a, b), abHi = _mm256_unpackhi_epi32(a, b);
            const __m256i cdLo = _mm256_unpacklo_epi32(c, d), cdHi = _mm256_unpackhi_epi32(c, d);
            // Byte j of element i next to that of element i + 8.
            stash[0][m] = _mm256_unpacklo_epi8(abLo, cdLo);
            stash[1][m] = _mm256_unpackhi_epi8(abLo, cdLo);
            stash[2][m] = _mm256_unpacklo_epi8(abHi, cdHi);
            stash[3][m] = _mm256_unpackhi_epi8(abHi, cdHi);
        }
#pragma GCC unroll 1
        for (int j = 0; j < 4; ++j) {
            __m256i r[8];
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m) r[m] = stash[j][m];
            transposeWords8x8Avx2(r);
            transposeBits8RegsAvx2(r);
            u8* rows = out + std::size_t(j) * 8 * rowBytes + k / 8;
#pragma GCC unroll 8
            for (int b = 0; b < 8; ++b)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + b * rowBytes), r[b]);
        }
    }
}

// How untranspose4Avx2 stores: through the caches, or streaming to an output
// that is 32-byte aligned, or 16 bytes off that (shifted: each aligned 32
// bytes joins the second half of one result to the first half of the next,
// and the first and last 16 bytes of every 512 contiguous bytes go alone),
// so that streaming stores whole 32 bytes, which memory takes faster than
// twice 16.
enum class Out4 { Cached, Aligned, Shifted };

// The 64 bytes x, y at p (16 bytes off alignment) in the shifted form: the
// 16 bytes before p are the second half of last, which y then becomes;
// first: nothing comes before p.
__attribute__((target("avx2"), always_inline)) inline void streamShifted(u8* p, __m256i& last, __m256i x,
                                                                         __m256i y, bool first) noexcept {
    if (first)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(x));
    else
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p - 16), _mm256_permute2x128_si256(last, x, 0x21));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p + 16), _mm256_permute2x128_si256(x, y, 0x21));
    last = y;
}

// The inverse of transpose4Avx2, step for step; a byte position whose rows
// are all zero in a step gives zero bytes without being transposed.
template <Out4 O>
__attribute__((target("avx2"))) void untranspose4Avx2(const u8* in, u8* out, std::size_t n) noexcept {
    const std::size_t rowBytes = n / 8;
    const __m256i byGroup = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                             0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (std::size_t k = 0; k < n; k += 256) {
        __m256i stash[4][8];
#pragma GCC unroll 1
        for (int j = 0; j < 4; ++j) {
            const u8* rows = in + std::size_t(j) * 8 * rowBytes + k / 8;
            __m256i r[8];
#pragma GCC unroll 8
            for (int b = 0; b < 8; ++b)
                r[b] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + b * rowBytes));
            if (allZeroAvx2(r)) {
#pragma GCC unroll 8
                for (int m = 0; m < 8; ++m) stash[j][m] = _mm256_setzero_si256();
                continue;
            }
            transposeBits8RegsAvx2(r);
            transposeWords8x8Avx2(r);
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m) stash[j][m] = _mm256_shuffle_epi8(r[m], byGroup);
        }
        // The elements k .. k+127 (lo) and k+128 .. k+255 (hi), 512 contiguous bytes each.
        __m256i lastLo = _mm256_setzero_si256(), lastHi = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int m = 0; m < 8; ++m) {
            // stash[j][m] quadwords: byte j of elements 0-7 and 8-15 of the lane's sixteen.
            const __m256i lo01 = _mm256_unpacklo_epi8(stash[0][m], stash[1][m]);
            const __m256i lo23 = _mm256_unpacklo_epi8(stash[2][m], stash[3][m]);
            const __m256i hi01 = _mm256_unpackhi_epi8(stash[0][m], stash[1][m]);
            const __m256i hi23 = _mm256_unpackhi_epi8(stash[2][m], stash[3][m]);
            const __m256i e0 = _mm256_unpacklo_epi16(lo01, lo23), e1 = _mm256_unpackhi_epi16(lo01, lo23);
            const __m256i e2 = _mm256_unpacklo_epi16(hi01, hi23), e3 = _mm256_unpackhi_epi16(hi01, hi23);
            const __m256i lo0 = _mm256_permute2x128_si256(e0, e1, 0x20);
            const __m256i lo1 = _mm256_permute2x128_si256(e2, e3, 0x20);
            const __m256i hi0 = _mm256_permute2x128_si256(e0, e1, 0x31);
            const __m256i hi1 = _mm256_permute2x128_si256(e2, e3, 0x31);
            u8* lo = out + 4 * (k + 16 * m);
            u8* hi = lo + 4 * 128;
            if constexpr (O == Out4::Shifted) {
                streamShifted(lo, lastLo, lo0, lo1, m == 0);
                streamShifted(hi, lastHi, hi0, hi1, m == 0);
            } else if constexpr (O == Out4::Aligned) {
                _mm256_stream_si256(reinterpret_cast<__m256i*>(lo), lo0);
                _mm256_stream_si256(reinterpret_cast<__m256i*>(lo + 32), lo1);
                _mm256_stream_si256(reinterpret_cast<__m256i*>(hi), hi0);
                _mm256_stream_si256(reinterpret_cast<__m256i*>(hi + 32), hi1);
            } else {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(lo), lo0);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(lo + 32), lo1);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(hi), hi0);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(hi + 32), hi1);
            }
        }
        if constexpr (O == Out4::Shifted) {
            u8* end = out + 4 * (k + 128);  // of the lo bytes, where the hi bytes begin
            _mm_stream_si128(reinterpret_cast<__m128i*>(end - 16), _mm256_extracti128_si256(lastLo, 1));
            _mm_stream_si128(reinterpret_cast<__m128i*>(end + 512 - 16), _mm256_extracti128_si256(lastHi, 1));
        }
    }
}

__attribute__((target("avx2"))) void transposeAvx2(const u8* in, u8* out, std::size_t n, std::size_t e,
                                                   u8* scratch) noexcept {
    if (e == 1) {
        bitPlanesAvx2(in, out, n, 1);
        return;
    }
    if (e == 4 && n % 256 == 0) {
        transpose4Avx2(in, out, n);
        return;
    }
    std::size_t done = 0;
    if (e == 2)
        done = byteTranspose2Avx2(in, scratch, n);
    else if (e == 4)
        done = byteTranspose4Avx2(in, scratch, n);
    byteTransposeScalar(in, scratch, n, e, done);
    bitPlanesAvx2(scratch, out, n, e);
}

template <bool Stream>
__attribute__((target("avx2"))) void untransposeAvx2(const u8* in, u8* out, std::size_t n, std::size_t e,
                                                     u8* scratch) noexcept {
    if (e == 1) {
        bitUnplanesAvx2(in, out, n, 1);
        return;
    }
    if (e == 4 && n % 256 == 0) {
        if constexpr (!Stream)
            untranspose4Avx2<Out4::Cached>(in, out, n);
        else if (reinterpret_cast<std::uintptr_t>(out) % 32 == 0)
            untranspose4Avx2<Out4::Aligned>(in, out, n);
        else
            untranspose4Avx2<Out4::Shifted>(in, out, n);  // 16-byte aligned
        return;
    }
    bitUnplanesAvx2(in, scratch, n, e);
    std::size_t done = 0;
    if (e == 2)
        done = byteUntranspose2Avx2<Stream>(scratch, out, n);
    else if (e == 4)
        done = byteUntranspose4Avx2<Stream>(scratch, out, n);
    byteUntransposeScalar(scratch, out, n, e, done);
}

#endif  // HALVREN_CODEC_X86

Kernel detectKernel() noexcept {
#ifdef HALVREN_CODEC_X86
    if (simdUsable(SimdSet::Avx2)) return Kernel::Avx2;
    if (simdUsable(SimdSet::Sse2)) return Kernel::Sse2;
#endif
    return Kernel::Scalar;
}

std::atomic<int> g_active{-1};

}  // namespace

Kernel bestKernel() noexcept {
    static const Kernel best = detectKernel();
    return best;
}

Kernel activeKernel() noexcept {
    const int k = g_active.load(std::memory_order_relaxed);
    return k < 0 ? bestKernel() : static_cast<Kernel>(k);
}

void setActiveKernel(Kernel kernel) noexcept {
    if (static_cast<int>(kernel) > static_cast<int>(bestKernel())) kernel = bestKernel();
    g_active.store(static_cast<int>(kernel), std::memory_order_relaxed);
}

void bitTranspose(const void* in, void* out, std::size_t n, std::size_t e, void* scratch) noexcept {
    const u8* src = static_cast<const u8*>(in);
    u8* dst = static_cast<u8*>(out);
    u8* tmp = static_cast<u8*>(scratch);
    switch (activeKernel()) {
#ifdef HALVREN_CODEC_X86
        case Kernel::Avx2:
            transposeAvx2(src, dst, n, e, tmp);
            return;
        case Kernel::Sse2:
            transposeSse2(src, dst, n, e, tmp);
            return;
#endif
        default:
            transposeScalar(src, dst, n, e, tmp);
            return;
    }
}

void bitUntranspose(const void* in, void* out, std::size_t n, std::size_t e, void* scratch,
                    Store store) noexcept {
    const u8* src = static_cast<const u8*>(in);
    u8* dst = static_cast<u8*>(out);
    u8* tmp = static_cast<u8*>(scratch);
    switch (activeKernel()) {
#ifdef HALVREN_CODEC_X86
        case Kernel::Avx2:
            if (store == Store::Streaming && reinterpret_cast<std::uintptr_t>(dst) % 16 == 0)
                untransposeAvx2<true>(src, dst, n, e, tmp);
            else
                untransposeAvx2<false>(src, dst, n, e, tmp);
            return;
        case Kernel::Sse2:
            if (store == Store::Streaming && reinterpret_cast<std::uintptr_t>(dst) % 16 == 0)
                untransposeSse2<true>(src, dst, n, e, tmp);
            else
                untransposeSse2<false>(src, dst, n, e, tmp);
            return;
#endif
        default:
            untransposeScalar(src, dst, n, e, tmp);
            return;
    }
}

void streamingFence() noexcept {
#ifdef HALVREN_CODEC_X86
    _mm_sfence();
#endif
}

}  // namespace halvren::codec
