// Pixel reads and writes of YImage: pixel, setPixel, sliceFill, createMask.
#include "YDispatch.h"
#include "YImage.h"
#include "YImageChecks_p.h"
#include "YImageSlice_p.h"
#include "YImage_data_p.h"

namespace halvren::imglib {

namespace {
using datatypes::AllElementTypes;
using image::YHeapImage;
}  // namespace

void detail::testSlice(const YImage& image, int x0, int dx, int nx, int y0, int dy, int ny) {
    const std::int64_t width = image.width(), height = image.height();
    const std::int64_t xEnd = std::int64_t(x0) + std::int64_t(dx) * nx;
    const std::int64_t yEnd = std::int64_t(y0) + std::int64_t(dy) * ny;
    if (!(0 <= x0 && x0 < width && -1 <= xEnd && xEnd <= width && 0 <= y0 && y0 < height && -1 <= yEnd &&
          yEnd <= height))
        throw YOutOfRangeException("Slicing parameters outside image borders");
}

template <class T, YImage::IfElement<T>>
T YImage::pixel(int iX, int iY, T defaultReturn) const {
    if (iX < 0 || empty() || iX >= width() || iY < 0 || iY >= height()) return defaultReturn;
    detail::requireElementType(_imageData);
    detail::requireRawPixels(_imageData);
    const std::uint64_t index = std::uint64_t(iX) + std::uint64_t(iY) * std::uint64_t(width());
    using Fn = detail::PixelRead<T>;
    return datatypes::UnaryDispatcher<Fn, const YHeapImage, T, AllElementTypes>::Go(_imageData, Fn{index});
}

template <class T, YImage::IfElement<T>>
void YImage::setPixel(int x, int y, const T& value) {
    if (x < 0 || x >= width() || y < 0 || y >= height()) return;
    detail::requireElementType(_imageData);
    detail::requireRawPixels(_imageData);
    const std::uint64_t index = std::uint64_t(x) + std::uint64_t(y) * std::uint64_t(width());
    using Fn = detail::SetPixel<T>;
    datatypes::UnaryDispatcher<Fn, YHeapImage, void, AllElementTypes>::Go(_imageData, Fn{value, index});
}

template <class T, YImage::IfElement<T>>
void YImage::sliceFill(const T& value, int x0, int dx, int nx, int y0, int dy, int ny) {
    detail::testSlice(*this, x0, dx, nx, y0, dy, ny);
    detail::requireElementType(_imageData);
    detail::requireRawPixels(_imageData);
    using Fn = detail::SliceFill<T>;
    const Fn fn{value, x0, dx, nx, y0, dy, ny, width(), height()};
    datatypes::UnaryDispatcher<Fn, YHeapImage, void, AllElementTypes>::Go(_imageData, fn);
}

template <class T, YImage::IfElement<T>>
YImage YImage::createMask(T lowerLimit, T upperLimit, bool inverse) const {
    detail::requireElementType(_imageData);
    detail::requireRawPixels(_imageData);
    using Fn = detail::CreateMask<T>;
    const Fn fn{lowerLimit, upperLimit, inverse, detail::extentOf(_imageData, 0),
                detail::extentOf(_imageData, 1)};
    return YImage(
        datatypes::UnaryDispatcher<Fn, const YHeapImage, YHeapImage, AllElementTypes>::Go(_imageData, fn));
}

#define Y_INST(T)                                                               \
    template T YImage::pixel<T>(int, int, T) const;                             \
    template void YImage::setPixel<T>(int, int, const T&);                      \
    template void YImage::sliceFill<T>(const T&, int, int, int, int, int, int); \
    template YImage YImage::createMask<T>(T, T, bool) const;
Y_ALL_TYPES(Y_INST)
#undef Y_INST

}  // namespace halvren::imglib
