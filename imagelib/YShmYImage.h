#pragma once
// YImage in a managed shared-memory segment: the pixel store and the
// metadata, both on the segment's allocator. The message queue builds one in
// its data segment and the receiving process copies it back to the heap.

#include <cstddef>
#include <functional>

#include <halvren/YShmImage.h>
#include <yimage/YBasicImageOptionalData.h>
#include <yimage/YImage.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YShmImage {
public:
    using Alloc = image::YShmAllocator;
    using ImageData = image::YBasicImage<Alloc>;
    using OptionalData = YBasicImageOptionalData<Alloc>;

    // Writes n bytes from `from` to `to`, every one; the two do not overlap.
    using CopyBytes = std::function<void(char* to, const char* from, std::size_t n)>;

    // Copies pixels and metadata of the image into the allocator's segment.
    YShmImage(const YImage& image, const Alloc& alloc);
    // The same, with the pixel bytes written by copyPixels (a copy that
    // takes their digest on the way, say).
    YShmImage(const YImage& image, const Alloc& alloc, const CopyBytes& copyPixels);
    YShmImage(const YShmImage&) = delete;
    YShmImage& operator=(const YShmImage&) = delete;

    // A heap copy of pixels and metadata.
    YImage image() const;
    // The same, with the pixel bytes written by copyPixels.
    YImage image(const CopyBytes& copyPixels) const;
    const ImageData& imageData() const noexcept { return _imageData; }
    const OptionalData& optionalData() const noexcept { return _optionalData; }

private:
    ImageData _imageData;
    OptionalData _optionalData;
};

extern template class YBasicImageOptionalData<image::YShmAllocator>;

}  // namespace halvren::imglib
