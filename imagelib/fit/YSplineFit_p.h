#pragma once
// Least-squares tensor-product B-spline surfaces on the unit square: clamped
// uniform knots, basis values by the Cox-de Boor recurrence, the normal
// equations of the fit gathered per knot cell and solved as one banded
// system, and the evaluation of the fitted surface.
//
// Coefficient (a, b) of x basis function a and y basis function b lies at
// index a * nGridY + b; the surface is the sum over a and b of that
// coefficient times Bx_a(x) By_b(y). Orders run from 1 to 4 in each direction.

#include <cstdint>
#include <vector>

#include <halvren/YBasicImage.h>
#include <halvren/YDataTypes.h>
#include <yimage/YImageExport.h>
#include <yimage/YRect.h>

namespace halvren::imglib {

class YImage;

namespace detail {
struct YMaskRows;
}

namespace spline {

constexpr int MAX_ORDER = 4;

// n + k knots on [0, 1]: k zeros, (i - k + 1) / (n - k + 1) for k <= i < n,
// then k ones.
YIMAGE_EXPORT void getRegularKnots(int n, int k, double* knots);

// The k basis values at x of the functions interval - k + 1 ... interval
// (knot interval t(interval) <= x < t(interval + 1)). False for k above 21.
YIMAGE_EXPORT bool calculateBSpline(const double* knots, int k, double x, int interval, double* values);

// The knot interval of x, within k - 1 ... n - 1: a point on an interior knot
// belongs to the interval that starts there, x >= 1 to the last interval.
YIMAGE_EXPORT int findKnotInterval(const double* knots, int n, int k, double x);

// The surface at (x, y); 0 for an order that is not positive or above 4.
YIMAGE_EXPORT double getValue(const double* coefficients, const double* knotsX, const double* knotsY,
                              double x, double y, int nGridX, int nOrderX, int nGridY, int nOrderY);

// Grid sizes and orders of a fit, checked: orders 1 to 4, grids not below
// their orders, and a system that fits in memory. YBadParameterException
// otherwise.
struct YSplineGrid {
    int nGridX, nOrderX, nGridY, nOrderY;
    YSplineGrid(int nGridX, int nOrderX, int nGridY, int nOrderY);
    std::int64_t coefficients() const noexcept { return std::int64_t(nGridX) * nGridY; }
};

// The basis of one axis sampled at the pixel positions p / extent, p = 0 ...
// extent - 1: for each position its knot cell (interval - order + 1) and four
// basis values (zero beyond the order), and for each cell the first position
// past it.
struct YAxisBasis {
    std::vector<int> cell;
    std::vector<double> values;  // 4 per position
    std::vector<std::uint32_t> cellEnd;
    YAxisBasis(const std::vector<double>& knots, int nGrid, int nOrder, std::uint32_t extent);
};

// The normal equations of a least-squares fit, gathered per knot cell (the
// basis products of a cell touch nOrderX x nOrderY coefficients) and solved
// as one banded symmetric system by Cholesky factorisation.
class YIMAGE_EXPORT YSplineNormalEquations {
public:
    explicit YSplineNormalEquations(const YSplineGrid& grid);

    // One point of weight 1 with value v.
    void addPoint(double x, double y, double v);
    // A run of points in one knot cell that share their y basis by: sxx holds
    // the sums of bx bx^T (4 x 4, row-major), sv those of v bx.
    void addRun(int cellX, int cellY, const double* sxx, const double* sv, const double* by,
                std::int64_t count);

    std::int64_t points() const noexcept { return _points; }
    const std::vector<double>& knotsX() const noexcept { return _knotsX; }
    const std::vector<double>& knotsY() const noexcept { return _knotsY; }

    // The coefficients (nGridX * nGridY). Throws YRuntimeException when the
    // points do not determine every coefficient.
    std::vector<double> solve() const;

private:
    double* _cell(int cellX, int cellY) noexcept;

    YSplineGrid _grid;
    int _cellsY;
    int _k;  // nOrderX * nOrderY coefficients per cell
    std::vector<double> _knotsX, _knotsY;
    std::vector<double> _cells;  // per cell: k x k products, then k right-hand sides
    std::int64_t _points = 0;
};

// The least-squares fit to nPoints points (x, y interleaved in points) with
// their values. Throws YBadParameterException for an unusable grid and
// YRuntimeException when the points do not determine every coefficient.
YIMAGE_EXPORT void approx(const double* values, const double* points, std::int64_t nPoints, int nGridX,
                          int nOrderX, int nGridY, int nOrderY, double* coefficients);

}  // namespace spline

// The functor of YImage::splineFit: the fit parameters and the module
// rectangles, already checked against the image.
struct SplineFit {
    int nGridX;
    int nOrderX;
    int nGridY;
    int nOrderY;
    int skipNModuleBorderPix;
    std::vector<YRect> regions;
    // The mask as selection rows, its element type resolved before the
    // image's; null: nothing masked.
    const detail::YMaskRows* mask = nullptr;

    template <class T>
    YImage fire(const image::YHeapImage& image) const;
};

// The kernel: fits one surface to the unmasked pixels of value at most 1e7
// inside every region less its border, and writes the surface into every
// pixel of every region of out (other pixels are left alone). Pixel (x, y) is
// element x + width * y; mask (rows of the image's width) may be null.
// Regions must lie in the image.
template <class T>
void splineFit(datatypes::YStorage<T>* out, const datatypes::YStorage<T>* in, const detail::YMaskRows* mask,
               unsigned width, unsigned height, const std::vector<YRect>& regions, int nGridX, int nOrderX,
               int nGridY, int nOrderY, int skipNModuleBorderPix);

}  // namespace halvren::imglib
