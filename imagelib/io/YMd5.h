#pragma once
// MD5 message digest (RFC 1321) of a byte sequence, as hexadecimal or Base64
// text. The CBF files carry the Base64 form as their "Content-MD5".

#include <cstdint>
#include <string>

#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YMd5 {
public:
    YMd5();
    ~YMd5();
    YMd5(const YMd5&) = delete;
    YMd5& operator=(const YMd5&) = delete;

    // Starts a new message.
    void reset();
    // Adds length bytes to the message.
    void append(const unsigned char* data, std::uint64_t length);
    // Pads the message and stores the digest; append needs a reset afterwards.
    void finish();
    // reset, append, finish in one call.
    void hash(const unsigned char* data, std::uint64_t length);

    // The 16 digest bytes (after finish or hash).
    const unsigned char* digest() const;
    // 32 lower-case hexadecimal digits, first byte first.
    std::string toHex() const;
    // Standard Base64 with "=" padding: 24 characters.
    std::string toBase64() const;

    struct YMd5State;

private:
    YMd5State* _state;
};

}  // namespace halvren::imglib
