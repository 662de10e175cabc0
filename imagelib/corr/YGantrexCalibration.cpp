/*
 * Analyses how each pixel changes over a series of images, each stored with an x value.
 * AddToImageSeries fills the series; InvflectionPoint then finds the series index where a fitted
 * line crosses a level, and XAtY the x value where the curve reaches one, with a histogram of
 * those values. Both write their result to invflectionImage, so the later call replaces the
 * earlier result. GetGraf and GetHisto read single values back.
 */
#include <yimage/YGantrexCalibration.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <halvren/YException.h>

namespace halvren::imglib {

namespace {

// Read access to the FLOAT 32 pixels of the series images, 0 outside each.
struct SeriesPixels {
    // The pointer is borrowed from the image, which must keep its pixels while this is in use; an
    // image without pixels has a null pointer and size 0.
    struct Entry {
        const float* p;
        std::int64_t width, height;
    };
    std::vector<Entry> entries;

    SeriesPixels(const YImage* images, int n) {
        for (int i = 0; i < n; ++i) {
            const YImage& img = images[i];
            entries.push_back({img.empty() ? nullptr : reinterpret_cast<const float*>(img.cdata()),
                               img.empty() ? 0 : img.width(), img.empty() ? 0 : img.height()});
        }
    }
    // The curve of pixel (x, y) over the series.
    void curve(std::int64_t x, std::int64_t y, double* out) const {
        // Images may differ in size: a pixel beyond one of them reads as 0 at that point of the
        // curve. Only upper bounds are tested, so x and y must not be negative.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            out[i] = (e.p && x < e.width && y < e.height) ? double(e.p[std::size_t(y * e.width + x)]) : 0.0;
        }
    }
};

void checkIndex(int i, const char* what) {
    if (i < 0 || i >= YGantrexCalibration::CAPACITY)
        throw YOutOfRangeException(std::string(what) + " " + std::to_string(i) + " lies outside 0 to " +
                                   std::to_string(YGantrexCalibration::CAPACITY - 1));
}

// The first image's copy as the result, FLOAT 32 (as every series image is).
float* resultPixels(YImage& result, const YImage& first) {
    // The copy gives the result its size, and its pixel values remain wherever the caller writes
    // nothing, as for masked pixels in XAtY.
    result = first;
    return result.empty() ? nullptr : reinterpret_cast<float*>(result.data());
}

}  // namespace

YGantrexCalibration::YGantrexCalibration() : xSeries{}, histo{}, seriesLength(0) {}
YGantrexCalibration::YGantrexCalibration(const YGantrexCalibration& other) = default;
YGantrexCalibration& YGantrexCalibration::operator=(const YGantrexCalibration& other) = default;

void YGantrexCalibration::AddToImageSeries(int i, double x, const YImage& img) {
    checkIndex(i, "Series index");
    // Converted on entry because SeriesPixels reads the pixels as float without checking their
    // type.
    imageSeries[i] = YImage(img, datatypes::Type::FLOAT, 4);
    xSeries[i] = x;
    // The length is the highest index plus one: a first image at index 5 makes it 6, and slots 0
    // to 4 count as part of the series.
    if (i >= seriesLength) seriesLength = i + 1;
}

double YGantrexCalibration::GetGraf(int iX, int iY, int iPoint, int iCoord) const {
    checkIndex(iPoint, "Series index");
    if (iCoord == 0) return xSeries[iPoint];
    return imageSeries[iPoint].pixel<double>(iX, iY, 0.0);
}

// Unlike GetGraf, a point outside the series gives 0 instead of an exception, but the coordinate
// is checked first and can still throw.
double YGantrexCalibration::GetHisto(int iPoint, int iCoord) const {
    if (iCoord != 0 && iCoord != 1)
        throw YOutOfRangeException("Histogram coordinate " + std::to_string(iCoord) + " is neither 0 nor 1");
    if (iPoint < 0 || iPoint >= seriesLength) return 0.0;
    return histo[iPoint][iCoord];
}

// Returns the first of equally near entries. Index 0 also comes back for an empty array or when no
// entry is closer than 1e6.
int YGantrexCalibration::GetIndexOfX(double x, const double* arr, int lenArr) {
    double best = 1e6;
    int index = 0;
    for (int i = 0; i < lenArr; ++i) {
        const double d = std::abs(arr[i] - x);
        if (d < best) {
            index = i;
            best = d;
        }
    }
    return index;
}

// Least-squares line over the points is to ie - 1. For (0,1), (1,3), (2,5) the determinant is 3 *
// 5 - 3 * 3 = 6, which gives slope 2 and offset 1.
void YGantrexCalibration::LinearRegression(int is, int ie, const double* x, const double* y, double& offset,
                                           double& slope) {
    const double n = ie - is;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = is; i < ie; ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double det = n * sxx - sx * sx;
    // The determinant vanishes when all x are equal or there is a single point. InvflectionPoint
    // takes the zero slope as a sign that there is no usable line.
    if (std::abs(det) > 1e-10) {
        slope = (n * sxy - sy * sx) / det;
        offset = (sy - sx * slope) / n;
    } else {
        offset = 0;
        slope = 0;
    }
}

