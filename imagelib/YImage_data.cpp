// Pixel reads and writes of YImage: pixel, setPixel, sliceFill, createMask.
#include <halvren/YDispatch.h>
#include <yimage/YImage.h>
#include "YImageChecks_p.h"
#include "YImageSlice_p.h"
#include "YImage_data_p.h"

namespace halvren::imglib {

namespace {
using datatypes::AllElementTypes;
using image::YHeapImage;
}  // namespace

namespace {
// An axis of a slice lies inside 0 .. size - 1: the origin, and for a count of
// at least one the last position origin + step (count - 1) too (the positions
// between lie on the line between them). A negative count never passes.
bool sliceAxisInside(std::int64_t origin, std::int64_t step, std::int64_t count, std::int64_t size) {
    // The origin must lie inside even when count is 0, so an axis of size 0 accepts no slice.
    if (count < 0 || origin < 0 || origin >= size) return false;
    if (count == 0) return true;
    // The caller passes int arguments, so the product stays within 2^62 and cannot overflow. With
    // size 10, origin 9 and step -3, a count of 4 ends at 0 and passes; a count of 5 ends at -3
    // and is refused.
    const std::int64_t last = origin + step * (count - 1);
    return 0 <= last && last < size;
}
}  // namespace

void detail::testSlice(const YImage& image, int x0, int dx, int nx, int y0, int dy, int ny) {
    if (!sliceAxisInside(x0, dx, nx, image.width()) || !sliceAxisInside(y0, dy, ny, image.height()))
        throw YOutOfRangeException("Slicing parameters outside image borders");
}

template <class T, YImage::IfElement<T>>
T YImage::pixel(int iX, int iY, T defaultReturn) const {
    // A position outside returns before the store is checked, so the default comes back whatever
    // the element type is.
    if (iX < 0 || empty() || iX >= width() || iY < 0 || iY >= height()) return defaultReturn;
    detail::requireElementType(_imageData);
    detail::requireRawPixels(_imageData);
    // x runs fastest: at width 100, (3, 2) is element 203. The factors are widened before
    // multiplying, so a large image does not overflow int.
    const std::uint64_t index = std::uint64_t(iX) + std::uint64_t(iY) * std::uint64_t(width());
    using Fn = detail::PixelRead;
    // The value travels as a YScalar, so the dispatch covers the stored type alone; the conversion
    // to T follows on return.
    const detail::YScalar v =
        datatypes::UnaryDispatcher<Fn, const YHeapImage, detail::YScalar, AllElementTypes>::Go(_imageData,
                                                                                               Fn{index});
    return static_cast<T>(v.as<T>());
}

template <class T, YImage::IfElement<T>>
void YImage::setPixel(int x, int y, const T& value) {
    // A position outside is ignored silently, unlike in sliceFill, which throws.
    if (x < 0 || x >= width() || y < 0 || y >= height()) return;
    detail::requireElementType(_imageData);
    detail::requireRawPixels(_imageData);
    const std::uint64_t index = std::uint64_t(x) + std::uint64_t(y) * std::uint64_t(width());
    using Fn = detail::SetPixel;
    datatypes::UnaryDispatcher<Fn, YHeapImage, void, AllElementTypes>::Go(
        _imageData, Fn{detail::YScalar::of<T>(datatypes::YStorage<T>(value)), index});
}

template <class T, YImage::IfElement<T>>
void YImage::sliceFill(const T& value, int x0, int dx, int nx, int y0, int dy, int ny) {
    // Throws before the first write, so a refused slice leaves the image as it was.
    detail::testSlice(*this, x0, dx, nx, y0, dy, ny);
    detail::requireElementType(_imageData);
    detail::requireRawPixels(_imageData);
    using Fn = detail::SliceFill;
    // The functor also skips positions outside width x height, but after testSlice has passed
    // there are none. A count of 0 on either axis writes nothing.
    const Fn fn{
        detail::YScalar::of<T>(datatypes::YStorage<T>(value)), x0, dx, nx, y0, dy, ny, width(), height()};
    datatypes::UnaryDispatcher<Fn, YHeapImage, void, AllElementTypes>::Go(_imageData, fn);
}

// Both limits belong to the range: with 2 and 5, the pixels 1, 2, 5, 6 give 1, 0, 0, 1, and with
// inverse 0, 1, 1, 0. A NaN pixel gives 0 both ways.
template <class T, YImage::IfElement<T>>
YImage YImage::createMask(T lowerLimit, T upperLimit, bool inverse) const {
    detail::requireElementType(_imageData);
    detail::requireRawPixels(_imageData);
    using Fn = detail::CreateMask;
    // The limits keep their own type T here and are matched to the pixel type inside fire, so 2.5
    // as lower limit on integer pixels still separates 2 from 3.
    const Fn fn{detail::YScalar::of<T>(datatypes::YStorage<T>(lowerLimit)),
                detail::YScalar::of<T>(datatypes::YStorage<T>(upperLimit)), inverse,
                detail::extentOf(_imageData, 0), detail::extentOf(_imageData, 1)};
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
