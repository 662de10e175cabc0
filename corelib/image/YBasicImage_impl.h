/*
 * Combines a shape, a pixel type, a compression filter and a shared byte buffer into an image, all
 * tied to one allocator. Sizes are worked out in bits and rounded up to whole bytes, so pixels
 * need not fill a byte. Copies share the buffer until one of them asks for writable data, and an
 * image with an unequal allocator gets its own copy. Reading paths that depend on the shape, such
 * as asType() and fill(), first compare it with the bytes present, because setRawData() accepts
 * both as given.
 */
#pragma once
// Member bodies of YBasicImage; included only by instantiation files.

#include <cstring>
#include <limits>
#include <utility>

#include <halvren/YBasicImage.h>
#include <halvren/YCheckedSize.h>
#include <halvren/YException.h>
#include "YBasicImageData_impl.h"

namespace halvren::image {

template <class Alloc>
YBasicImage<Alloc>::YBasicImage(YIndexView shape, const Alloc& alloc, Type type, std::uint32_t typeBits)
    : YBasicImage(alloc, type, typeBits) {
    resize(shape);
}

template <class Alloc>
YBasicImage<Alloc>::YBasicImage(const Alloc& alloc, Type type, std::uint32_t typeBits)
    : _alloc(alloc),
      _type(type),
      _typeBits(typeBits),
      _shape(_shapeAlloc(alloc)),
      _filter(YCompression::NONE),
      _data(alloc) {}

template <class Alloc>
YBasicImage<Alloc>::YBasicImage(std::uint32_t width, std::uint32_t height, const Alloc& alloc, Type type,
                                std::uint32_t typeBits)
    : YBasicImage(alloc, type, typeBits) {
    resize2D(width, height);
}

// The buffer is allocated before the shape is set. Rounding up keeps the last partial byte: 5
// pixels of 12 bits are 60 bits, and (60 + 7) / 8 gives 8 bytes.
template <class Alloc>
YBasicImage<Alloc>::YBasicImage(YIndexView shape, YUnfilled, const Alloc& alloc, Type type,
                                std::uint32_t typeBits)
    : YBasicImage(alloc, type, typeBits) {
    // As resize(): a zero extent gives an empty image, too many bits throw.
    const std::uint64_t bits = detail::checkedBitCount(shape, _typeBits);
    if (bits == 0) return;
    _data = Data(static_cast<std::uint32_t>((bits + 7) / 8), unfilled, alloc);
    _shape.assign(shape.begin(), shape.end());
}

template <class Alloc>
YBasicImage<Alloc>::YBasicImage(std::uint32_t width, std::uint32_t height, YUnfilled, const Alloc& alloc,
                                Type type, std::uint32_t typeBits)
    : YBasicImage(YIndexView{width, height}, unfilled, alloc, type, typeBits) {}

template <class Alloc>
YBasicImage<Alloc>::YBasicImage(YIndexView shape, YZeroed, const Alloc& alloc, Type type,
                                std::uint32_t typeBits)
    : YBasicImage(alloc, type, typeBits) {
    const std::uint64_t bits = detail::checkedBitCount(shape, _typeBits);
    if (bits == 0) return;
    _data = Data(static_cast<std::uint32_t>((bits + 7) / 8), zeroed, alloc);
    _shape.assign(shape.begin(), shape.end());
}

template <class Alloc>
YBasicImage<Alloc>::YBasicImage(std::uint32_t width, std::uint32_t height, YZeroed, const Alloc& alloc,
                                Type type, std::uint32_t typeBits)
    : YBasicImage(YIndexView{width, height}, zeroed, alloc, type, typeBits) {}

// The buffer is shared, but the shape is copied and may need memory, so unlike the move this is
// not noexcept.
template <class Alloc>
YBasicImage<Alloc>::YBasicImage(const YBasicImage& other)
    : _alloc(other._alloc),
      _type(other._type),
      _typeBits(other._typeBits),
      _shape(other._shape),
      _filter(other._filter),
      _data(other._data) {}

template <class Alloc>
YBasicImage<Alloc>::YBasicImage(const YBasicImage& other, const Alloc& alloc)
    : _alloc(alloc),
      _type(other._type),
      _typeBits(other._typeBits),
      _shape(_shapeAlloc(alloc)),
      _filter(other._filter),
      _data(other._data, alloc) {
    _shape.assign(other._shape.begin(), other._shape.end());
}

template <class Alloc>
YBasicImage<Alloc>::YBasicImage(YBasicImage&& other) noexcept
    : _alloc(other._alloc),
      _type(other._type),
      _typeBits(other._typeBits),
      _shape(std::move(other._shape)),
      _filter(other._filter),
      _data(std::move(other._data)) {
    // Clearing the extents leaves the source with neither buffer nor shape; its type, width and
    // filter stay.
    other._shape.clear();
}

template <class Alloc>
YBasicImage<Alloc>::YBasicImage(YBasicImage&& other, const Alloc& alloc)
    : _alloc(alloc),
      _type(other._type),
      _typeBits(other._typeBits),
      _shape(_shapeAlloc(alloc)),
      _filter(other._filter),
      _data(std::move(other._data), alloc) {
    // The buffer has already settled for itself whether to move or copy; the shape makes the same
    // choice with its own allocator. When the allocators differ, the source keeps its contents.
    if (_shapeAlloc(alloc) == other._shape.get_allocator()) {
        _shape.swap(other._shape);
        other._shape.clear();
    } else {
        _shape.assign(other._shape.begin(), other._shape.end());
    }
}

template <class Alloc>
YBasicImage<Alloc>::~YBasicImage() = default;

template <class Alloc>
YBasicImage<Alloc>& YBasicImage<Alloc>::operator=(const YBasicImage& other) {
    if (this != &other) {
        // Built with this image's allocator: shares the buffer within one
        // allocator, copies it in from another segment.
        YBasicImage tmp(other, _alloc);
        _swapSameAllocator(tmp);
    }
    return *this;
}

// Assignment is an exchange: the source ends up with this image's former contents and is not
// cleared.
template <class Alloc>
YBasicImage<Alloc>& YBasicImage<Alloc>::operator=(YBasicImage&& other) noexcept(_allocatorsAlwaysEqual) {
    swap(other);
    return *this;
}

template <class Alloc>
void YBasicImage<Alloc>::swap(YBasicImage& other) noexcept(_allocatorsAlwaysEqual) {
    // When allocators always compare equal, the copying branch is not compiled in, which lets the
    // function be noexcept.
    if constexpr (!_allocatorsAlwaysEqual) {
        if (!(_alloc == other._alloc)) {
            // Two segments: exchanging storage would leave each image pointing
            // into the other's segment. Copy both ways first, then exchange
            // within each segment; a full segment leaves both unchanged.
            YBasicImage mine(other, _alloc);
            YBasicImage theirs(*this, other._alloc);
            _swapSameAllocator(mine);
            other._swapSameAllocator(theirs);
            return;
        }
    }
    _swapSameAllocator(other);
}

// Requires equal allocators, as the buffer and shape storage change hands without a copy. Nothing
// here allocates, so callers can do the work that may fail beforehand and commit with this call.
template <class Alloc>
void YBasicImage<Alloc>::_swapSameAllocator(YBasicImage& other) noexcept {
    using std::swap;
    swap(_alloc, other._alloc);
    swap(_type, other._type);
    swap(_typeBits, other._typeBits);
    _shape.swap(other._shape);
    swap(_filter, other._filter);
    _data.swap(other._data);
}

template <class Alloc>
std::uint64_t YBasicImage<Alloc>::size() const noexcept {
    // The buffer decides first, because the product of the empty shape left by clear() would not
    // show that there are no pixels.
    if (_data.empty()) return 0;
    // A shape from another process may overflow: the count saturates.
    return checkedProduct(_shape.begin(), _shape.end()).value_or(std::numeric_limits<std::uint64_t>::max());
}

template <class Alloc>
std::uint64_t YBasicImage<Alloc>::capacity() const noexcept {
    // Guards the division below, which drops a partial pixel: 10 bytes at 12 bits are 80 / 12, so
    // 6 pixels.
    if (_typeBits == 0) return 0;
    return std::uint64_t(_data.capacity()) * 8 / _typeBits;
}

// The first dimension varies fastest. In shape {4, 3}, position {1, 2} has index 1 + 2 * 4 = 9,
// which at 12 bits per pixel is bit 108.
template <class Alloc>
std::uint64_t YBasicImage<Alloc>::bitPosition(YIndexView position) const {
    if (position.size() != _shape.size()) throw YOutOfRangeException("Image shape mismatch");
    std::uint64_t index = 0, stride = 1;
    for (std::size_t d = 0; d < position.size(); ++d) {
        if (position[d] >= _shape[d]) throw YOutOfRangeException("Data position outside image borders");
        index += std::uint64_t(position[d]) * stride;
        stride *= _shape[d];
    }
    std::uint64_t bits;
    if (__builtin_mul_overflow(index, std::uint64_t(_typeBits), &bits))
        throw YOutOfRangeException("Data position outside image borders");
    return bits;
}

// Returns the byte in which the pixel begins: bit 108 lies in byte 13, and the caller must account
// for the 4 bits before it. The buffer is detached before the position is checked, so a bad
// position can still cost a copy.
template <class Alloc>
char* YBasicImage<Alloc>::data(YIndexView position) {
    char* base = _data.data();
    const std::uint64_t bit = bitPosition(position);
    return base ? base + bit / 8 : nullptr;
}

// Unlike data(), this leaves a shared buffer shared, so the result must only be read.
template <class Alloc>
const char* YBasicImage<Alloc>::cdata(YIndexView position) const {
    const char* base = _data.cdata();
    const std::uint64_t bit = bitPosition(position);
    return base ? base + bit / 8 : nullptr;
}

// Kept bytes stay at their linear place and are not rearranged: going from {4, 3} to {5, 3}, the
// pixel that was at {0, 1}, index 4, is then found at {4, 0}.
template <class Alloc>
void YBasicImage<Alloc>::resize(YIndexView shape) {
    const std::uint64_t bits = detail::checkedBitCount(shape, _typeBits);
    if (bits == 0) {
        clear();
        return;
    }
    // The buffer goes first, so if its allocation throws, the old shape still matches the old
    // buffer.
    _data.resize(static_cast<std::uint32_t>((bits + 7) / 8));
    // The view may refer to this image's own shape; assigning that range to itself is skipped.
    if (shape.data() != _shape.data() || shape.size() != _shape.size())
        _shape.assign(shape.begin(), shape.end());
}

template <class Alloc>
void YBasicImage<Alloc>::resize1D(std::uint32_t n) {
    if (n == 0) {
        clear();
        return;
    }
    const unsigned extents[1] = {n};
    resize(YIndexView(extents, 1));
}

template <class Alloc>
void YBasicImage<Alloc>::resize2D(std::uint32_t width, std::uint32_t height) {
    // resize() sizes the shape: a zero extent clears, too many bits throw.
    const unsigned extents[2] = {width, height};
    resize(YIndexView(extents, 2));
}

template <class Alloc>
void YBasicImage<Alloc>::resizeScalar() {
    resize(YIndexView(nullptr, 0));
}

// The type, pixel width, filter and allocator survive, so a later resize() works with the same
// pixel format.
template <class Alloc>
void YBasicImage<Alloc>::clear() noexcept {
    _data.clear();
    _shape.clear();
}

// The image keeps its own allocator, so data or a shape from an unequal one is copied in. The
// lengths are not compared here; a compressed chunk need not have the byte count its shape
// implies.
template <class Alloc>
void YBasicImage<Alloc>::setRawData(Data data, Shape shape, Type type, std::uint32_t typeBits,
                                    YCompression::FILTER filter) {
    _data = std::move(data);
    if (shape.get_allocator() == _shape.get_allocator()) {
        _shape.swap(shape);
    } else {
        _shape.assign(shape.begin(), shape.end());
    }
    _type = type;
    _typeBits = typeBits;
    _filter = filter;
}

template <class Alloc>
void YBasicImage<Alloc>::_copyIn(const void* p) {
    // The caller must supply at least as many bytes as the buffer holds. data() detaches, so
    // images sharing the buffer keep their pixels.
    if (p && !_data.empty()) std::memcpy(_data.data(), p, _data.size());
}

template <class Alloc>
YBasicImage<Alloc> YBasicImage<Alloc>::asType(Type type, std::uint32_t typeBits) const {
    // With nothing to convert, the result shares this buffer and keeps the filter, so even a
    // compressed image passes here.
    if (type == _type && typeBits == _typeBits) return *this;
    const std::uint64_t n = size();
    YBasicImage result(_alloc, type, typeBits);
    // Checks both pixel types, the image's first.
    detail::convertPixels(_type, _typeBits, nullptr, type, typeBits, nullptr, 0);
    // Without pixels there is nothing to read: the result has none either.
    if (n == 0) return result;
    if (_filter != YCompression::NONE)
        throw YRuntimeException("Cannot convert the pixel type of a compressed image");
    // Ten 16-bit pixels need 160 bits: a buffer of 19 bytes offers 152 and is refused before any
    // pixel is read.
    if (usedBytes() * 8 < n * _typeBits)
        throw YOutOfRangeException("Image buffer holds " + std::to_string(usedBytes()) +
                                   " bytes, fewer than its shape needs");
    result.resize(_shape);
    detail::convertPixels(_type, _typeBits, cdata(), type, typeBits, result.data(), n);
    return result;
}

template <class Alloc>
void YBasicImage<Alloc>::fill(YIndexView position, const YBasicImage& image) {
    const std::size_t dims = position.size();
    if (dims != _shape.size() || dims != image._shape.size())
        throw YOutOfRangeException("Image shape mismatch");
    // Whole-byte pixels let the copy below address them by byte.
    if (_typeBits % 8 != 0)
        throw YNotImplementedException("YBasicImage::fill() works only on types with integer byte length");
    if (empty() || image.empty()) return;
    if (_filter != YCompression::NONE || image._filter != YCompression::NONE)
        throw YRuntimeException("YBasicImage::fill() works only on uncompressed images");
    // The whole block must lie inside this image; nothing is written otherwise.
    for (std::size_t d = 0; d < dims; ++d) {
        // The sum is taken in 64 bits so that it cannot wrap. In an extent of 10, a block of 3 at
        // position 7 ends at 10 and fits, while a block of 4 ends at 11 and throws.
        if (position[d] >= _shape[d] || std::uint64_t(position[d]) + image._shape[d] > _shape[d])
            throw YOutOfRangeException("Data position outside image borders");
    }
    const std::uint64_t elementSize = _typeBits / 8;
    if (usedBytes() < size() * elementSize)
        throw YOutOfRangeException("Image buffer holds fewer bytes than its shape needs");
    const YBasicImage converted = image.asType(_type, _typeBits);
    // asType() returns early for an equal type without looking at the buffer length, so it is
    // checked here for that case too.
    if (converted.usedBytes() < converted.size() * elementSize)
        throw YOutOfRangeException("Image buffer holds fewer bytes than its shape needs");
    // If the source shares this buffer, converted still holds a reference, so data() detaches and
    // the pixels being read are not overwritten.
    char* base = data();
    const std::uint64_t bit = bitPosition(position);
    detail::basicFill(base + bit / 8, _shape.data(), converted.cdata(), converted._shape.data(), dims,
                      elementSize);
}

}  // namespace halvren::image
