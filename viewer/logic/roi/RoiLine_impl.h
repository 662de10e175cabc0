#pragma once
// The line family: the profile along a line from the centre of its begin pixel
// to the centre of its end pixel (two points per pixel crossed), the weighted
// statistics of its unmasked pixels, and the spots on it: bright regions above
// a sigma-clipped threshold, labelled as connected components in a window
// around the line, each represented by its strongest pixel on the line.
// Written once over the image element type; fire, for each pair of image and
// mask element types, hands it the mask through a MaskReader.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <halvren/YDataTypes.h>

#include "roi/RoiFamilies_p.h"
#include "roi/RoiLineLabelling.h"
#include "roi/RoiLine_p.h"
#include "roi/RoiMaskRow_p.h"
#include "roi/RoiPixels_p.h"

namespace ostrel::roi::line {

// Typed view of an image whose element type is T (the dispatch guarantees it).
template <class T>
using TypedPixels = PixelReader<T>;

// Exact comparisons of an element with a double bound. Every element type but
// the 64-bit integers converts to double exactly; those are compared as the
// integers they are, not through their rounded doubles.
template <class T>
inline constexpr bool isWideInteger = std::is_integral_v<T> && sizeof(T) == 8;

template <class T>
constexpr double wideLow() {
    return std::is_signed_v<T> ? -0x1p63 : 0.0;
}
template <class T>
constexpr double wideEnd() {  // one past the largest value
    return std::is_signed_v<T> ? 0x1p63 : 0x1p64;
}

// v > t
template <class T>
bool above(T v, double t) noexcept {
    if constexpr (isWideInteger<T>) {
        if (std::isnan(t)) return false;
        if (t < wideLow<T>()) return true;
        if (t >= wideEnd<T>()) return false;
        return v > static_cast<T>(std::floor(t));
    } else {
        return pixelValue(v) > t;
    }
}

// v < t
template <class T>
bool below(T v, double t) noexcept {
    if constexpr (isWideInteger<T>) {
        if (std::isnan(t)) return false;
        if (t <= wideLow<T>()) return false;
        const double c = std::ceil(t);
        if (c >= wideEnd<T>()) return true;
        return v < static_cast<T>(c);
    } else {
        return pixelValue(v) < t;
    }
}

// lower <= v <= upper; never for a NaN value or bound.
template <class T>
bool within(T v, double lower, double upper) noexcept {
    if constexpr (isWideInteger<T>) {
        if (std::isnan(lower) || std::isnan(upper)) return false;
        return !below(v, lower) && !above(v, upper);
    } else {
        const double d = pixelValue(v);
        return lower <= d && d <= upper;
    }
}

// The standard deviation from a variance that rounding may leave slightly
// below zero; NaN stays NaN.
inline double deviation(double variance) noexcept { return std::sqrt(variance < 0 ? 0.0 : variance); }

template <class T>
struct LinePixel {
    int x;
    int y;
    T value;
    int label;
};

// Weighted sums of the unmasked pixels; integral, min and max live in the result.
struct LineSums {
    RoiStatistics& result;
    double weight = 0;
    double squares = 0;
    bool extremesSet = false;

    void add(double v, double w) noexcept {
        if (!extremesSet) {
            result.min = v;
            result.max = v;
            extremesSet = true;
        } else {
            if (v < result.min) result.min = v;
            if (v > result.max) result.max = v;
        }
        weight += w;
        result.integral += w * v;
        squares += w * (v * v);
    }

