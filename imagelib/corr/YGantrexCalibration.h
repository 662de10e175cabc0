#pragma once
// Pixel-by-pixel analysis of a threshold scan: a series of images taken at
// successive values of a scanned setting. For every pixel the curve of its
// value over the series is followed to where it reaches a level: as a series
// index (InvflectionPoint, straight-line fits over shrinking windows) or as a
// scan value (XAtY, interpolation between neighbours, with a histogram).

#include <yimage/YImage.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YGantrexCalibration {
public:
    static constexpr int CAPACITY = 1000;

    YGantrexCalibration();
    YGantrexCalibration(const YGantrexCalibration& other);
    YGantrexCalibration& operator=(const YGantrexCalibration& other);

    void ClearImageSeries() noexcept { seriesLength = 0; }
    // Entry i (0 to 999, else YOutOfRangeException): img as FLOAT 32, taken at x.
    void AddToImageSeries(int i, double x, const YImage& img);
    YImage& GetInvflectionImage() noexcept { return invflectionImage; }
    // iCoord 0: the scan value of entry iPoint; otherwise its pixel (iX, iY)
    // (0 outside the image). iPoint outside 0 to 999: YOutOfRangeException.
    double GetGraf(int iX, int iY, int iPoint, int iCoord) const;
    // Bin iPoint of the latest XAtY histogram: iCoord 0 its position, 1 its
    // count (another iCoord: YOutOfRangeException); 0 for a bin at or beyond
    // the series length.
    double GetHisto(int iPoint, int iCoord) const;

    // Per pixel, the series index where the curve crosses yInv, refined by
    // fits over four shrinking windows. Needs at least 4 entries.
    void InvflectionPoint(double yInv);
    // Per pixel, the scan value where the curve reaches y, and the histogram
    // of these values; pixels whose mask value is 1 keep the first image's
    // value. Needs at least 2 entries.
    void XAtY(double y, YImage& mask);

    // The index of the element of arr nearest to x (the first of equals); 0
    // when none lies within 1e6.
    static int GetIndexOfX(double x, const double* arr, int lenArr);
    // Least-squares line through (x[i], y[i]), is <= i < ie; offset and slope
    // 0 for a degenerate set.
    static void LinearRegression(int is, int ie, const double* x, const double* y, double& offset,
                                 double& slope);

    YImage invflectionImage;
    YImage imageSeries[CAPACITY];
    double xSeries[CAPACITY];
    double histo[CAPACITY][2];
    int seriesLength;
};

}  // namespace halvren::imglib
