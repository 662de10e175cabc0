/*
 * Builds images from a typed pixel store and a metadata record, and keeps the two together through
 * copying, swapping and clearing. Constructors given a size fix the bits per pixel first, then
 * check the size, and only then have the store take its extents. Constructors given a finished
 * store pass it through _makeRaw, since the address arithmetic of data(x, y) counts in whole
 * bytes. Conversion and median are left to the store and to regionMedian.
 */
#include <yimage/YImage.h>

#include <utility>

#include <yimage/YRegionStatistics.h>
#include "YBasicImageOptionalData_impl.h"
#include "YImageChecks_p.h"

namespace halvren::imglib {

namespace {
const std::allocator<char> heap;

void requireWholeBytes(std::uint32_t typeBits) {
    if (typeBits % 8 != 0) throw YRuntimeException("Images of non-integer bytes are not supported");
}

// The largest accepted value is 536870911: one more, times 8, is 2^32 and would wrap to 0 bits.
std::uint32_t bitsOf(unsigned bytesPerPixel) {
    if (bytesPerPixel > 0xffffffffu / 8)
        throw YOutOfRangeException("Pixels of " + std::to_string(bytesPerPixel) + " bytes are not supported");
    return 8 * bytesPerPixel;
}

// Has to run before the casts to unsigned, which would turn a width of -1 into 4294967295.
void requireSize(int width, int height) {
    if (width < 0 || height < 0)
        throw YOutOfRangeException("Image size " + std::to_string(width) + " x " + std::to_string(height) +
                                   " is negative");
}
}  // namespace

YImage::YImage() : _imageData(heap, datatypes::INT, 32), _optionalData(heap) {}

YImage::YImage(int width, int height, Type type, unsigned bytesPerPixel)
    : _imageData(heap, type, bitsOf(bytesPerPixel)), _optionalData(heap) {
    requireSize(width, height);
    _imageData.resize2D(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

YImage::YImage(int width, int height, Type type, unsigned bytesPerPixel, image::YUnfilled)
    : _imageData(heap, type, bitsOf(bytesPerPixel)), _optionalData(heap) {
    requireSize(width, height);
    // Until here the store is empty and carries just type and bits, so a negative size throws
    // before pixels are requested.
    _imageData = ImageData(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                           image::unfilled, heap, type, _imageData.typeBits());
}

YImage::YImage(int width, int height, Type type, unsigned bytesPerPixel, image::YZeroed)
    : _imageData(heap, type, bitsOf(bytesPerPixel)), _optionalData(heap) {
    requireSize(width, height);
    _imageData = ImageData(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                           image::zeroed, heap, type, _imageData.typeBits());
}

YImage::YImage(const YImage& other) = default;

YImage::YImage(YImage&& other) noexcept
    : _imageData(std::move(other._imageData)), _optionalData(std::move(other._optionalData)) {}

YImage::YImage(const YImage& image, Type type, unsigned bytesPerPixel)
    : _imageData(image._imageData.asType(type, bitsOf(bytesPerPixel))), _optionalData(image._optionalData) {}

YImage::YImage(const ImageData& data) : _imageData(data), _optionalData(heap) { _makeRaw(); }

YImage::YImage(const ImageData& data, const OptionalData& optionalData)
    : _imageData(data), _optionalData(optionalData) {
    _makeRaw();
}

YImage::YImage(ImageData&& data) : _imageData(std::move(data)), _optionalData(heap) { _makeRaw(); }

YImage::YImage(ImageData&& data, OptionalData&& optionalData)
    : _imageData(std::move(data)), _optionalData(std::move(optionalData)) {
    _makeRaw();
}

YImage::~YImage() = default;

// Called from constructor bodies, so a throw for 12-bit pixels (12 % 8 = 4) means no image comes
// into being.
void YImage::_makeRaw() {
    if (_imageData.filter() != image::YCompression::NONE) _imageData.setFilter(image::YCompression::NONE);
    requireWholeBytes(_imageData.typeBits());
}

YImage& YImage::operator=(const YImage& other) {
    if (this != &other) {
        // The copy is made before anything changes here: if it throws, this image keeps its old
        // pixels and metadata.
        YImage copy(other);
        swap(copy);
    }
    return *this;
}

YImage& YImage::operator=(YImage&& other) noexcept {
    // The old contents of this image live on in other until that is destroyed or assigned again.
    if (this != &other) swap(other);
    return *this;
}

void YImage::swap(YImage& other) noexcept {
    _imageData.swap(other._imageData);
    _optionalData.swap(other._optionalData);
}

int YImage::width() const noexcept { return static_cast<int>(detail::extentOf(_imageData, 0)); }
int YImage::height() const noexcept { return static_cast<int>(detail::extentOf(_imageData, 1)); }

const char* YImage::data(int x, int y) const noexcept {
    const char* base = _imageData.cdata();
    if (!base) return nullptr;
    // Rows follow each other without gaps. With width 100 and 16 bits, pixel (3, 2) has index 203
    // and starts at byte 406. The 64-bit terms keep y * width from overflowing int, as 50000 *
    // 50000 would.
    const std::uint64_t index = std::uint64_t(std::int64_t(x) + std::int64_t(y) * width());
    return base + index * typeBits() / 8;
}

char* YImage::data(int x, int y) {
    // Fetched through the non-const data(), which unshares the buffer first, so writes through the
    // result don't reach other copies.
    char* base = _imageData.data();
    if (!base) return nullptr;
    const std::uint64_t index = std::uint64_t(std::int64_t(x) + std::int64_t(y) * width());
    return base + index * typeBits() / 8;
}

void YImage::setImageData(const ImageData& data) {
    if (&data == &_imageData) return;
    // Checked before the assignment, so a refused store leaves the current one in place. The
    // filter is not touched here, unlike in _makeRaw.
    requireWholeBytes(data.typeBits());
    _imageData = data;
}

void YImage::setImageData(ImageData&& data) {
    if (&data == &_imageData) return;
    requireWholeBytes(data.typeBits());
    _imageData = std::move(data);
}

void YImage::setOptionalData(const OptionalData& optionalData) {
    if (&optionalData != &_optionalData) _optionalData = optionalData;
}

void YImage::setOptionalData(OptionalData&& optionalData) {
    if (&optionalData != &_optionalData) _optionalData = std::move(optionalData);
}

void YImage::resize(int width, int height) {
    requireSize(width, height);
    // Pixels are not moved to match a new width: going from 4 to 5 columns, the old pixel (0, 1)
    // at index 4 becomes (4, 0).
    _imageData.resize2D(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

void YImage::clear() {
    _imageData.clear();
    _optionalData.clear();
}

template <class T, YImage::IfElement<T>>
YImage YImage::asType() const {
    return YImage(*this, datatypes::YElement<T>::type, datatypes::YElement<T>::bits / 8);
}

// The median of the region; without a mask an empty INT 32 store counts every pixel.
template <class T, YImage::IfElement<T>>
T YImage::median(const YRect* rect, const YImage* mask) const {
    // Built on the first call for each T and then shared by later ones; it is const, so no call
    // can alter it for another.
    static const ImageData noMask(heap, datatypes::INT, 32);
    return regionMedian<T>(_imageData, rect, mask ? mask->_imageData : noMask);
}

// The template bodies are in this source file, so callers elsewhere can link only against the
// element types that Y_ALL_TYPES lists.
#define Y_INST(T)                              \
    template YImage YImage::asType<T>() const; \
    template T YImage::median<T>(const YRect*, const YImage*) const;
Y_ALL_TYPES(Y_INST)
#undef Y_INST

// The heap form of the metadata record and of the module record live here.
template class YBasicImageOptionalData<std::allocator<char>>;
template class YBasicImageModule<std::allocator<char>>;

}  // namespace halvren::imglib
