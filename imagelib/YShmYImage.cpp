#include <yimage/YShmYImage.h>

#include "YBasicImageOptionalData_impl.h"

namespace halvren::imglib {

using image::YShmAllocator;

YShmImage::YShmImage(const YImage& image, const Alloc& alloc)
    : _imageData(image.imageData(), alloc), _optionalData(image.optionalData(), alloc) {}

YImage YShmImage::image() const {
    const std::allocator<char> heap;
    return YImage(image::YHeapImage(_imageData, heap), YImage::OptionalData(_optionalData, heap));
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
