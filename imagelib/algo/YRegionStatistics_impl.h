#pragma once
// Kernels of the region statistics. Included only by the instantiation files.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "YAlgo_p.h"
#include "YRegionStatistics.h"
#include "YRegionStatistics_p.h"

namespace halvren::imglib::detail {

// Walks the selected pixels of the region row by row, left to right, calling
// fn(value as double) for those within the count limits.
template <class T, class Fn>
void forCountedPixels(const YHeapImage& image, std::int64_t width, const YRegion& r, const YMaskRows& mask,
                      double lower, double upper, Fn&& fn) {
    const YStorage<T>* pixels = pixelsOf<T>(image);
    for (std::int64_t y = r.top; y < r.bottom; ++y) {
        const YStorage<T>* row = pixels + y * width + r.left;
        if (!mask.present()) {
            for (std::int64_t x = 0; x < r.width(); ++x) {
                const double v = static_cast<double>(row[x]);
                if (lower > v || v > upper) continue;
                fn(v);
            }
        } else {
            forSelectedChunks(mask, y, r.left, r.width(), [&](std::int64_t off, std::int64_t len, const std::uint8_t* sel) {
                for (std::int64_t x = 0; x < len; ++x) {
                    if (!sel[x]) continue;
                    const double v = static_cast<double>(row[off + x]);
                    if (lower > v || v > upper) continue;
                    fn(v);
                }
            });
        }
    }
}

template <class T>
double meanKernel(const YHeapImage& image, const YStatisticsRecord& p, const YMaskRows& mask) {
    const YRegion r = regionOf(p.width, p.height, p.rect);
    double sum = 0.0;
    std::int64_t count = 0;
    forCountedPixels<T>(image, p.width, r, mask, p.lowerCountLimit, p.upperCountLimit, [&](double v) {
        sum += v;
        ++count;
    });
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

template <class T>
double varianceKernel(const YHeapImage& image, const YStatisticsRecord& p, const YMaskRows& mask, double mean) {
    const YRegion r = regionOf(p.width, p.height, p.rect);
    double sum = 0.0;
    std::int64_t count = 0;
    forCountedPixels<T>(image, p.width, r, mask, p.lowerCountLimit, p.upperCountLimit, [&](double v) {
        const double d = v - mean;
        sum += d * d;
        ++count;
    });
    if (count < 2) return 0.0;
    const double variance = sum / static_cast<double>(count - 1);
    return variance < 0.0 ? 0.0 : variance;
}

// The median of the selected region pixels: gathered into one buffer, then
// selected (the value of rank n / 2, and for an even count the largest value
// below it).
template <class T>
YMedianValue medianKernel(const YHeapImage& image, const YStatisticsRecord& p, const YMaskRows& mask) {
    using S = YStorage<T>;
    const YMedianValue zero{YMedianValue::SIGNED, 0, 0, 0.0L};
    const YRegion r = regionOf(p.width, p.height, p.rect);
    if (r.empty()) return zero;
    std::unique_ptr<S[]> buffer(new S[static_cast<std::size_t>(r.width() * r.height())]);
    S* out = buffer.get();
    const S* pixels = pixelsOf<T>(image);
    for (std::int64_t y = r.top; y < r.bottom; ++y) {
        const S* row = pixels + y * p.width + r.left;
        if (!mask.present()) {
            out = std::copy(row, row + r.width(), out);
        } else {
            forSelectedChunks(mask, y, r.left, r.width(), [&](std::int64_t off, std::int64_t len, const std::uint8_t* sel) {
                for (std::int64_t x = 0; x < len; ++x) {
                    *out = row[off + x];
                    out += sel[x];
                }
            });
        }
    }
    const std::int64_t n = out - buffer.get();
    if (n == 0) return zero;
    S* v = buffer.get();
    const std::int64_t k = n / 2;
    const YMedianLess<T> less;
    std::nth_element(v, v + k, v + n, less);
    if (n % 2 == 1) return medianValue<T>(v[k]);
    const S lower = *std::max_element(v, v + k, less);
    return medianMean<T>(lower, v[k]);
}

template <class TImage, class TMask>
double Mean::fire(const YHeapImage& image, const YHeapImage& mask) const {
    return meanKernel<TImage>(image, *this, maskRowsOf<TMask>(mask, width));
}

template <class TImage, class TMask>
double Variance::fire(const YHeapImage& image, const YHeapImage& mask) const {
    const double mean = regionMean(image, rect, mask, lowerCountLimit, upperCountLimit);
    return varianceKernel<TImage>(image, *this, maskRowsOf<TMask>(mask, width), mean);
}

template <class TImage, class TMask>
YMedianValue Median::fire(const YHeapImage& image, const YHeapImage& mask) const {
    return medianKernel<TImage>(image, *this, maskRowsOf<TMask>(mask, width));
}

}  // namespace halvren::imglib::detail
