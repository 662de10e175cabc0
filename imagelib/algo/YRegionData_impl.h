#pragma once
// Kernels of fill and slice fill. Included only by the instantiation files.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <yimage/YRegionData.h>
#include "YAlgo_p.h"
#include "YRegionData_p.h"

namespace halvren::imglib::detail {

// Stores v into the selected pixels of the region, row by row.
template <class T>
void fillKernel(YHeapImage& image, const YRect* rect, const YMaskRows& maskOf, const YHeapImage* mask,
                YStorage<T> v) {
    if (image.empty()) return;
    const std::int64_t width = widthOf(image);
    const YRegion r = regionOf(width, heightOf(image), rect);
    // Made private first (also for an empty region); the mask is read after,
    // so a mask that is this very image is read as it stands.
    YStorage<T>* pixels = pixelsOf<T>(image);
    YMaskRows rows = maskOf;
    rows.data = mask ? mask->data() : nullptr;
    for (std::int64_t y = r.top; y < r.bottom; ++y) {
        YStorage<T>* row = pixels + y * width + r.left;
        if (!rows.present()) {
            std::fill_n(row, r.width(), v);
        } else {
            forSelectedChunks(rows, y, r.left, r.width(),
                              [&](std::int64_t off, std::int64_t len, const std::uint8_t* sel) {
                                  YStorage<T>* p = row + off;
                                  for (std::int64_t x = 0; x < len; ++x) p[x] = sel[x] ? v : p[x];
                              });
        }
    }
}

template <class TImage>
inline YStorage<TImage> fillPixel(const YFillValue& value) noexcept {
    switch (value.kind) {
        case YFillValue::SIGNED:
            return toPixel<long long, TImage>(value.s);
        case YFillValue::UNSIGNED:
            return toPixel<unsigned long long, TImage>(value.u);
        case YFillValue::FLOAT:
            return toPixel<float, TImage>(value.f);
        default:
            return toPixel<double, TImage>(value.d);
    }
}

template <class TImage>
void Fill::fire(YHeapImage& image) const {
    fillKernel<TImage>(image, rect, rows, mask, fillPixel<TImage>(value));
}

template <class TTarget, class TSource>
void SliceFillImage::fire(YHeapImage& target, const YHeapImage& source) const {
    using ST = YStorage<TTarget>;
    using SS = YStorage<TSource>;
    const std::int64_t width = widthOf(target), height = heightOf(target);
    const std::int64_t nx = widthOf(source), ny = heightOf(source);
    if (target.empty()) return;
    ST* t = pixelsOf<TTarget>(target);
    const SS* s = pixelsOf<TSource>(source);
    if (nx * ny == 0) return;
    // A source that is the target itself is read as it was before the call.
    std::unique_ptr<SS[]> copy;
    const char* sb = reinterpret_cast<const char*>(s);
    const char* tb = reinterpret_cast<const char*>(t);
    if (sb < tb + target.usedBytes() && tb < sb + nx * ny * sizeof(SS)) {
        copy.reset(new SS[static_cast<std::size_t>(nx * ny)]);
        std::memcpy(copy.get(), s, static_cast<std::size_t>(nx * ny) * sizeof(SS));
        s = copy.get();
    }
    for (std::int64_t j = 0; j < ny; ++j) {
        const std::int64_t y = std::int64_t(y0) + j * dy;
        if (y < 0 || y >= height) continue;
        ST* trow = t + y * width;
        const SS* srow = s + j * nx;
        if (dx == 1 && x0 >= 0 && x0 + nx <= width) {
            ST* d = trow + x0;
            for (std::int64_t i = 0; i < nx; ++i) d[i] = toPixel<TSource, TTarget>(srow[i]);
            continue;
        }
        for (std::int64_t i = 0; i < nx; ++i) {
            const std::int64_t x = std::int64_t(x0) + i * dx;
            if (x < 0 || x >= width) continue;
            trow[x] = toPixel<TSource, TTarget>(srow[i]);
        }
    }
}

}  // namespace halvren::imglib::detail
