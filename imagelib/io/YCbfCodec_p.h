#pragma once
// The byte-offset compression of CBF for signed 32-bit pixels. Each pixel is
// its difference from the previous one (the first from 0): one signed byte,
// or 0x80 and a signed 16-bit value, or 0x80 0x00 0x80 and a signed 32-bit
// value, or that and 0x00 0x00 0x00 0x80 followed by a signed 64-bit value;
// all little-endian. 0x80 0x00 0x00 resets the running value to 0 without
// giving a pixel.

#include <cstdint>

namespace halvren::imglib::detail {

struct YByteOffsetDecoded {
    enum Status { OK, TOO_MANY_VALUES, TRUNCATED };
    Status status;
    std::uint64_t pixels;  // values written
};

// Decodes n bytes into at most capacity pixels. Stops with TOO_MANY_VALUES at
// the first value beyond capacity and with TRUNCATED at an escape whose bytes
// pass the end; reads nothing outside [src, src + n).
YByteOffsetDecoded decodeByteOffset(const unsigned char* src, std::uint64_t n, std::int32_t* dst,
                                    std::uint64_t capacity);

// decodeByteOffset in pieces: each decodeTo continues where the last one
// ended, so that the pixels before a stop may be used while the rest is
// decoded. Pieces up to the capacity give the pixels and the failure of
// decoding at once.
class YByteOffsetDecoder {
public:
    YByteOffsetDecoder(const unsigned char* src, std::uint64_t n, std::int32_t* dst, std::uint64_t capacity);
    // Decodes the values up to pixel index stop (at most the capacity). OK
    // with stop pixels when they are there, with fewer when the bytes end;
    // TOO_MANY_VALUES only at the capacity.
    YByteOffsetDecoded decodeTo(std::uint64_t stop);
    // Whether a pixel the last decodeTo wrote is below -1 (false when the
    // pixels it wrote are all -1 or more).
    bool wroteBelowMinusOne() const { return _low; }

private:
    const unsigned char* _p;
    const unsigned char* _end;
    std::int32_t* _dst;
    std::int32_t* _o;
    std::uint64_t _capacity;
    std::uint32_t _v = 0;
    bool _low = false;
};

// Encodes n pixels into dst, which holds capacity bytes (at least n). Returns
// the bytes written, or UINT64_MAX when more than maxWideSteps differences
// need 32 bits or more, or when the output would not fit. A difference of
// exactly -2^31 (which standard readers take as the 64-bit escape) is written
// at the 64-bit level.
std::uint64_t encodeByteOffset(const std::int32_t* src, std::uint64_t n, unsigned char* dst,
                               std::uint64_t capacity, std::uint64_t maxWideSteps);

// encodeByteOffset in pieces: each encodeTo continues where the last one
// ended, so that the bytes before bytes() may be used while the rest is
// encoded. The bytes and the failure are those of encoding the n pixels at
// once.
class YByteOffsetEncoder {
public:
    YByteOffsetEncoder(const std::int32_t* src, std::uint64_t n, unsigned char* dst, std::uint64_t capacity,
                       std::uint64_t maxWideSteps);
    // Encodes the pixels up to index stop (at most n); false once the
    // encoding has failed.
    bool encodeTo(std::uint64_t stop);
    // The bytes written by the pieces so far.
    std::uint64_t bytes() const { return _bytes; }

private:
    const std::int32_t* _src;
    std::uint64_t _n;
    unsigned char* _dst;
    std::uint64_t _capacity, _maxWideSteps;
    std::uint64_t _next = 0, _bytes = 0, _wide = 0;
    bool _failed;
};

}  // namespace halvren::imglib::detail
