#include <yimage/YShmYImage.h>

#include <cstdint>
#include <string>

#include <halvren/YCheckedSize.h>
#include <halvren/YException.h>

#include "YBasicImageOptionalData_impl.h"

namespace halvren::imglib {

using image::YShmAllocator;

YShmImage::YShmImage(const YImage& image, const Alloc& alloc)
    : _imageData(image.imageData(), alloc), _optionalData(image.optionalData(), alloc) {}

YImage YShmImage::image() const {
    const std::allocator<char> heap;
    return YImage(image::YHeapImage(_imageData, heap), YImage::OptionalData(_optionalData, heap));
}

namespace {

bool liesInSegment(const void* p, std::uint64_t bytes, const image::YShmSegment& segment) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto lo = reinterpret_cast<std::uintptr_t>(segment.get_address());
    const auto hi = lo + segment.get_size();
    return a >= lo && a <= hi && bytes <= hi - a;
}

}  // namespace

void YShmImage::checkInside(const image::YShmSegment& segment) const {
    if (!liesInSegment(this, sizeof *this, segment))
        throw YRuntimeException("Image lies outside its segment");
    const auto& shape = _imageData.shape();
    const bool shapeOk =
        shape.size() <= 64 && (shape.empty() || liesInSegment(shape.data(), 4 * shape.size(), segment));
    const auto& bytes = _imageData.imageData();
    const bool blockOk =
        !bytes.hasBlock() ||
        (liesInSegment(bytes.cdata() - bytes.headerBytes, bytes.headerBytes, segment) &&
         bytes.size() <= bytes.capacity() && liesInSegment(bytes.cdata(), bytes.capacity(), segment));
    if (!shapeOk || !blockOk) throw YRuntimeException("Image lies outside its segment");
    if (_imageData.filter() == image::YCompression::NONE) {
        const auto bits = checkedMul(_imageData.size(), _imageData.typeBits());
        if (!bits || *bits > _imageData.usedBytes() * 8)
            throw YRuntimeException("Image of " + std::to_string(_imageData.size()) + " pixels at " +
                                    std::to_string(_imageData.typeBits()) + " bits holds only " +
                                    std::to_string(_imageData.usedBytes()) + " bytes");
    }
}

YImage::YImage(const YShmImage& image) : YImage() { *this = image.image(); }

// The shared-memory forms of the records, and the copies between the forms.
template class YBasicImageOptionalData<YShmAllocator>;
template class YBasicImageModule<YShmAllocator>;
template YBasicImageOptionalData<YShmAllocator>::YBasicImageOptionalData(
    const YBasicImageOptionalData<std::allocator<char>>&, const YShmAllocator&);
template YBasicImageOptionalData<std::allocator<char>>::YBasicImageOptionalData(
    const YBasicImageOptionalData<YShmAllocator>&, const std::allocator<char>&);

}  // namespace halvren::imglib
