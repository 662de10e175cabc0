#pragma once
// ComputeCentredCircleStatistics::fire: the radial profile of the annulus
// between the inner and the outer radius around the powder centre. The
// profile is written for the image element type; fire, for each pair of image
// and mask element types, hands it the mask through a MaskReader. Included
// only by the instantiation files.
//
// Every pixel that has a corner inside or on the outer circle is visited,
// row by row, each row from the left (the rows stay in the cache; only the
// order of the additions depends on it). A masked pixel, and one wholly
// inside the inner circle, is left out; every other pixel counts with its
// annulus weight (outer minus inner coverage) in the sums, and with its
// sections in the profile points of the whole radii whose circles cross it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <halvren/YDataTypes.h>
#include "roi/RoiCentredCircle_p.h"
#include "roi/RoiFamilies_p.h"
#include "roi/RoiGeometry_p.h"
#include "roi/RoiMaskRow_p.h"
#include "roi/RoiPixels_p.h"

namespace ostrel {

namespace roi {

template <class T>
using RadialPixels = PixelReader<T>;

// sqrt(R^2 - d^2), clamped as rootOf, for one grid line at distance d from
// the centre and the profile's radii R = innerRadius + k, k from begin to end
// (exclusive).
inline void lineTerms(double d, std::int64_t innerRadius, std::int64_t begin, std::int64_t end,
                      double* out) noexcept {
    const double d2 = d * d;
    std::int64_t k = begin;
    for (; k + 1 < end; k += 2) {
        const double r = double(innerRadius + k);
        const double s = r + 1.0;
        double a = r * r - d2;
        double b = s * s - d2;
        rootsOf(a, b);
        out[k] = a;
        out[k + 1] = b;
    }
    for (; k < end; ++k) {
        const double r = double(innerRadius + k);
        out[k] = rootOf(r * r - d2);
    }
}

// x or y, whichever the condition picks (written to compile without a branch).
OSTREL_ROI_INLINE double pick(bool condition, double x, double y) noexcept { return condition ? x : y; }

template <class TImage>
RadialSums radialScan(const RadialShape& shape, const RadialPixels<TImage>& image, const MaskReader& mask,
                      RoiStatistics& result) {
    RadialSums sums;
    const double cx = shape.cx;
    const double cy = shape.cy;
    const std::int64_t innerRadius = shape.innerRadius;
    const std::int64_t outerRadius = shape.outerRadius;
    const double inner2 = double(innerRadius) * double(innerRadius);
    const double outer2 = double(outerRadius) * double(outerRadius);
    // The squared outer radius of the scan bounds, exact in 64 bits.
    const double bound2 = double(outerRadius * outerRadius);
    const double twiceCx = 2.0 * cx;
    const std::int64_t pointCount = std::int64_t(result.plot1.size());

    // Pixels outside the mask image are masked (the mask default 1): the scan
    // keeps to the mask image, which leaves every result as it is.
    const std::int64_t floorCy = std::int64_t(std::floor(cy));
    const std::int64_t yBegin = std::max<std::int64_t>(floorCy - outerRadius, 0);
    const std::int64_t yEnd = std::min<std::int64_t>(floorCy + outerRadius, mask.height() - 1);
    const double lastColumn = double(mask.width() - 1);

    // Allocated before the scan: the terms of the two row lines of a row, per
    // radius of the profile (the upper line of a row is the lower line of the
    // next), and the profile sums with one spare slot that takes the sections
    // of radii outside the profile.
    std::vector<double> lowerTable(std::size_t(pointCount) + 1), upperTable(std::size_t(pointCount) + 1);
    double* lowerLine = lowerTable.data();
    double* upperLine = upperTable.data();
    std::int64_t filledUpper = std::numeric_limits<std::int64_t>::min();
    std::vector<double> valueSums(std::size_t(pointCount) + 1), sectionSums(std::size_t(pointCount) + 1);
    const std::int64_t spare = pointCount;
    // The mask flags of the row's columns.
    std::vector<unsigned char> open(std::size_t(std::max<std::int64_t>(mask.width(), 0)));
    // A pixel next to a row line at distance d has its smaller radius at
    // least d - 1 and its larger at most the farthest corner's distance
    // within the mask image: only those radii of a line are filled, so that
    // a long profile over a small mask image costs no more than its pixels.
    const double columnReach = std::max(std::fabs(cx), std::fabs(double(mask.width()) - cx));
    auto fillLine = [&](double d, double* out) {
        const double lowest = std::floor(d) - 1.0 - double(innerRadius);
        const double highest = std::ceil(std::sqrt(columnReach * columnReach + (d + 1.0) * (d + 1.0))) + 1.0 -
                               double(innerRadius);
        const double begin = std::max(lowest, 0.0);
        const double end = std::min(highest + 1.0, double(pointCount));
        if (begin < end) lineTerms(d, innerRadius, std::int64_t(begin), std::int64_t(end), out);
    };

    for (std::int64_t y = yBegin; y <= yEnd; ++y) {
        // The row's corner line nearer to the centre bounds its columns: every
        // pixel with a corner inside or on the outer circle (the rule of the
        // columns' rows, with the axes exchanged).
        const double edge = cy > double(y) + 0.5 ? double(y) + 1.0 : double(y);
        const double q = bound2 - (edge - cy) * (edge - cy);
        if (q < 0) continue;
        const double reach = std::sqrt(q);
        const double first = std::max(std::ceil(cx - reach) - 1.0, 0.0);
        const double last = std::min(std::floor(cx + reach), lastColumn);
        if (last < first) continue;
        const std::int64_t xFirst = std::int64_t(first);
        const std::int64_t xLast = std::int64_t(last);
        mask.flags(xFirst, y, xLast - xFirst + 1, 1, open.data());
        const PixelSide sy = pixelSide(y, cy);

        if (filledUpper == y)
            std::swap(lowerLine, upperLine);
        else
            fillLine(std::fabs(double(y) - cy), lowerLine);
        fillLine(std::fabs(double(y) + 1.0 - cy), upperLine);
        filledUpper = y + 1;
        const bool lowerNear = std::fabs(double(y) - cy) <= std::fabs(double(y) + 1.0 - cy);
        const double* const nearLine = lowerNear ? lowerLine : upperLine;
        const double* const farLine = lowerNear ? upperLine : lowerLine;

        double t = -1;  // the radius of the last pixel's profile step, -1 before the first
        for (std::int64_t x = xFirst; x <= xLast;) {
            if (!(open[std::size_t(x - xFirst)] & MASK_OPEN)) {
                ++x;
                continue;
            }
            const PixelSide sx = pixelSide(x, cx);
            const PixelCorners corners(sx, sy);
            const double innerPart = coverage(corners, inner2);
            if (innerPart == 1.0) {
                // Wholly inside the inner circle. Left of the centre, so are
                // the pixels up to the mirror image of this one.
                if (double(x) + 1.0 < cx)
                    x = std::int64_t(std::floor(twiceCx - double(x)));
                else
                    ++x;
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

                // Profile: the whole radii t and t + 1 whose circles meet the
                // pixel, each with the chord it cuts (circleSection). t is the
                // smallest whole radius whose circle reaches the nearest corner.
                // Along a row it changes by at most one from pixel to pixel;
                // after a gap, or should the step not suffice, from the root.
                t = pick(t * t < corners.nearest, t + 1.0, t);
                t = pick(t > 0 && (t - 1.0) * (t - 1.0) >= corners.nearest, t - 1.0, t);
                if (!(t >= 0 && t * t >= corners.nearest &&
                      (t == 0 || (t - 1.0) * (t - 1.0) < corners.nearest))) {
                    double root = corners.nearest, unused = 0;
                    rootsOf(root, unused);
                    t = double(std::int64_t(std::min(root, 4e18)));
                    if (t * t < corners.nearest) t += 1.0;
                    if (t > 0 && (t - 1.0) * (t - 1.0) >= corners.nearest) t -= 1.0;
                }
                const double u = t + 1.0;
                const double t2 = t * t;
                const double u2 = u * u;
                const std::int64_t kt = std::int64_t(t) - innerRadius;
                const std::int64_t ku = kt + 1;
                const bool useT = t2 <= corners.farthest && kt >= 0 && kt < pointCount;
                const bool useU = u2 <= corners.farthest && ku >= 0 && ku < pointCount;
                const std::int64_t it = useT ? kt : spare;
                const std::int64_t iu = useU ? ku : spare;
                double p0 = t2 - sx.near2, pf0 = t2 - sx.far2;
                double p1 = u2 - sx.near2, pf1 = u2 - sx.far2;
                rootsOf(p0, pf0);
                rootsOf(p1, pf1);
                double a0, b0, a1, b1;
                chordLegs(corners, t2, p0, pf0, nearLine[it], farLine[it], a0, b0);
                chordLegs(corners, u2, p1, pf1, nearLine[iu], farLine[iu], a1, b1);
                double s0 = a0 * a0 + b0 * b0;
                double s1 = a1 * a1 + b1 * b1;
                rootsOf(s0, s1);
                // Touching the farthest corner only, or the centre on a corner: no section.
                s0 = pick(corners.farthest <= t2 || t == 0, 0.0, s0);
                s1 = pick(corners.farthest <= u2, 0.0, s1);
                // A section that is not a number goes to the spare slot.
                const std::size_t at = std::size_t(s0 >= 0 ? it : spare);
                const std::size_t au = std::size_t(s1 >= 0 ? iu : spare);
                valueSums[at] += v * s0;
                sectionSums[at] += s0;
                valueSums[au] += v * s1;
                sectionSums[au] += s1;
            }
            ++x;
        }
    }
    for (std::int64_t k = 0; k < pointCount; ++k) {
        result.plot1[std::size_t(k)][1] = valueSums[std::size_t(k)];
        result.plot1[std::size_t(k)][2] = sectionSums[std::size_t(k)];
    }
    return sums;
}

template <class TImage>
RoiStatistics radialProfile(const StatisticsData& data, const YImage& image, const MaskReader& mask) {
    RoiStatistics result;
    RadialShape shape;
    if (!radialBegin(data, image, shape, result)) return result;

    const RadialPixels<TImage> imagePixels(imageStore(image));
    RadialSums sums;
    if (shape.scanned) sums = radialScan(shape, imagePixels, mask, result);
    radialFinish(sums, result);

    // The centre point: the value and the raw mask element of the centre
    // pixel, masked or not (defaults 0 and 0).
    if (shape.innerRadius == 0) {
        double value = 0, maskValue = 0;
        if (shape.scanned) {
            value = pixelValue<TImage>(imagePixels.at(shape.centreX, shape.centreY, TImage(0)));
            if (mask.inside(shape.centreX, shape.centreY))
                maskValue = mask.at(shape.centreX, shape.centreY).value;
        }
        result.plot1[0] = {0.0, value, maskValue};
    }
    return result;
}

}  // namespace roi

template <class TImage, class TMask>
RoiStatistics ComputeCentredCircleStatistics::fire(const YImage& image, const YImage& mask) const {
    return roi::radialProfile<TImage>(computer.statisticsData(), image, roi::MaskReader::of<TMask>(mask));
}

}  // namespace ostrel
