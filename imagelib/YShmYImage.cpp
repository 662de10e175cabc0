#include <yimage/YShmYImage.h>

#include "YBasicImageOptionalData_impl.h"

namespace halvren::imglib {

using image::YShmAllocator;

namespace {

// A copy of the pixel store in the other allocator form, its bytes written
// by copyPixels into a block of their size. A store without bytes is copied
// as it is.
template <class To, class From>
To copyOf(const From& from, const typename To::allocator_type& alloc,
          const YShmImage::CopyBytes& copyPixels) {
    const auto& bytes = from.imageData();
    if (bytes.size() == 0) return To(from, alloc);
    // The copy writes every byte: the block may hold a released image's.
    typename To::Data data(bytes.size(), image::unfilled, alloc);
    copyPixels(data.data(), bytes.cdata(), bytes.size());
    typename To::Shape shape(from.shape().begin(), from.shape().end(),
                             typename To::Shape::allocator_type(alloc));
    To to(alloc, from.type(), from.typeBits());
    to.setRawData(std::move(data), std::move(shape), from.type(), from.typeBits(), from.filter());
    return to;
}

}  // namespace

YShmImage::YShmImage(const YImage& image, const Alloc& alloc)
    : _imageData(image.imageData(), alloc), _optionalData(image.optionalData(), alloc) {}

YShmImage::YShmImage(const YImage& image, const Alloc& alloc, const CopyBytes& copyPixels)
    : _imageData(copyOf<ImageData>(image.imageData(), alloc, copyPixels)),
      _optionalData(image.optionalData(), alloc) {}

YImage YShmImage::image() const {
    const std::allocator<char> heap;
    return YImage(image::YHeapImage(_imageData, heap), YImage::OptionalData(_optionalData, heap));
}

YImage YShmImage::image(const CopyBytes& copyPixels) const {
    const std::allocator<char> heap;
    return YImage(copyOf<image::YHeapImage>(_imageData, heap, copyPixels),
                  YImage::OptionalData(_optionalData, heap));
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
