/*
 * Converts between 32-bit pixels and a stream of differences that take one byte where they can and
 * escape to wider values where they must. The decoder and the encoder keep their position between
 * calls, work on local copies of it during a piece and store it back when the piece succeeds. SSE2
 * loops take runs of one-byte differences and scalar code takes the rest, with the same results.
 * The one-shot functions run a single piece over the whole range. The buffers belong to the caller
 * and must outlive the coder object.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include "YCbfCodec_p.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvren::imglib::detail {

namespace {

// Goes through memcpy because values in the stream have no alignment; the caller must have checked
// that sizeof(T) bytes are left.
template <class T>
inline T loadLE(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof(T) == 2) v = static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
    if constexpr (sizeof(T) == 4) v = static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
    if constexpr (sizeof(T) == 8) v = static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
#endif
    return v;
}

// Returns the position after the value, so that the parts of an escape can be written one after
// another. Room is checked by the caller.
template <class T>
inline unsigned char* storeLE(unsigned char* p, T v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof(T) == 2) v = static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
    if constexpr (sizeof(T) == 4) v = static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
    if constexpr (sizeof(T) == 8) v = static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
#endif
    std::memcpy(p, &v, sizeof v);
    return p + sizeof v;
}

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Bit 7 of the first byte that equals 0x80 is set (later bytes may be
// flagged spuriously); 0 when no byte is 0x80.
inline std::uint64_t escapeBytes(std::uint64_t w) {
    // The xor turns a 0x80 byte into zero, and the next line is the usual test for a zero byte.
    // Its borrow can spill upwards: for the bytes 0x80 0x81, x is 00 01 and both get flagged, so
    // only the lowest flag may be used.
    const std::uint64_t x = w ^ highs;
    return (x - ones) & ~x & highs;
}

}  // namespace

YByteOffsetDecoder::YByteOffsetDecoder(const unsigned char* src, std::uint64_t n, std::int32_t* dst,
                                       std::uint64_t capacity)
    : _p(src), _end(src + n), _dst(dst), _o(dst), _capacity(capacity) {}

// A TRUNCATED return stores nothing back: the members, including the flag behind
// wroteBelowMinusOne, stay as the previous piece left them, though pixels of this piece may
// already be in dst.
YByteOffsetDecoded YByteOffsetDecoder::decodeTo(std::uint64_t stop) {
    // A stop before the pixels already given is raised to their number, which keeps oEnd - o from
    // going negative in the room tests below.
    stop = std::max(std::min(stop, _capacity), std::uint64_t(_o - _dst));
    std::int32_t* const dst = _dst;
    const unsigned char* p = _p;
    const unsigned char* const end = _end;
    std::int32_t* o = _o;
    std::int32_t* const oEnd = dst + stop;
    std::uint32_t v = _v;  // running value; wraps like the 32-bit pixels it gives
    // Whether a pixel given below is -2 or less, for the detector mask: a
    // piece without one needs no look of its own.
    bool low = false;
    const auto lowValue = [](std::uint32_t x) { return static_cast<std::int32_t>(x) < -1; };
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const __m128i minusOne = _mm_set1_epi32(-1);
    __m128i lowLanes = _mm_setzero_si128();
#endif
    // At stop with a value to follow: the value's item is left for the next
    // piece, or is one too many at the capacity.
    const auto full = [&](const unsigned char* item) {
        // Storing the start of the item, not the position after it, makes the next call read the
        // whole item again.
        _p = item;
        _o = o;
        _v = v;
        _low = low;
        if (stop == _capacity) return YByteOffsetDecoded{YByteOffsetDecoded::TOO_MANY_VALUES, _capacity};
        return YByteOffsetDecoded{YByteOffsetDecoded::OK, stop};
    };

    while (p < end) {
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Runs of one-byte differences, sixteen at a time: prefix sums of
        // eight 16-bit lanes (at most 8 x 128 in magnitude), widened to 32
        // bits and carried on from the running value.
        if (end - p >= 16 && oEnd - o >= 16) {
            __m128i base = _mm_set1_epi32(static_cast<int>(v));
            const __m128i escape = _mm_set1_epi8(static_cast<char>(0x80));
            int plain = 16;
            while (end - p >= 16 && oEnd - o >= 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                // A 0x80 byte starts an escape and is not a difference, so a block holding one
                // must not be summed as a whole. The lowest set bit of the mask is the index of
                // the first escape.
                const int escapes = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, escape));
                if (escapes) {
                    plain = __builtin_ctz(static_cast<unsigned>(escapes));
                    break;
                }
                // Pairing each byte with itself and shifting right by 8 sign-extends it: 0xFE
                // becomes 0xFEFE, then 0xFFFE, which is -2.
                __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
                __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(bytes, bytes), 8);
                // Adding the lanes shifted by one, two and then four positions leaves in lane k
                // the sum of differences 0 to k. Eight differences of 1 become 1 2 2 2 2 2 2 2,
                // then 1 2 3 4 4 4 4 4, then 1 to 8.
                lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 2));
                hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 2));
                lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 4));
                hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 4));
                lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 8));
                hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 8));
                const __m128i lo0 = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, lo), 16), base);
                const __m128i lo1 = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(lo, lo), 16), base);
                // The last pixel of this half, copied to all four lanes, is what the next half's
                // sums start from; hi0 and hi1 therefore need lo1 finished first.
                base = _mm_shuffle_epi32(lo1, 0xFF);
                const __m128i hi0 = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(hi, hi), 16), base);
                const __m128i hi1 = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(hi, hi), 16), base);
                base = _mm_shuffle_epi32(hi1, 0xFF);
                lowLanes = _mm_or_si128(
                    lowLanes,
                    _mm_or_si128(
                        _mm_or_si128(_mm_cmplt_epi32(lo0, minusOne), _mm_cmplt_epi32(lo1, minusOne)),
                        _mm_or_si128(_mm_cmplt_epi32(hi0, minusOne), _mm_cmplt_epi32(hi1, minusOne))));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), lo0);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), lo1);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), hi0);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), hi1);
                p += 16;
                o += 16;
            }
            // All lanes of base are equal, so the lowest one is the running value, unchanged if no
            // full block was taken.
            v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(base));
            low |= _mm_movemask_epi8(lowLanes) != 0;
            if (plain < 16) {
                // The one-byte differences before the escape.
                for (int k = 0; k < plain; ++k) {
                    v +=
                        static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(p[k])));
                    low |= lowValue(v);
                    o[k] = static_cast<std::int32_t>(v);
                }
                p += plain;
                o += plain;
            }
        }
#endif
        // Runs of one-byte differences, eight at a time.
        while (end - p >= 8 && oEnd - o >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            w = __builtin_bswap64(w);
#endif
            const std::uint64_t esc = escapeBytes(w);
            // The flag of byte k is bit 8k + 7, so the shift by 3 gives k: an escape in byte 2
            // sets bit 23, and 23 >> 3 is 2.
            const int plain = esc ? __builtin_ctzll(esc) >> 3 : 8;
            for (int k = 0; k < plain; ++k) {
                v += static_cast<std::uint32_t>(
                    static_cast<std::int32_t>(static_cast<std::int8_t>(w >> (8 * k))));
                low |= lowValue(v);
                o[k] = static_cast<std::int32_t>(v);
            }
            p += plain;
            o += plain;
            if (plain < 8) break;
        }
        if (p >= end) break;

        // Kept so that a value that finds no room can be undone: its item is handed back and the
        // running value restored.
        const unsigned char* const item = p;
        const std::uint32_t before = v;
        const unsigned char b = *p++;
        if (b != 0x80) {
            if (o == oEnd) return full(item);
            v += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b)));
            low |= lowValue(v);
            *o++ = static_cast<std::int32_t>(v);
            continue;
        }
        if (end - p < 2) return {YByteOffsetDecoded::TRUNCATED, std::uint64_t(o - dst)};
        const std::int16_t s = loadLE<std::int16_t>(p);
        p += 2;
        // A reset gives no pixel, so it is taken even when the output is full and does not count
        // as a value too many.
        if (s == 0) {
            v = 0;
            continue;
        }
        // The smallest value of each width is the marker for the next wider one, so it is never
        // added as a difference itself.
        if (s != std::numeric_limits<std::int16_t>::min()) {
            v += static_cast<std::uint32_t>(static_cast<std::int32_t>(s));
        } else {
            if (end - p < 4) return {YByteOffsetDecoded::TRUNCATED, std::uint64_t(o - dst)};
            const std::int32_t t = loadLE<std::int32_t>(p);
            p += 4;
            if (t != std::numeric_limits<std::int32_t>::min()) {
                v += static_cast<std::uint32_t>(t);
            } else {
                if (end - p < 8) return {YByteOffsetDecoded::TRUNCATED, std::uint64_t(o - dst)};
                // The low 32 bits are enough because the running value wraps. From -1, a
                // difference of +2^31 adds 0x80000000 and gives 0x7FFFFFFF, the largest pixel.
                v += static_cast<std::uint32_t>(loadLE<std::uint64_t>(p));
                p += 8;
            }
        }
        // Tested only here because an escape must be read to its end before it is known to be a
        // value and not a reset; v has already moved by then.
        if (o == oEnd) {
            v = before;
            return full(item);
        }
        low |= lowValue(v);
        *o++ = static_cast<std::int32_t>(v);
    }
    // The input is used up, perhaps before stop; the caller has to compare the returned count with
    // what it asked for.
    _p = p;
    _o = o;
    _v = v;
    _low = low;
    return {YByteOffsetDecoded::OK, std::uint64_t(o - dst)};
}

YByteOffsetDecoded decodeByteOffset(const unsigned char* src, std::uint64_t n, std::int32_t* dst,
                                    std::uint64_t capacity) {
    return YByteOffsetDecoder(src, n, dst, capacity).decodeTo(capacity);
}

// A capacity below n fails at once, since each pixel needs at least one byte. This establishes the
// room that the one-byte paths rely on without testing.
YByteOffsetEncoder::YByteOffsetEncoder(const std::int32_t* src, std::uint64_t n, unsigned char* dst,
                                       std::uint64_t capacity, std::uint64_t maxWideSteps)
    : _src(src), _n(n), _dst(dst), _capacity(capacity), _maxWideSteps(maxWideSteps), _failed(capacity < n) {}

// A failure is permanent, and bytes() then still gives the total of the last piece that succeeded.
bool YByteOffsetEncoder::encodeTo(std::uint64_t stop) {
    if (_failed) return false;
    stop = std::min(stop, _n);
    const std::int32_t* const src = _src;
    const std::uint64_t n = _n;
    unsigned char* o = _dst + _bytes;
    // Invariant: room for every remaining pixel at one byte each.
    const unsigned char* const oEnd = _dst + _capacity;
    std::uint64_t wide = _wide;

    // One pixel at the level its difference needs; false when the output
    // would not fit or too many wide steps were needed.
    const auto encodeOne = [&](std::uint64_t i) {
        const std::int32_t x = src[i];
        // The predecessor comes from the source, so pieces need no carried pixel value; src must
        // stay unchanged between calls.
        const std::int32_t prev = i ? src[i - 1] : 0;
        // Unsigned subtraction wraps where a signed one would overflow. From -2000000000 to
        // 2000000000 it gives -294967296, and the decoder's wrapping sum arrives at the same
        // pixel.
        const std::int32_t d =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(prev));
        // -128 is left out because its byte is 0x80, the escape; -32768 is left out below for the
        // same reason.
        if (d >= -127 && d <= 127) {
            *o++ = static_cast<unsigned char>(static_cast<std::int8_t>(d));
            return true;
        }
        const std::uint64_t left = n - i - 1;
        if (d >= -32767 && d <= 32767) {
            // Three bytes here plus one for each pixel still to come. With four pixels and a
            // capacity of 4, a first difference of 200 needs 3 + 3 bytes and fails.
            if (std::uint64_t(oEnd - o) < 3 + left) return false;
            *o++ = 0x80;
            o = storeLE<std::int16_t>(o, static_cast<std::int16_t>(d));
            return true;
        }
        // Counted before writing, so exactly _maxWideSteps wide differences pass and the next one
        // fails.
        if (++wide > _maxWideSteps) return false;
        if (d != std::numeric_limits<std::int32_t>::min()) {
            if (std::uint64_t(oEnd - o) < 7 + left) return false;
            *o++ = 0x80;
            o = storeLE<std::int16_t>(o, std::numeric_limits<std::int16_t>::min());
            o = storeLE<std::int32_t>(o, d);
            return true;
        }
        // The true difference, +-2^31, at the 64-bit level.
        if (std::uint64_t(oEnd - o) < 15 + left) return false;
        *o++ = 0x80;
        o = storeLE<std::int16_t>(o, std::numeric_limits<std::int16_t>::min());
        o = storeLE<std::int32_t>(o, std::numeric_limits<std::int32_t>::min());
        o = storeLE<std::int64_t>(o, std::int64_t(x) - std::int64_t(prev));
        return true;
    };
    const auto fail = [&] {
        _failed = true;
        return false;
    };

    std::uint64_t i = _next;
    while (i < stop) {
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Eight one-byte differences at a time (one byte per pixel keeps the
        // invariant); a block with a wider step goes pixel by pixel.
        if (i >= 1 && stop - i >= 8) {
            const __m128i hi = _mm_set1_epi32(127), lo = _mm_set1_epi32(-127);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
            const __m128i da =
                _mm_sub_epi32(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i - 1)));
            const __m128i db =
                _mm_sub_epi32(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 3)));
            const __m128i outside =
                _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(da, hi), _mm_cmplt_epi32(da, lo)),
                             _mm_or_si128(_mm_cmpgt_epi32(db, hi), _mm_cmplt_epi32(db, lo)));
            if (!_mm_movemask_epi8(outside)) {
                // The packs saturate, but the range test has kept the differences within a byte,
                // so nothing is clipped. Only the low eight bytes are stored, one per pixel.
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o),
                                 _mm_packs_epi16(_mm_packs_epi32(da, db), _mm_setzero_si128()));
                o += 8;
                i += 8;
                continue;
            }
            for (const std::uint64_t end = i + 8; i < end; ++i)
                if (!encodeOne(i)) return fail();
            continue;
        }
#endif
        if (!encodeOne(i)) return fail();
        ++i;
    }
    _next = i;
    _wide = wide;
    _bytes = static_cast<std::uint64_t>(o - _dst);
    return true;
}

std::uint64_t encodeByteOffset(const std::int32_t* src, std::uint64_t n, unsigned char* dst,
                               std::uint64_t capacity, std::uint64_t maxWideSteps) {
    YByteOffsetEncoder encoder(src, n, dst, capacity, maxWideSteps);
    // The maximum cannot be mistaken for a length; an empty input succeeds with 0 bytes.
    if (!encoder.encodeTo(n)) return std::numeric_limits<std::uint64_t>::max();
    return encoder.bytes();
}

}  // namespace halvren::imglib::detail
