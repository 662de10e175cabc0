#pragma once
// The box family's kernel, written per image element type: the mask's type
// enters only through its row-to-flags conversion (RoiMaskRow_p.h), so the
// 144 pairs share 12 scans. Only the instantiation files include this.
//
// The box holds the columns x0 <= x < x1 and the rows y0 <= y < y1. A pixel
// outside the mask is masked; a pixel inside the mask but outside the image
// reads 0. Masked pixels enter the extremes and the projections as 0 and
// nothing else. The pixels are read in place, row by row, over the part of
// the box that lies inside the mask; the rest is settled without a scan.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include <halvren/YDataTypes.h>
#include "roi/RoiBox_p.h"
#include "roi/RoiFamilies_p.h"
#include "roi/RoiMaskRow_p.h"
#include "roi/RoiPixels_p.h"

namespace ostrel {

namespace roi::box {

using halvren::datatypes::YStorage;

template <class T>
inline double valueOf(YStorage<T> v) {
    if constexpr (std::is_same_v<T, bool>)
        return pixelValue<bool>(v != 0);
    else
        return pixelValue(v);
}

// Sums and extremes of the scanned pixels, the extremes with strict
// comparisons so that a NaN never replaces one.
struct Totals {
    double integral = 0;
    double sumSquares = 0;
    std::int64_t count = 0;
    double min = 0;
    double max = 0;

    void extreme(double u) {
        if (u < min) min = u;
        if (u > max) max = u;
    }
};

// One run of n pixels of a row that lie inside the image and the mask, with
// their open flags. u (the value, 0 when masked) goes to the column sums; the
// row's sum comes back.
template <class TImage>
double scanRun(const YStorage<TImage>* pixels, const unsigned char* open, std::int64_t n, double* columns,
               unsigned char* columnSeen, double* values, Totals& totals, bool& rowSeen) {
    std::int64_t count = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double u = open[i] ? valueOf<TImage>(pixels[i]) : 0.0;
        values[i] = u;
        columns[i] += u;
        columnSeen[i] |= open[i];
        count += open[i];
    }
    // Four partial sums and extremes, merged at the end of the run.
    double s[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 0};
    double lo[4] = {totals.min, totals.min, totals.min, totals.min};
    double hi[4] = {totals.max, totals.max, totals.max, totals.max};
    std::int64_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k) {
            const double u = values[i + k];
            s[k] += u;
            q[k] += u * u;
            lo[k] = u < lo[k] ? u : lo[k];
            hi[k] = u > hi[k] ? u : hi[k];
        }
    for (; i < n; ++i) {
        const double u = values[i];
        s[0] += u;
        q[0] += u * u;
        lo[0] = u < lo[0] ? u : lo[0];
        hi[0] = u > hi[0] ? u : hi[0];
    }
    for (int k = 0; k < 4; ++k) {
        totals.extreme(lo[k]);
        totals.extreme(hi[k]);
    }
    totals.sumSquares += (q[0] + q[1]) + (q[2] + q[3]);
    totals.count += count;
    if (count) rowSeen = true;
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// A run inside the mask but outside the image: every pixel is 0, counted when
// its mask leaves it open.
inline void scanMaskOnly(const unsigned char* open, std::int64_t n, unsigned char* columnSeen, Totals& totals,
                         bool& rowSeen) {
    std::int64_t count = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        columnSeen[i] |= open[i];
        count += open[i];
    }
    totals.count += count;
    if (count) rowSeen = true;
}

