/*
 * Bounds the bit count of an image's pixel data, pastes a block of pixels into a larger image,
 * reports failed frees and instantiates the heap image class.
 */
#include <iostream>

#include <halvren/YCheckedSize.h>
#include "YBasicImage_impl.h"

namespace halvren::image {

namespace detail {

void reportBlockLeft(const char* what) noexcept {
    std::cerr << "YBasicImage: freeing a block failed, it is left to its segment: " << what << '\n';
}

std::uint64_t checkedBitCount(YIndexView shape, std::uint32_t typeBits) {
    // A zero extent is an empty image even after extents that overflowed; a
    // product that wraps to 0 is an overflow, never an empty image.
    const auto bits = checkedProduct(shape.begin(), shape.end(), typeBits);
    if (bits && *bits == 0) return 0;
    // The limit itself is refused: 32768 x 16384 pixels at 8 bits make exactly 2^32 bits and
    // throw.
    if (!bits || *bits >= (std::uint64_t(1) << 32)) {
        std::string extents;
        for (unsigned e : shape) extents += (extents.empty() ? "" : " x ") + std::to_string(e);
        throw YOutOfRangeException("Image of " + extents + " pixels at " + std::to_string(typeBits) +
                                   " bits reaches the limit of 2^32 bits of pixel data");
    }
    return *bits;
}

void basicFill(char* dst, const unsigned* dstExtents, const char* src, const unsigned* srcExtents,
               std::size_t dims, std::uint64_t elementSize) {
    if (dims == 0) {
        std::memcpy(dst, src, elementSize);
        return;
    }
    // A run along the first index is contiguous in both images.
    if (dims == 1) {
        std::memcpy(dst, src, std::uint64_t(srcExtents[0]) * elementSize);
        return;
    }
    // Bytes per step of the last index, the product of the faster extents: with 2-byte pixels, a 4
    // x 3 destination steps by 8 and a 2 x 3 source by 4.
    std::uint64_t dstStride = elementSize, srcStride = elementSize;
    for (std::size_t d = 0; d + 1 < dims; ++d) {
        dstStride *= dstExtents[d];
        srcStride *= srcExtents[d];
    }
    for (unsigned j = 0; j < srcExtents[dims - 1]; ++j)
        basicFill(dst + j * dstStride, dstExtents, src + j * srcStride, srcExtents, dims - 1, elementSize);
}

}  // namespace detail

template class YBasicImage<std::allocator<char>>;

}  // namespace halvren::image
