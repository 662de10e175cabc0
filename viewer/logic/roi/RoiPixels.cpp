// Images taken for the typed kernels, and their reads through YImage.
#include "roi/RoiPixels_p.h"

#include <halvren/YCompression.h>
#include <halvren/YDataTypes.h>
#include <yimage/YImage.h>

namespace ostrel::roi {

ImageStore imageStore(const halvren::imglib::YImage& image) {
    ImageStore store{&image,       image.cdata(),       false, image.width(), image.height(),
                     image.size(), image.typeBits() / 8};
    // An image without pixels keeps inPlace false, and its image data is not asked for.
    if (!image.empty()) {
        const halvren::imglib::YImage::ImageData data = image.imageData();
        std::uint64_t bytes = 0;
        // Width, height and element size are multiplied with overflow checks, since a wrapped
        // product could come out small and let a short buffer pass the size test below.
        const bool overflow =
            __builtin_mul_overflow(std::uint64_t(store.width), std::uint64_t(store.height), &bytes) ||
            __builtin_mul_overflow(bytes, std::uint64_t(store.elementBytes), &bytes);
        store.inPlace =
            !overflow && data.filter() == halvren::image::YCompression::NONE && data.usedBytes() >= bytes;
    }
    return store;
}

template <class T>
T pixelThroughImage(const halvren::imglib::YImage& image, std::int64_t x, std::int64_t y) {
    // The narrowing to int loses nothing for a position inside the image, which PixelReader checks
    // in operator() and requires of the index given to load.
    return image.pixel<T>(int(x), int(y), T{});
}

char* writablePixels(halvren::imglib::YImage& image) { return image.data(); }

#define Y_INST(T) template T pixelThroughImage<T>(const halvren::imglib::YImage&, std::int64_t, std::int64_t);
Y_ALL_TYPES(Y_INST)
#undef Y_INST

}  // namespace ostrel::roi
