#pragma once
// The circle family: statistics of a disc of radius R around the middle of a
// centre pixel, each pixel weighted by the part of it inside the circle; a
// background ring out to ceil(1.2 R) weighted the same way; the net intensity
// and its error; the centroid; the extremes of the disc; and the step profile
// of the image along the diameter at the angle circleTheta. Written once for
// the image element type; fire, for each pair of image and mask element
// types, hands it the mask through a MaskReader. Included only by the
// instance files.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <halvren/YDataTypes.h>

#include "roi/RoiCircleCoverage_p.h"
#include "roi/RoiCircle_p.h"
#include "roi/RoiFamilies_p.h"
#include "roi/RoiMaskRow_p.h"
#include "roi/RoiPixels_p.h"

namespace ostrel::roi {

// The diameter's step profile: two points per run, {from, value, mask value}
// and {to, value, mask value}, the mask value as read (not tested).
template <class TImage>
void diameterProfile(const Diameter& diameter, const PixelReader<TImage>& image, const MaskReader& mask,
                     RoiStatistics& result) {
    if (diameter.kind() == Diameter::None) return;
    std::vector<SegmentRun> runs;
    result.length = diameter.runs(runs);
    std::vector<RoiPlotPoint> points(2 * runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const SegmentRun& run = runs[i];
        const double v = pixelValue(image(run.x, run.y, imageDefault<TImage>));
        const double m = mask.at(run.x, run.y).value;
        points[2 * i] = {run.from, v, m};
        points[2 * i + 1] = {run.to, v, m};
    }
    result.plot1 = std::move(points);
}

// x < 0 gives 0; NaN stays NaN.
inline double clampedAtZero(double x) { return x < 0 ? 0.0 : x; }

// The disc and ring sums over the pixels that the ring circle touches, column
// by column (ascending), rows descending. A position outside the mask image
// reads the mask default, which masks, so the walk is clipped to the mask
// image: that leaves the sums exactly as the full walk makes them.
template <class TImage>
void circleSums(std::int64_t cx, std::int64_t cy, std::int64_t r, const PixelReader<TImage>& image,
                const MaskReader& mask, RoiStatistics& result) {
    const std::int64_t ring = ringRadius(r);
    double wDisc = 0, qDisc = 0, wRing = 0, qRing = 0;
    double sDisc = 0, xDisc = 0, yDisc = 0, sRing = 0;
    bool extremes = false;
    double lo = 0, hi = 0;
    const std::int64_t x0 = std::max<std::int64_t>(cx - ring, 0);
    const std::int64_t x1 = std::min<std::int64_t>(cx + ring, mask.width() - 1);
    const double ring2 = double(ring * ring);
    // The mask flags of a column, from its lowest row.
    std::vector<unsigned char> open(std::size_t(std::max<std::int64_t>(mask.height(), 0)));
    for (std::int64_t x = x0; x <= x1; ++x) {
        const std::int64_t dx = x < cx ? cx - x : x - cx;
        const double edge = x >= cx ? double(x - cx) - 0.5 : double(x - cx) + 0.5;
        const std::int64_t yHigh =
            std::int64_t(std::trunc(std::sqrt(ring2 - edge * edge) + double(cy) + 0.5));
        const std::int64_t yLow = 2 * cy - yHigh;
        const std::int64_t yTop = std::min<std::int64_t>(yHigh, mask.height() - 1);
        const std::int64_t yBottom = std::max<std::int64_t>(yLow, 0);
        if (yTop < yBottom) continue;
        mask.flags(x, yBottom, yTop - yBottom + 1, mask.width(), open.data());
        const CircleColumn disc(r, dx), outer(ring, dx);
        const double xMid = double(x) + 0.5;
        for (std::int64_t y = yTop; y >= yBottom; --y) {
            if (!(open[std::size_t(y - yBottom)] & MASK_OPEN)) continue;
            const double v = pixelValue(image(x, y, imageDefault<TImage>));
            const std::int64_t dy = y < cy ? cy - y : y - cy;
            const double a = disc.coverage(dy);
            const double yMid = double(y) + 0.5;
            if (a >= 1) {
                wDisc += 1;
                sDisc += v;
                qDisc += v * v;
                xDisc += xMid * v;
                yDisc += yMid * v;
            } else {
                const double b = outer.coverage(dy) - a;
                wRing += b;
                sRing += b * v;
                qRing += b * (v * v);
                if (a == 0) continue;
                const double av = a * v;
                wDisc += a;
                sDisc += av;
                qDisc += a * (v * v);
                xDisc += xMid * av;
                yDisc += yMid * av;
            }
            if (!extremes) {
                lo = hi = v;
                extremes = true;
            } else {
                if (v < lo) lo = v;
                if (v > hi) hi = v;
            }
        }
    }
    result.integral = sDisc;
    result.backgroundMean = sRing;
    if (wRing != 0) {
        result.backgroundMean = sRing / wRing;
        result.backgroundSigma =
            std::sqrt(clampedAtZero(qRing / wRing - result.backgroundMean * result.backgroundMean));
    }
    if (wDisc != 0) {
        result.mean = sDisc / wDisc;
        result.sigma = std::sqrt(clampedAtZero(qDisc / wDisc - result.mean * result.mean));
        result.netIntensity = sDisc - result.backgroundMean * wDisc;
        // Not clamped: a negative integral has no error.
        result.netIntensityError = std::sqrt(sDisc + result.backgroundSigma * result.backgroundSigma * wDisc);
    }
    result.centroidX = xDisc;
    result.centroidY = yDisc;
    if (sDisc != 0) {
        result.centroidX = xDisc / sDisc;
        result.centroidY = yDisc / sDisc;
    }
    result.min = lo;
    result.max = hi;
}

template <class TImage>
RoiStatistics circleStatistics(const StatisticsData& shape, const YImage& image, const MaskReader& mask) {
    const std::int64_t cx = shape.circleX, cy = shape.circleY, r = shape.radius;
    RoiStatistics result;
    result.area = double(r * r) * kPi;
    if (r == 0) return result;
    // Refused before any work when its profile would be absurdly long.
    const Diameter diameter(cx, cy, r, std::cos(shape.circleTheta), std::sin(shape.circleTheta));
    const PixelReader<TImage> pixels(imageStore(image));
    if (r > 0) circleSums(cx, cy, r, pixels, mask, result);
    diameterProfile(diameter, pixels, mask, result);
    return result;
}

}  // namespace ostrel::roi

namespace ostrel {

template <class TImage, class TMask>
RoiStatistics ComputeCircleStatistics::fire(const YImage& image, const YImage& mask) const {
    return roi::circleStatistics<TImage>(computer.statisticsData(), image, roi::MaskReader::of<TMask>(mask));
}

}  // namespace ostrel
