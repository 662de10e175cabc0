#pragma once
// The two-dimensional image of the system: a typed heap pixel store (first
// extent the width, second the height) and its metadata record. A value type:
// copies share the pixel buffer until one of them writes.

#include <cstdint>
#include <memory>
#include <type_traits>

#include <halvren/YBasicImage.h>
#include <halvren/YDataTypes.h>
#include <yimage/YBasicImageOptionalData.h>
#include <yimage/YImageExport.h>
#include <yimage/YRect.h>

namespace halvren::imglib {

class YShmImage;

class YIMAGE_EXPORT YImage {
    template <class T>
    using IfElement = std::enable_if_t<datatypes::isElementType<T>, int>;

public:
    using Type = datatypes::Type;
    using ImageData = image::YHeapImage;
    using OptionalData = YBasicImageOptionalData<std::allocator<char>>;

    // Empty, INT 32 bits.
    YImage();
    // width x height pixels of type and 8 x bytesPerPixel bits, not set.
    // Negative sizes and sizes beyond 2^32 bits throw YOutOfRangeException.
    YImage(int width, int height, Type type, unsigned bytesPerPixel);
    // The same for a caller that sets every pixel before anything reads one:
    // the pixels may hold those of a released image (see image::YUnfilled).
    YImage(int width, int height, Type type, unsigned bytesPerPixel, image::YUnfilled);
    // The same with every pixel's bytes zero (see image::YZeroed).
    YImage(int width, int height, Type type, unsigned bytesPerPixel, image::YZeroed);
    YImage(const YImage& other);
    YImage(YImage&& other) noexcept;
    // The image converted to another pixel type, with a copy of its metadata.
    YImage(const YImage& image, Type type, unsigned bytesPerPixel);
    // From a bare pixel store, brought to raw form; a bit width that is not a
    // multiple of 8 throws YRuntimeException.
    explicit YImage(const ImageData& data);
    YImage(const ImageData& data, const OptionalData& optionalData);
    explicit YImage(ImageData&& data);
    YImage(ImageData&& data, OptionalData&& optionalData);
    explicit YImage(const YShmImage& image);
    // width x height of the model (or given), every pixel the value; the
    // pixel type is T's. Metadata empty.
    template <class T, IfElement<T> = 0>
    YImage(const YImage& model, const T& value);
    template <class T, IfElement<T> = 0>
    YImage(int width, int height, const T& value);
    ~YImage();

    YImage& operator=(const YImage& other);
    // Exchanges the two images.
    YImage& operator=(YImage&& other) noexcept;
    void swap(YImage& other) noexcept;

    bool empty() const noexcept { return _imageData.empty(); }
    Type type() const noexcept { return _imageData.type(); }
    std::uint32_t typeBits() const noexcept { return _imageData.typeBits(); }
    // Bytes per pixel.
    std::uint32_t dataSize() const noexcept { return _imageData.typeBits() / 8; }
    // Pixels: 0 when empty, else the product of the extents.
    std::uint64_t size() const noexcept { return _imageData.size(); }
    // First and second extent; 0 when empty, 1 for an extent the store lacks.
    int width() const noexcept;
    int height() const noexcept;

    const char* data() const noexcept { return _imageData.cdata(); }
    const char* cdata() const noexcept { return _imageData.cdata(); }
    // Makes a shared buffer private first.
    char* data() { return _imageData.data(); }
    // The pixel (x, y); coordinates are not checked.
    const char* data(int x, int y) const noexcept;
    char* data(int x, int y);

    ImageData imageData() const { return _imageData; }
    void setImageData(const ImageData& data);
    void setImageData(ImageData&& data);
    const OptionalData& optionalData() const noexcept { return _optionalData; }
    OptionalData& optionalData() noexcept { return _optionalData; }
    void setOptionalData(const OptionalData& optionalData);
    void setOptionalData(OptionalData&& optionalData);

    // width x height = 0 drops the pixels; the bytes keep their positions.
    void resize(int width, int height);
    void clear();

    // Pixel arithmetic with an image of the same shape: the result type is the
    // higher-ranking one. The compound forms keep this image's metadata, the
    // others give an image without metadata.
    YImage& operator+=(const YImage& other);
    YImage& operator-=(const YImage& other);
    YImage& operator*=(const YImage& other);
    YImage& operator/=(const YImage& other);
    YImage operator+(const YImage& other) const;
    YImage operator-(const YImage& other) const;
    YImage operator*(const YImage& other) const;
    YImage operator/(const YImage& other) const;
    YImage operator-() const;

    // Arithmetic with a scalar (the pixel on the left).
    template <class T, IfElement<T> = 0>
    YImage& operator+=(const T& value);
    template <class T, IfElement<T> = 0>
    YImage& operator-=(const T& value);
    template <class T, IfElement<T> = 0>
    YImage& operator*=(const T& value);
    template <class T, IfElement<T> = 0>
    YImage& operator/=(const T& value);
    template <class T, IfElement<T> = 0>
    YImage operator+(const T& value) const;
    template <class T, IfElement<T> = 0>
    YImage operator-(const T& value) const;
    template <class T, IfElement<T> = 0>
    YImage operator*(const T& value) const;
    template <class T, IfElement<T> = 0>
    YImage operator/(const T& value) const;