    void finish() noexcept {
        if (weight == 0) return;
        result.mean = result.integral / weight;
        result.sigma = deviation(squares / weight - result.mean * result.mean);
    }
};

// A line along a row or a column: every pixel from the begin pixel to the end
// pixel, the two end pixels weighing half (the line runs centre to centre).
// Every pixel is listed for the spot search, masked or not.
template <class TImage>
void walkAxis(int x1, int y1, int x2, int y2, const TypedPixels<TImage>& pixels, const MaskReader& masks,
              RoiStatistics& result, LineSums& sums, std::vector<LinePixel<TImage>>& linePixels) {
    const bool vertical = x1 == x2;
    const std::int64_t d = vertical ? std::int64_t(y2) - y1 : std::int64_t(x2) - x1;
    const std::int64_t n = d < 0 ? -d : d;
    const std::int64_t step = d < 0 ? -1 : 1;
    result.length = double(n);
    result.plot1.assign(std::size_t(2 * n + 2), RoiPlotPoint{0, 0, 0});
    linePixels.reserve(std::size_t(n + 1));
    for (std::int64_t k = 0; k <= n; ++k) {
        const int x = vertical ? x1 : int(x1 + k * step);
        const int y = vertical ? int(y1 + k * step) : y1;
        const TImage v = pixels.at(x, y, imageDefault<TImage>);
        const MaskElement m = masks.at(x, y);
        const double value = pixelValue(v);
        const double maskValue = m.value;
        const double from = k == 0 ? 0.0 : double(k) - 0.5;
        const double to = k == n ? double(n) : double(k) + 0.5;
        result.plot1[std::size_t(2 * k)] = {from, value, maskValue};
        result.plot1[std::size_t(2 * k + 1)] = {to, value, maskValue};
        linePixels.push_back({x, y, v, 0});
        if (m.flags & MASK_OPEN) sums.add(value, (k == 0 || k == n) ? 0.5 : 1.0);
    }
}

// An oblique line: cut at every vertical and horizontal grid line between the
// two centres; each piece weighs its length and samples the pixel holding its
// midpoint. The crossings of each kind come in the order of travel already,
// so merging them (a vertical crossing first on a tie of x) gives the order a
// stable sort by x would. A crossing within 0.0001 in both coordinates of the
// last one kept (a grid corner) is dropped. Only unmasked pixels are listed
// for the spot search.
template <class TImage>
void walkOblique(int x1, int y1, int x2, int y2, const TypedPixels<TImage>& pixels, const MaskReader& masks,
                 RoiStatistics& result, LineSums& sums, std::vector<LinePixel<TImage>>& linePixels) {
    struct Node {
        double x;
        double y;
    };
    const std::int64_t dx = std::int64_t(x2) - x1;
    const std::int64_t dy = std::int64_t(y2) - y1;
    const std::int64_t nx = dx < 0 ? -dx : dx;
    const std::int64_t ny = dy < 0 ? -dy : dy;
    const bool rightwards = dx > 0;
    const bool downwards = dy > 0;
    const double slope = double(dy) / double(dx);
    const double inverse = 1.0 / slope;
    const double factor = std::sqrt(slope * slope + 1);
    const double xs = x1 + 0.5;
    const double ys = y1 + 0.5;
    result.length = factor * double(nx);
    result.plot1.assign(std::size_t(2 * (nx + ny + 1)), RoiPlotPoint{0, 0, 0});

    auto vertical = [&](std::int64_t i) {
        const double xv = double(rightwards ? x1 + 1 + i : x1 - i);
        return Node{xv, ys + (xv - xs) * slope};
    };
    auto horizontal = [&](std::int64_t j) {
        const double yh = double(downwards ? y1 + 1 + j : y1 - j);
        return Node{xs + (yh - ys) * inverse, yh};
    };

    Node last{xs, ys};
    std::size_t points = 0;
    double distance = 0;
    auto reach = [&](const Node& next) {
        if (std::fabs(next.x - last.x) < 1e-4 && std::fabs(next.y - last.y) < 1e-4) return;
        const double w = std::fabs(next.x - last.x) * factor;
        const int px = int(std::floor((last.x + next.x) * 0.5));
        const int py = int(std::floor((last.y + next.y) * 0.5));
        const TImage v = pixels.at(px, py, imageDefault<TImage>);
        const MaskElement m = masks.at(px, py);
        const double value = pixelValue(v);
        const double maskValue = m.value;
        result.plot1[points++] = {distance, value, maskValue};
        distance += w;
        result.plot1[points++] = {distance, value, maskValue};
        if (m.flags & MASK_OPEN) {
            linePixels.push_back({px, py, v, 0});
            sums.add(value, w);
        }
        last = next;
    };

    std::int64_t i = 0;
    std::int64_t j = 0;
    while (i < nx || j < ny) {
        bool takeVertical;
        if (i >= nx) {
            takeVertical = false;
        } else if (j >= ny) {
            takeVertical = true;
        } else {
            const double xv = vertical(i).x;
            const double xh = horizontal(j).x;
            takeVertical = rightwards ? !(xh < xv) : !(xh > xv);
        }
        reach(takeVertical ? vertical(i++) : horizontal(j++));
    }
    reach(Node{x2 + 0.5, y2 + 0.5});
    result.plot1.resize(points);
}

// The spots of the line, in the order in which the line first meets their
// regions: the line's level by up to three passes of 3-sigma clipping over
// the listed pixels, the threshold mean + 3 sigma, the cells of the window
// around the line (10 pixels before the smaller end coordinate, 9 past the
// larger, clipped to the image and the mask) whose mask element is zero and
// whose value exceeds it, their connected regions (joined left, right, up,
// down and along the falling diagonal), and per region touched the
// strongest listed pixel (the earliest of equals), compared in the image type.
template <class TImage>
std::vector<RoiSpot> findSpots(int x1, int y1, int x2, int y2, const TypedPixels<TImage>& pixels,
                               const MaskReader& masks, double mean, double sigma,
                               std::vector<LinePixel<TImage>>& linePixels) {
    std::vector<RoiSpot> spots;
    if (linePixels.empty()) return spots;

    for (int pass = 0; pass < 3; ++pass) {
        const double lower = mean - 3 * sigma;
        const double upper = mean + 3 * sigma;
        double count = 0;
        double sum = 0;
        double squares = 0;
        for (const auto& p : linePixels)
            if (within(p.value, lower, upper)) {
                const double v = pixelValue(p.value);
                count += 1;
                sum += v;
                squares += v * v;
            }
        if (count == 0) break;
        mean = sum / count;
        sigma = deviation(squares / count - mean * mean);
    }
    const double threshold = mean + 3 * sigma;
    if (std::isnan(threshold)) return spots;

    const std::int64_t left = std::max<std::int64_t>(std::int64_t(std::min(x1, x2)) - 10, 0);
    const std::int64_t top = std::max<std::int64_t>(std::int64_t(std::min(y1, y2)) - 10, 0);
    const std::int64_t right =
        std::min<std::int64_t>(std::int64_t(std::max(x1, x2)) + 10, std::min(pixels.width(), masks.width()));
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(std::max(y1, y2)) + 10,
                                                       std::min(pixels.height(), masks.height()));
    if (right <= left || bottom <= top) return spots;
    const std::int64_t height = bottom - top;