void YGantrexCalibration::InvflectionPoint(double yInv) {
    const int n = seriesLength;
    if (n < 4)
        throw YRuntimeException("InvflectionPoint needs at least 4 series images, not " + std::to_string(n));
    // Twelve images give step 2 and windows of 12, 10, 8 and 6 points; with 4 to 8 images the step
    // is 0 and all four passes use the full length.
    const int step = (n - 6) / 3;
    float* out = resultPixels(invflectionImage, imageSeries[0]);
    if (!out) return;
    const SeriesPixels series(imageSeries, n);
    const std::int64_t width = imageSeries[0].width(), height = imageSeries[0].height();
    std::vector<double> xs(static_cast<std::size_t>(n)), ys(static_cast<std::size_t>(n));
    // The fit runs over series indices, not xSeries, so the result is an index as well.
    for (int i = 0; i < n; ++i) xs[std::size_t(i)] = i;
    for (std::int64_t py = 0; py < height; ++py)
        for (std::int64_t px = 0; px < width; ++px) {
            series.curve(px, py, ys.data());
            int res = n / 2, off = 0, len = n;
            bool found = false;
            for (int pass = 0; pass < 4; ++pass) {
                // Centres the window on the estimate. As off + len stays n, limiting start to off
                // keeps the window whole: with n = 12, len = 10 and off = 2, an estimate of 6
                // gives start 1, and one of 9 gives start 2.
                const int start = std::max(0, std::min(off, res - len / 2));
                const int end = std::min(start + len, n);
                double offset, slope;
                LinearRegression(start, end, xs.data(), ys.data(), offset, slope);
                // A pass without a usable line leaves the estimate as it is.
                if (slope > 1e-5 || slope < -1e-5) {
                    // Solves the line for the level: offset 1, slope 2 and yInv 5 give 2.
                    const double xi = (yInv - offset) / slope;
                    if (start < xi && xi < end - 1) {
                        res = int(std::floor(xi));
                        found = true;
                    } else if (!found) {
                        // Until a crossing has been found inside a window, the estimate moves to a
                        // window end so that the next window shifts that way; afterwards an
                        // outside crossing is ignored.
                        res = xi < start ? start : end - 1;
                    }
                }
                off += step;
                len -= step;
            }
            out[std::size_t(py * width + px)] = float(res);
        }
}

void YGantrexCalibration::XAtY(double y, YImage& mask) {
    const int n = seriesLength;
    if (n < 2) throw YRuntimeException("XAtY needs at least 2 series images, not " + std::to_string(n));
    const double* xs = xSeries;
    double sum = 0;
    for (int i = 1; i < n; ++i) sum += xs[i] - xs[i - 1];
    // The mean spacing of the x values, used as the bin width.
    const double step = sum / (n - 1);
    for (int k = 0; k < n; ++k) {
        histo[k][0] = xs[0] + k * step;
        // Counts are cleared on each call, so the histogram describes the latest one only.
        histo[k][1] = 0;
    }
    float* out = resultPixels(invflectionImage, imageSeries[0]);
    if (!out) return;
    // The mask as 32-bit integers; 1 masks.
    const YImage intMask = mask.empty() ? YImage() : YImage(mask, datatypes::Type::INT, 4);
    const auto* m = intMask.empty() ? nullptr : reinterpret_cast<const std::int32_t*>(intMask.cdata());
    const std::int64_t mw = intMask.empty() ? 0 : intMask.width(),
                       mh = intMask.empty() ? 0 : intMask.height();
    // Without a usable bin width only the counting is left out; the image is still computed.
    const bool countable = std::isfinite(step) && step != 0;
    const SeriesPixels series(imageSeries, n);
    const std::int64_t width = imageSeries[0].width(), height = imageSeries[0].height();
    std::vector<double> ys(static_cast<std::size_t>(n));
    for (std::int64_t py = 0; py < height; ++py)
        for (std::int64_t px = 0; px < width; ++px) {
            // Only the value 1 masks, and pixels beyond the mask's size count as unmasked. A
            // masked pixel is not counted in the histogram either.
            if (m && px < mw && py < mh && m[std::size_t(py * mw + px)] == 1) continue;
            series.curve(px, py, ys.data());
            int idx = -1;
            // Differences of 100000 or more are out of reach, and NaN values are passed over
            // because the comparison fails.
            double best = 100000;
            for (int i = 0; i < n; ++i) {
                const double d = std::abs(ys[std::size_t(i)] - y);
                if (d < best) {
                    best = d;
                    idx = i;
                }
            }
            float& o = out[std::size_t(py * width + px)];
            // No series value within reach of the level: no scan value.
            if (idx < 0) {
                o = std::numeric_limits<float>::quiet_NaN();
                continue;
            }
            const double yi = ys[std::size_t(idx)];
            // Picks the neighbour on the side where a rising curve would reach the level.
            const int nb = y > yi ? idx + 1 : idx - 1;
            const bool hasNeighbour = nb >= 0 && nb < n;
            double r = xs[idx];
            if (hasNeighbour && std::abs(ys[std::size_t(nb)] - yi) > 1e-7) {
                // With 3 at x = 10 and 5 at x = 20, level 3.5 gives 12.5. On a falling curve the
                // chosen neighbour can lie on the wrong side; the result then falls outside the
                // two x values, and the nearest point's x is used.
                r = xs[idx] + (y - yi) * (xs[nb] - xs[idx]) / (ys[std::size_t(nb)] - yi);
                if ((r > xs[idx] && r > xs[nb]) || (r < xs[idx] && r < xs[nb])) r = xs[idx];
            }
            o = float(r);
            if (!countable) continue;
            const double bin = std::trunc((r - xs[0] - step / 2) * (1 / step));
            // A NaN fails this test, so it is not counted, and neither are values beyond the bins.
            if (bin >= 0 && bin < n) histo[int(bin)][1] += 1;
        }
}

}  // namespace halvren::imglib