    // numerator / pixel, 0 where the quotient would reach the largest value of
    // the result type (and where the pixel is 0). inverse() is inverse(1).
    YImage inverse() const;
    template <class T, IfElement<T> = 0>
    YImage inverse(T numerator) const;

    // Raise pixels below (lower pixels above) the value, or the pixel of
    // cut at the same index, to it; the pixel type stays.
    template <class T, IfElement<T> = 0>
    void lowCut(const T& value);
    template <class T, IfElement<T> = 0>
    void highCut(const T& value);
    void lowCut(const YImage& cut);
    void highCut(const YImage& cut);

    // Writes one pixel; a position outside the image is ignored.
    template <class T, IfElement<T> = 0>
    void setPixel(int x, int y, const T& value);
    // Sets the pixels (x0 + i dx, y0 + j dy), i < nx, j < ny.
    template <class T, IfElement<T> = 0>
    void sliceFill(const T& value, int x0, int dx, int nx, int y0, int dy, int ny);
    // UINT 32 mask: 1 outside [lowerLimit, upperLimit], or inside with inverse.
    template <class T, IfElement<T> = 0>
    YImage createMask(T lowerLimit, T upperLimit, bool inverse) const;

    // The pixel (x, y) as T, defaultReturn outside the image.
    template <class T, IfElement<T> = 0>
    T pixel(int x, int y, T defaultReturn) const;
    // Converted pixels, with a copy of the metadata.
    template <class T, IfElement<T> = 0>
    YImage asType() const;
    // Median of the unmasked pixels of the region (null: the whole image).
    template <class T, IfElement<T> = 0>
    T median(const YRect* rect = nullptr, const YImage* mask = nullptr) const;

    // Mean, sample variance and its square root over the pixels of the region
    // (null: the whole image) whose mask pixel is zero (null: no mask) and
    // whose value v has lowerCountLimit <= v <= upperCountLimit; 0 when fewer
    // pixels count than the statistic needs.
    double mean(const YRect* rect = nullptr, const YImage* mask = nullptr, double lowerCountLimit = -1e30,
                double upperCountLimit = 1e30) const;
    double variance(const YRect* rect = nullptr, const YImage* mask = nullptr, double lowerCountLimit = -1e30,
                    double upperCountLimit = 1e30) const;
    double rms(const YRect* rect = nullptr, const YImage* mask = nullptr, double lowerCountLimit = -1e30,
               double upperCountLimit = 1e30) const;

    // Each pixel replaced by the mean, sample variance or median of the
    // unmasked pixels of the m x n window around it, clipped at the borders;
    // m and n odd. Same pixel type, no metadata.
    YImage meanFilter(int m, int n, const YImage* mask = nullptr) const;
    YImage varianceFilter(int m, int n, const YImage* mask = nullptr) const;
    YImage medianFilter(int m, int n, const YImage* mask = nullptr) const;

    // Pixels of the region below, inside and above the closed interval of the
    // two limits (in either order).
    template <class T, IfElement<T> = 0>
    void numberOfPixelsInInterval(int& below, int& inside, int& above, T lowerLimit, T upperLimit,
                                  const YRect* rect = nullptr, const YImage* mask = nullptr) const;

    // Sets the pixels of the region whose mask pixel is zero to value.
    template <class T, IfElement<T> = 0>
    void fill(const T& value, const YRect* rect = nullptr, const YImage* mask = nullptr);
    // The region as a new image, with the pixel mask cut the same way.
    YImage extract(const YRect* rect = nullptr) const;
    // The pixels (x0 + i dx, y0 + j dy), i < nx, j < ny, as a new nx x ny
    // image, with the pixel mask sliced the same way.
    YImage sliceExtract(int x0, int dx, int nx, int y0, int dy, int ny) const;
    // Writes source pixel (i, j), converted, to (x0 + i dx, y0 + j dy).
    void sliceFill(const YImage& source, int x0, int dx, int y0, int dy);

    // The smooth background: one least-squares tensor-product B-spline
    // surface of nGridX x nGridY coefficients and orders nOrderX, nOrderY (1
    // to 4, each grid at least its order), fitted jointly to the pixels of the
    // metadata's module rectangles less skipNModuleBorderPix rows and columns
    // at their edges, leaving out pixels whose mask pixel is not zero and
    // pixels that are not finite or lie above 1e7. The result has this size
    // and pixel type, no metadata, the surface in every module pixel (integers
    // truncated toward zero) and 0 elsewhere; no modules or no pixels give an
    // empty image. Bad parameters or a module outside the image throw
    // YBadParameterException, fit points that leave a coefficient open
    // YRuntimeException.
    YImage splineFit(int nGridX, int nOrderX, int nGridY, int nOrderY, int skipNModuleBorderPix,
                     const YImage* mask = nullptr) const;

private:
    void _makeRaw();

    ImageData _imageData;
    OptionalData _optionalData;
};

}  // namespace halvren::imglib