    // The candidate cells (mask element zero, value above the threshold) as
    // runs per row, grouped into regions: the partition that labelling the
    // window's bitmap gives, without a label per cell.
    RunRegions regions(height);
    std::vector<unsigned char> flags(std::size_t(right - left));
    for (std::int64_t y = top; y < bottom; ++y) {
        masks.flags(left, y, right - left, 1, flags.data());
        const std::size_t imageRow = std::size_t(y) * std::size_t(pixels.width());
        std::int64_t runStart = -1;
        for (std::int64_t x = left; x < right; ++x) {
            const bool candidate = (flags[std::size_t(x - left)] & MASK_ZERO) &&
                                   above(pixels.load(imageRow + std::size_t(x)), threshold);
            if (candidate && runStart < 0) {
                runStart = x;
            } else if (!candidate && runStart >= 0) {
                regions.add(y - top, runStart - left, x - left);
                runStart = -1;
            }
        }
        if (runStart >= 0) regions.add(y - top, runStart - left, right - left);
    }
    if (regions.empty()) return spots;
    regions.connect();

    // Region -> index of its spot's pixel in linePixels.
    std::unordered_map<int, std::size_t> spotOf;
    std::vector<std::size_t> best;
    for (std::size_t i = 0; i < linePixels.size(); ++i) {
        const auto& p = linePixels[i];
        if (p.x < left || p.x >= right || p.y < top || p.y >= bottom) continue;
        const int label = regions.region(p.x - left, p.y - top);
        linePixels[i].label = label;
        if (label < 1) continue;
        const auto [it, added] = spotOf.try_emplace(label, best.size());
        if (added)
            best.push_back(i);
        else if (p.value > linePixels[best[it->second]].value)
            best[it->second] = i;
    }
    spots.reserve(best.size());
    for (const std::size_t i : best) spots.push_back({linePixels[i].x, linePixels[i].y});
    return spots;
}

}  // namespace ostrel::roi::line

namespace ostrel::roi::line {

template <class TImage>
RoiStatistics lineStatistics(const StatisticsData& shape, const YImage& image, const MaskReader& masks) {
    RoiStatistics result;
    const int x1 = shape.beginX;
    const int y1 = shape.beginY;
    const int x2 = shape.endX;
    const int y2 = shape.endY;
    if (x1 == x2 && y1 == y2) return result;
    requireLineSpan(x1, y1, x2, y2);

    const TypedPixels<TImage> pixels(imageStore(image));
    std::vector<LinePixel<TImage>> linePixels;
    LineSums sums{result};
    if (x1 == x2 || y1 == y2)
        walkAxis(x1, y1, x2, y2, pixels, masks, result, sums, linePixels);
    else
        walkOblique(x1, y1, x2, y2, pixels, masks, result, sums, linePixels);
    sums.finish();

    const std::vector<RoiSpot> spots =
        findSpots(x1, y1, x2, y2, pixels, masks, result.mean, result.sigma, linePixels);
    if (!spots.empty()) writeSpotRows(result, image, spots, {linePixels.front().x, linePixels.front().y});
    return result;
}

}  // namespace ostrel::roi::line

namespace ostrel {

template <class TImage, class TMask>
RoiStatistics ComputeLineStatistics::fire(const YImage& image, const YImage& mask) const {
    return roi::line::lineStatistics<TImage>(computer.statisticsData(), image,
                                             roi::MaskReader::of<TMask>(mask));
}

}  // namespace ostrel
