#pragma once
// YBasicImage::setFilter: moves an image's buffer between its raw form and one
// of the compressed chunk forms. Included only by instantiation files.

#include <string>

#include <halvren/YBasicImage.h>
#include <halvren/YException.h>
#include "YBasicImageData_impl.h"
#include "YBitshuffle_p.h"

namespace halvren::image {

namespace detail {

inline bool isCodec(YCompression::FILTER filter) noexcept {
    return filter >= YCompression::NONE && filter <= YCompression::BS4LZ4;
}

// Capacity of the compressed buffer: bound pixels when bound is not 0, else
// the codec's worst case for len bytes; the bitshuffle bound also holds the
// 12-byte header.
inline std::uint32_t filterCapacity(YCompression::FILTER filter, std::uint32_t bound, std::uint32_t typeBits,
                                    std::uint32_t len) {
    std::uint64_t bytes;
    if (bound != 0) {
        bytes = (std::uint64_t(bound) * typeBits + 7) / 8;
    } else if (filter == YCompression::LZ4) {
        bytes = std::uint64_t(len) + len / 255 + 16 + 16;
    } else {
        const std::size_t e = filter == YCompression::BS2LZ4 ? 2 : 4;
        bytes = codec::bitshuffleLz4Bound(len / e + 1, e, 0) + YCompression::headerSize;
    }
    if (bytes >= (std::uint64_t(1) << 32))
        throw YOutOfRangeException("Compressed buffer of " + std::to_string(bytes) +
                                   " bytes exceeds the 4 GiB buffer limit");
    return static_cast<std::uint32_t>(bytes);
}

}  // namespace detail

template <class Alloc>
void YBasicImage<Alloc>::setFilter(YCompression::FILTER filter, std::uint32_t bound) {
    if (_data.empty() || filter == _filter) return;
    if (!detail::isCodec(filter))
        throw YNotImplementedException("Unknown compression filter " + std::to_string(int(filter)));
    if (!detail::isCodec(_filter))
        throw YNotImplementedException("Cannot convert an image stored with the unknown compression filter " +
                                       std::to_string(int(_filter)));

    if (_filter != YCompression::NONE) {
        // Decoded size: the raw size of the shape, which the chunk must announce.
        const std::uint64_t bits =
            detail::checkedBitCount(YIndexView(_shape.data(), _shape.size()), _typeBits);
        const std::uint32_t raw = static_cast<std::uint32_t>((bits + 7) / 8);
        // The decoder writes every byte or the block is dropped below: on the
        // heap it may be a released block of the size, its pages mapped already.
        Data fresh(raw, unfilled, _alloc);
        std::uint32_t got = raw;
        YCompression::decode(_filter, _data.cdata(), _data.size(), fresh.data(), got);
        if (got != raw)
            throw YImageCorruptedException("Compressed image holds " + std::to_string(got) +
                                           " bytes where its shape needs " + std::to_string(raw));
        _data = std::move(fresh);
        _filter = YCompression::NONE;
        if (filter == YCompression::NONE) return;
    }

    const std::uint32_t len = _data.size();
    const std::uint32_t capacity = detail::filterCapacity(filter, bound, _typeBits, len);
    Data fresh(capacity, _alloc);
    std::uint32_t written = capacity;
    YCompression::encode(filter, _data.cdata(), len, fresh.data(), written);
    fresh.resize(written);
    _data = std::move(fresh);
    _filter = filter;
}

}  // namespace halvren::image
