#include <yimage/YMd5.h>

#include <cstring>

namespace halvren::imglib {

struct YMd5::YMd5State {
    std::uint32_t count[2];  // bits added, low word first
    std::uint32_t abcd[4];
    unsigned char buffer[64];
    unsigned char digest[16];
};

namespace {

inline std::uint32_t rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

inline std::uint32_t load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// One 64-byte block of RFC 1321, the four rounds unrolled. F and G are written
// in the forms with one operation less on the critical path.
#define Y_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define Y_MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define Y_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define Y_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define Y_MD5_STEP(f, a, b, c, d, xk, t, s) \
    a += f(b, c, d) + (xk) + (t);           \
    a = rotl(a, s) + b;

void transformBlocks(std::uint32_t state[4], const unsigned char* p, std::uint64_t blocks) {
    std::uint32_t a0 = state[0], b0 = state[1], c0 = state[2], d0 = state[3];
    for (; blocks != 0; --blocks, p += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = load32(p + 4 * i);
        std::uint32_t a = a0, b = b0, c = c0, d = d0;

        Y_MD5_STEP(Y_MD5_F, a, b, c, d, x[0], 0xd76aa478, 7)
        Y_MD5_STEP(Y_MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12)
        Y_MD5_STEP(Y_MD5_F, c, d, a, b, x[2], 0x242070db, 17)
        Y_MD5_STEP(Y_MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22)
        Y_MD5_STEP(Y_MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7)
        Y_MD5_STEP(Y_MD5_F, d, a, b, c, x[5], 0x4787c62a, 12)
        Y_MD5_STEP(Y_MD5_F, c, d, a, b, x[6], 0xa8304613, 17)
        Y_MD5_STEP(Y_MD5_F, b, c, d, a, x[7], 0xfd469501, 22)
        Y_MD5_STEP(Y_MD5_F, a, b, c, d, x[8], 0x698098d8, 7)
        Y_MD5_STEP(Y_MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12)
        Y_MD5_STEP(Y_MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17)
        Y_MD5_STEP(Y_MD5_F, b, c, d, a, x[11], 0x895cd7be, 22)
        Y_MD5_STEP(Y_MD5_F, a, b, c, d, x[12], 0x6b901122, 7)
        Y_MD5_STEP(Y_MD5_F, d, a, b, c, x[13], 0xfd987193, 12)
        Y_MD5_STEP(Y_MD5_F, c, d, a, b, x[14], 0xa679438e, 17)
        Y_MD5_STEP(Y_MD5_F, b, c, d, a, x[15], 0x49b40821, 22)

        Y_MD5_STEP(Y_MD5_G, a, b, c, d, x[1], 0xf61e2562, 5)
        Y_MD5_STEP(Y_MD5_G, d, a, b, c, x[6], 0xc040b340, 9)
        Y_MD5_STEP(Y_MD5_G, c, d, a, b, x[11], 0x265e5a51, 14)
        Y_MD5_STEP(Y_MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
        Y_MD5_STEP(Y_MD5_G, a, b, c, d, x[5], 0xd62f105d, 5)
        Y_MD5_STEP(Y_MD5_G, d, a, b, c, x[10], 0x02441453, 9)
        Y_MD5_STEP(Y_MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14)
        Y_MD5_STEP(Y_MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
        Y_MD5_STEP(Y_MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5)
        Y_MD5_STEP(Y_MD5_G, d, a, b, c, x[14], 0xc33707d6, 9)
        Y_MD5_STEP(Y_MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14)
        Y_MD5_STEP(Y_MD5_G, b, c, d, a, x[8], 0x455a14ed, 20)
        Y_MD5_STEP(Y_MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5)
        Y_MD5_STEP(Y_MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9)
        Y_MD5_STEP(Y_MD5_G, c, d, a, b, x[7], 0x676f02d9, 14)
        Y_MD5_STEP(Y_MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20)

        Y_MD5_STEP(Y_MD5_H, a, b, c, d, x[5], 0xfffa3942, 4)
        Y_MD5_STEP(Y_MD5_H, d, a, b, c, x[8], 0x8771f681, 11)
        Y_MD5_STEP(Y_MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16)
        Y_MD5_STEP(Y_MD5_H, b, c, d, a, x[14], 0xfde5380c, 23)
        Y_MD5_STEP(Y_MD5_H, a, b, c, d, x[1], 0xa4beea44, 4)
        Y_MD5_STEP(Y_MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
        Y_MD5_STEP(Y_MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
        Y_MD5_STEP(Y_MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23)
        Y_MD5_STEP(Y_MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4)
        Y_MD5_STEP(Y_MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11)
        Y_MD5_STEP(Y_MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16)
        Y_MD5_STEP(Y_MD5_H, b, c, d, a, x[6], 0x04881d05, 23)
        Y_MD5_STEP(Y_MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4)
        Y_MD5_STEP(Y_MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11)
        Y_MD5_STEP(Y_MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
        Y_MD5_STEP(Y_MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23)

        Y_MD5_STEP(Y_MD5_I, a, b, c, d, x[0], 0xf4292244, 6)
        Y_MD5_STEP(Y_MD5_I, d, a, b, c, x[7], 0x432aff97, 10)
        Y_MD5_STEP(Y_MD5_I, c, d, a, b, x[14], 0xab9423a7, 15)
        Y_MD5_STEP(Y_MD5_I, b, c, d, a, x[5], 0xfc93a039, 21)
        Y_MD5_STEP(Y_MD5_I, a, b, c, d, x[12], 0x655b59c3, 6)
        Y_MD5_STEP(Y_MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
        Y_MD5_STEP(Y_MD5_I, c, d, a, b, x[10], 0xffeff47d, 15)
        Y_MD5_STEP(Y_MD5_I, b, c, d, a, x[1], 0x85845dd1, 21)
        Y_MD5_STEP(Y_MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
        Y_MD5_STEP(Y_MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
        Y_MD5_STEP(Y_MD5_I, c, d, a, b, x[6], 0xa3014314, 15)
        Y_MD5_STEP(Y_MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21)
        Y_MD5_STEP(Y_MD5_I, a, b, c, d, x[4], 0xf7537e82, 6)
        Y_MD5_STEP(Y_MD5_I, d, a, b, c, x[11], 0xbd3af235, 10)
        Y_MD5_STEP(Y_MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
        Y_MD5_STEP(Y_MD5_I, b, c, d, a, x[9], 0xeb86d391, 21)

        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
    }
    state[0] = a0;
    state[1] = b0;
    state[2] = c0;
    state[3] = d0;
}

#undef Y_MD5_F
#undef Y_MD5_G
#undef Y_MD5_H
#undef Y_MD5_I
#undef Y_MD5_STEP

}  // namespace

YMd5::YMd5() : _state(new YMd5State) {
    std::memset(_state, 0, sizeof(YMd5State));
    reset();
}

YMd5::~YMd5() { delete _state; }

void YMd5::reset() {
    _state->count[0] = _state->count[1] = 0;
    _state->abcd[0] = 0x67452301;
    _state->abcd[1] = 0xefcdab89;
    _state->abcd[2] = 0x98badcfe;
    _state->abcd[3] = 0x10325476;
}

void YMd5::append(const unsigned char* data, std::uint64_t length) {
    if (length == 0) return;
    YMd5State& s = *_state;
    const std::uint64_t bits = (std::uint64_t(s.count[1]) << 32) | s.count[0];
    const std::uint64_t used = (bits >> 3) & 63;
    const std::uint64_t total = bits + (length << 3);
    s.count[0] = static_cast<std::uint32_t>(total);
    s.count[1] = static_cast<std::uint32_t>(total >> 32);

    if (used != 0) {
        const std::uint64_t room = 64 - used;
        if (length < room) {
            std::memcpy(s.buffer + used, data, length);
            return;
        }
        std::memcpy(s.buffer + used, data, room);
        transformBlocks(s.abcd, s.buffer, 1);
        data += room;
        length -= room;
    }
    const std::uint64_t blocks = length / 64;
    transformBlocks(s.abcd, data, blocks);
    data += blocks * 64;
    length -= blocks * 64;
    if (length != 0) std::memcpy(s.buffer, data, length);
}

void YMd5::finish() {
    YMd5State& s = *_state;
    unsigned char length[8];
    for (int i = 0; i < 4; ++i) {
        length[i] = static_cast<unsigned char>(s.count[0] >> (8 * i));
        length[i + 4] = static_cast<unsigned char>(s.count[1] >> (8 * i));
    }
    static const unsigned char pad[64] = {0x80};
    const std::uint32_t used = (s.count[0] >> 3) & 63;
    append(pad, used < 56 ? 56 - used : 120 - used);
    append(length, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) s.digest[4 * i + j] = static_cast<unsigned char>(s.abcd[i] >> (8 * j));
}

void YMd5::hash(const unsigned char* data, std::uint64_t length) {
    reset();
    append(data, length);
    finish();
}

const unsigned char* YMd5::digest() const { return _state->digest; }

std::string YMd5::toHex() const {
    static const char digits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = digits[_state->digest[i] >> 4];
        out[2 * i + 1] = digits[_state->digest[i] & 15];
    }
    return out;
}

std::string YMd5::toBase64() const {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char* d = _state->digest;
    std::string out;
    out.reserve(24);
    for (int i = 0; i < 15; i += 3) {
        const std::uint32_t v = (std::uint32_t(d[i]) << 16) | (std::uint32_t(d[i + 1]) << 8) | d[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    out += alphabet[d[15] >> 2];
    out += alphabet[(d[15] & 3) << 4];
    out += "==";
    return out;
}

}  // namespace halvren::imglib