// The whole box for one image element type; the mask's type enters only
// through openPixels, its row-to-flags conversion.
template <class TImage>
RoiStatistics boxStatistics(const StatisticsData& shape, const YImage& image, const YImage& mask,
                            OpenPixelsFn openPixels) {
    using SI = YStorage<TImage>;

    const BoxExtent box = boxExtent(shape);
    const std::int64_t w = box.width(), h = box.height();
    const ImageStore imageData = imageStore(image), maskData = imageStore(mask);
    const std::int64_t iw = imageData.width, ih = imageData.height;
    const std::int64_t mw = maskData.width, mh = maskData.height;
    const std::int64_t maskBytes = maskData.elementBytes;
    const SI* pixels = reinterpret_cast<const SI*>(imageData.pixels);
    const char* maskPixels = maskData.pixels;

    RoiStatistics result;
    result.area = double(w) * double(h);
    result.plot1.resize(std::size_t(w));
    result.plot2.resize(std::size_t(h));
    if (w == 0 || h == 0) {
        for (std::int64_t k = 0; k < w; ++k) result.plot1[std::size_t(k)] = {double(box.x0 + k), 0.0, 1.0};
        for (std::int64_t k = 0; k < h; ++k) result.plot2[std::size_t(k)] = {double(box.y0 + k), 0.0, 1.0};
        return result;
    }

    // The first pixel of the box starts both extremes, also when masked (0)
    // or NaN (then both stay NaN).
    Totals totals;
    {
        double u = 0;
        const std::int64_t x = box.x0, y = box.y0;
        unsigned char open = 0;
        if (x >= 0 && y >= 0 && x < mw && y < mh) openPixels(maskPixels + (y * mw + x) * maskBytes, 1, &open);
        if (open) u = (x < iw && y < ih) ? valueOf<TImage>(pixels[y * iw + x]) : 0.0;
        totals.min = totals.max = u;
    }

    // Columns of the box inside the mask, and of those the ones inside the image.
    const std::int64_t xa = std::max<std::int64_t>(box.x0, 0), xb = std::min(box.x1, mw);
    const std::int64_t xi = std::min(xb, iw);
    std::vector<double> columns(std::size_t(w), 0.0);
    std::vector<unsigned char> columnSeen(std::size_t(w), 0);
    std::vector<unsigned char> open(std::size_t(std::max<std::int64_t>(0, xb - xa)));
    std::vector<double> values(std::size_t(std::max<std::int64_t>(0, xi - xa)));
    bool zeroSeen = false;  // a pixel of value 0: masked, or open outside the image

    for (std::int64_t y = box.y0; y < box.y1; ++y) {
        double rowSum = 0;
        bool rowSeen = false;
        if (y < 0 || y >= mh || xa >= xb) {
            zeroSeen = true;
        } else {
            if (xa > box.x0 || xb < box.x1) zeroSeen = true;
            openPixels(maskPixels + (y * mw + xa) * maskBytes, xb - xa, open.data());
            std::int64_t from = xa;
            if (y < ih && xi > xa) {
                rowSum = scanRun<TImage>(pixels + y * iw + xa, open.data(), xi - xa,
                                         columns.data() + (xa - box.x0), columnSeen.data() + (xa - box.x0),
                                         values.data(), totals, rowSeen);
                from = xi;
            }
            if (from < xb) {
                zeroSeen = true;
                scanMaskOnly(open.data() + (from - xa), xb - from, columnSeen.data() + (from - box.x0),
                             totals, rowSeen);
            }
        }
        totals.integral += rowSum;
        result.plot2[std::size_t(y - box.y0)] = {double(y), rowSum, rowSeen ? 0.0 : 1.0};
    }
    if (zeroSeen) totals.extreme(0.0);

    result.integral = totals.integral;
    result.min = totals.min;
    result.max = totals.max;
    if (totals.count > 0) {
        const double n = double(totals.count);
        result.mean = totals.integral / n;
        // Rounding can make the difference slightly negative: clamp it (NaN stays NaN).
        const double variance = totals.sumSquares / n - result.mean * result.mean;
        result.sigma = std::sqrt(variance < 0 ? 0.0 : variance);
    }
    const double perColumn = 1.0 / double(h), perRow = 1.0 / double(w);
    for (std::int64_t k = 0; k < w; ++k)
        result.plot1[std::size_t(k)] = {double(box.x0 + k), columns[std::size_t(k)] * perColumn,
                                        columnSeen[std::size_t(k)] ? 0.0 : 1.0};
    for (auto& point : result.plot2) point[1] *= perRow;
    return result;
}

}  // namespace roi::box

template <class TImage, class TMask>
RoiStatistics ComputeBoxStatistics::fire(const YImage& image, const YImage& mask) const {
    return roi::box::boxStatistics<TImage>(computer.statisticsData(), image, mask, &roi::openPixels<TMask>);
}

}  // namespace ostrel
