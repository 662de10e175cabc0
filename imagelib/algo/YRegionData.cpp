/*
 * Moves rectangles, strided grids and constant values into and out of pixel stores whose element
 * type is known only at run time. Each entry point checks its arguments, packs them into a small
 * functor and lets a dispatcher call fire with the matching element type. The two extraction
 * functors are complete here and build a new store. The two filling ones write into the caller's
 * image, and their fire bodies come from YRegionData_impl.h.
 */
#include <yimage/YRegionData.h>

#include <cstring>
#include <type_traits>

#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include "YAlgo_p.h"
#include "YRegionData_p.h"

namespace halvren::imglib {

using image::YHeapImage;

namespace {

struct Extract {
    const YRect* rect;
    template <class T>
    YHeapImage fire(const YHeapImage& image) const {
        using S = datatypes::YStorage<T>;
        if (image.empty()) return YHeapImage(static_cast<const T*>(nullptr));
        const std::int64_t width = detail::widthOf(image);
        const detail::YRegion r = detail::regionOf(width, detail::heightOf(image), rect);
        YHeapImage out(static_cast<const T*>(nullptr), static_cast<std::uint32_t>(r.width()),
                       static_cast<std::uint32_t>(r.height()));
        // A rectangle clipped to nothing ends here, before a pixel pointer is taken.
        if (out.empty()) return out;
        const S* src = detail::pixelsOf<T>(image);
        S* dst = detail::pixelsOf<T>(out);
        // Rows are copied singly because the strides differ: the source advances by width, the
        // result by r.width(). With width 10, left 3, top 2 and a region 4 wide, k = 1 copies 4
        // elements from src + 33 to dst + 4.
        for (std::int64_t k = 0; k < r.height(); ++k)
            std::memcpy(dst + k * r.width(), src + (r.top + k) * width + r.left,
                        static_cast<std::size_t>(r.width()) * sizeof(S));
        return out;
    }
};

struct SliceExtract {
    int x0, dx, nx, y0, dy, ny;
    template <class T>
    YHeapImage fire(const YHeapImage& image) const {
        using S = datatypes::YStorage<T>;
        YHeapImage out(static_cast<const T*>(nullptr), static_cast<std::uint32_t>(nx),
                       static_cast<std::uint32_t>(ny));
        if (out.empty()) return out;
        S* dst = detail::pixelsOf<T>(out);
        // The loops below write only grid points inside the image, so skipped points, and the
        // whole result for an empty image, keep this zero.
        std::memset(dst, 0, out.usedBytes());
        if (image.empty()) return out;
        const std::int64_t width = detail::widthOf(image), height = detail::heightOf(image);
        const S* src = detail::pixelsOf<T>(image);
        for (std::int64_t j = 0; j < ny; ++j) {
            const std::int64_t y = std::int64_t(y0) + j * dy;
            if (y < 0 || y >= height) continue;
            const S* row = src + y * width;
            S* d = dst + j * nx;
            for (std::int64_t i = 0; i < nx; ++i) {
                // Computed in 64 bits, since x0 + i * dx can leave the range of int. A negative
                // step mirrors: x0 = 4, dx = -2, nx = 4 reads columns 4, 2, 0 and skips -2.
                const std::int64_t x = std::int64_t(x0) + i * dx;
                if (x >= 0 && x < width) d[i] = row[x];
            }
        }
        return out;
    }
};

// Reduces the caller's type to four kinds, so the fill kernels are compiled per image type and not
// per pair of value and image type. A short of -1 travels as SIGNED with s = -1.
template <class T>
detail::YFillValue fillValueOf(T value) noexcept {
    using S = datatypes::YStorage<T>;
    using V = detail::YFillValue;
    const S v = static_cast<S>(value);
    if constexpr (std::is_same_v<T, float>)
        return V{V::FLOAT, 0, 0, v, 0.0};
    else if constexpr (std::is_same_v<T, double>)
        return V{V::DOUBLE, 0, 0, 0.0f, v};
    else if constexpr (std::is_signed_v<S>)
        return V{V::SIGNED, static_cast<std::int64_t>(v), 0, 0.0f, 0.0};
    else
        return V{V::UNSIGNED, 0, static_cast<std::uint64_t>(v), 0.0f, 0.0};
}

}  // namespace

template <class T>
void fillRegion(YHeapImage& image, const T& value, const YRect* rect, const YHeapImage* mask) {
    if (mask && !detail::sameShape(image, *mask)) throw YRuntimeException("Mask has the wrong shape");
    detail::requireRawPixels(image);
    detail::requireRawPixels(mask);
    detail::Fill fn{rect, fillValueOf<T>(value), mask, {}};
    // Without a mask, rows keeps its default and the kernel fills the region unconditionally.
    if (mask) fn.rows = detail::maskRowsFor(image, *mask);
    datatypes::UnaryDispatcher<detail::Fill, YHeapImage, void, datatypes::AllElementTypes>::Go(image, fn);
}

// The body of fillRegion is visible only here, so callers elsewhere link against these
// instantiations.
#define Y_INST(T) \
    template YIMAGE_EXPORT void fillRegion<T>(YHeapImage&, const T&, const YRect*, const YHeapImage*);
Y_ALL_TYPES(Y_INST)
#undef Y_INST

YHeapImage extractRegion(const YHeapImage& image, const YRect* rect) {
    detail::requireRawPixels(image);
    return datatypes::UnaryDispatcher<Extract, const YHeapImage, YHeapImage, datatypes::AllElementTypes>::Go(
        image, Extract{rect});
}

YHeapImage extractSlice(const YHeapImage& image, int x0, int dx, int nx, int y0, int dy, int ny) {
    // Must precede the casts to uint32 in SliceExtract, where -1 would become 4294967295. Zero
    // counts pass and give an empty store.
    if (nx < 0 || ny < 0) throw YOutOfRangeException("Slicing parameters outside image borders");
    detail::requireRawPixels(image);
    return datatypes::UnaryDispatcher<SliceExtract, const YHeapImage, YHeapImage,
                                      datatypes::AllElementTypes>::Go(image,
                                                                      SliceExtract{x0, dx, nx, y0, dy, ny});
}

void fillSlice(YHeapImage& target, const YHeapImage& source, int x0, int dx, int y0, int dy) {
    using datatypes::AllElementTypes;
    detail::requireRawPixels(target);
    detail::requireRawPixels(source);
    datatypes::BinaryDispatcher<detail::SliceFillImage, YHeapImage, const YHeapImage, void, AllElementTypes,
                                AllElementTypes>::Go(target, source, detail::SliceFillImage{x0, dx, y0, dy});
}

}  // namespace halvren::imglib
