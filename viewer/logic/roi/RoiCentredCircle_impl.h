#pragma once
// ComputeCentredCircleStatistics::fire: the radial profile of the annulus
// between the inner and the outer radius around the powder centre, for one
// pair of image and mask element types. Included only by the instantiation
// files.
//
// Every pixel that has a corner inside or on the outer circle is visited,
// column by column from the left, each column from its highest row down. A
// masked pixel, and one wholly inside the inner circle, is left out; every
// other pixel counts with its annulus weight (outer minus inner coverage) in
// the sums, and with its sections in the profile points of the whole radii
// whose circles cross it.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <halvren/YDataTypes.h>
#include <yimage/YImage.h>

#include "RoiCentredCircle_p.h"
#include "RoiFamilies_p.h"
#include "RoiGeometry_p.h"
#include "RoiPixels_p.h"

namespace ostrel {

namespace roi {

// Reads the pixels of an image of element type T as YImage::pixel<T> does
// (the stored value, the default outside the image), without a dispatch per
// pixel. The one pixel() call makes the checks of every pixel read (element
// type, raw pixels, a buffer as large as the shape).
template <class T>
class RadialPixels {
public:
    explicit RadialPixels(const YImage& image) {
        if (image.empty()) return;
        (void)image.pixel<T>(0, 0, T{});
        _data = reinterpret_cast<const halvren::datatypes::YStorage<T>*>(image.data());
        _width = image.width();
        _height = image.height();
    }

    std::int64_t width() const noexcept { return _width; }
    std::int64_t height() const noexcept { return _height; }

    T at(std::int64_t x, std::int64_t y, T fallback) const noexcept {
        if (x < 0 || y < 0 || x >= _width || y >= _height) return fallback;
        return T(_data[x + y * _width]);
    }

private:
    const halvren::datatypes::YStorage<T>* _data = nullptr;
    std::int64_t _width = 0;
    std::int64_t _height = 0;
};

template <class TImage, class TMask>
RadialSums radialScan(const RadialShape& shape, const RadialPixels<TImage>& image,
                      const RadialPixels<TMask>& mask, RoiStatistics& result) {
    RadialSums sums;
    const double cx = shape.cx;
    const double cy = shape.cy;
    const std::int64_t innerRadius = shape.innerRadius;
    const std::int64_t outerRadius = shape.outerRadius;
    const double inner2 = double(innerRadius) * double(innerRadius);
    const double outer2 = double(outerRadius) * double(outerRadius);
    // The squared outer radius of the scan bounds, exact in 64 bits.
    const double bound2 = double(outerRadius * outerRadius);
    const double twiceCy = 2.0 * cy;
    RoiPlotPoint* const points = result.plot1.data();
    const std::int64_t pointCount = std::int64_t(result.plot1.size());

    // Pixels outside the mask image are masked (the mask default 1): the scan
    // keeps to the mask image, which leaves every result as it is.
    const std::int64_t floorCx = std::int64_t(std::floor(cx));
    const std::int64_t xBegin = std::max<std::int64_t>(floorCx - outerRadius, 0);
    const std::int64_t xEnd = std::min<std::int64_t>(floorCx + outerRadius, mask.width() - 1);
    const double lastRow = double(mask.height() - 1);

    for (std::int64_t x = xBegin; x <= xEnd; ++x) {
        // The column's corner line nearer to the centre bounds its rows: every
        // row with a corner inside or on the outer circle.
        const double edge = cx > double(x) + 0.5 ? double(x) + 1.0 : double(x);
        const double q = bound2 - (edge - cx) * (edge - cx);
        if (q < 0) continue;
        const double reach = std::sqrt(q);
        const double top = std::min(std::floor(cy + reach), lastRow);
        const double bottom = std::max(std::ceil(cy - reach) - 1.0, 0.0);
        if (top < bottom) continue;
        const std::int64_t yBottom = std::int64_t(bottom);
        const PixelSide sx = pixelSide(x, cx);

        for (std::int64_t y = std::int64_t(top); y >= yBottom;) {
            if (maskTest<TMask>(mask.at(x, y, maskDefault<TMask>))) {
                --y;
                continue;
            }
            const PixelSide sy = pixelSide(y, cy);
            const PixelCorners corners(sx, sy);
            const double innerPart = coverage(corners, inner2);
            if (innerPart == 1.0) {
                // Wholly inside the inner circle. Below the centre, so are
                // the rows down to the mirror image of this one.
                if (double(y) > cy)
                    y = std::int64_t(std::ceil(twiceCy - double(y) - 1.0)) - 1;
                else
                    --y;
                continue;
            }
            const double v = pixelValue<TImage>(image.at(x, y, imageDefault<TImage>));
            const double w = coverage(corners, outer2) - innerPart;
            if (w != 0) {
                if (w >= 1) {
                    sums.weight += 1;
                    sums.integral += v;
                    sums.squares += v * v;
                } else {
                    sums.weight += w;
                    sums.integral += w * v;
                    sums.squares += w * (v * v);
                }
                if (!sums.counted) {
                    sums.min = v;
                    sums.max = v;
                    sums.counted = true;
                } else {
                    if (sums.min > v) sums.min = v;
                    if (v > sums.max) sums.max = v;
                }
                const PixelSections s = sections(corners);
                // A section that is not a number is left out.
                const std::int64_t k0 = s.r0 - innerRadius;
                if (s.r0 >= 0 && k0 >= 0 && k0 < pointCount && s.s0 >= 0) {
                    points[k0][1] += v * s.s0;
                    points[k0][2] += s.s0;
                }
                const std::int64_t k1 = s.r1 - innerRadius;
                if (s.r1 >= 0 && k1 >= 0 && k1 < pointCount && s.s1 >= 0) {
                    points[k1][1] += v * s.s1;
                    points[k1][2] += s.s1;
                }
            }
            --y;
        }
    }
    return sums;
}

}  // namespace roi

template <class TImage, class TMask>
RoiStatistics ComputeCentredCircleStatistics::fire(const YImage& image, const YImage& mask) const {
    RoiStatistics result;
    roi::RadialShape shape;
    if (!roi::radialBegin(computer.statisticsData(), image, shape, result)) return result;

    const roi::RadialPixels<TImage> imagePixels(image);
    const roi::RadialPixels<TMask> maskPixels(mask);
    roi::RadialSums sums;
    if (shape.scanned) sums = roi::radialScan(shape, imagePixels, maskPixels, result);
    roi::radialFinish(sums, result);

    // The centre point: the value and the raw mask element of the centre
    // pixel, masked or not (defaults 0 and 0).
    if (shape.innerRadius == 0) {
        double value = 0, maskValue = 0;
        if (shape.scanned) {
            value = roi::pixelValue<TImage>(imagePixels.at(shape.centreX, shape.centreY, TImage(0)));
            maskValue = roi::pixelValue<TMask>(maskPixels.at(shape.centreX, shape.centreY, TMask(0)));
        }
        result.plot1[0] = {0.0, value, maskValue};
    }
    return result;
}

}  // namespace ostrel
