#pragma once
// The spline-fit kernel and its functor. Included only by the instantiation
// files, one per image element type.
//
// The fit points are the pixels of a regular grid, so the x basis of a pixel
// depends on its column alone and the y basis on its row alone. The kernel
// samples both bases once per column and per row, sums bx bx^T and v bx over
// each run of fit pixels of one row inside one knot cell, and hands the runs
// to the normal equations; the evaluation contracts the coefficients with the
// y basis once per row and then needs nOrderX products per pixel.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <halvren/YConversionRules.h>
#include <yimage/YImage.h>
#include "YAlgo_p.h"
#include "YSplineFit_p.h"

namespace halvren::imglib {

namespace spline {

// A pixel as a fit value.
template <class T>
inline double pixelValue(datatypes::YStorage<T> v) noexcept {
    return static_cast<double>(v);
}

// A fitted value as a pixel: float and double take it as it is; bool is true
// for a value neither zero nor NaN; integers follow the conversion rules of
// the system (truncation toward zero; values outside the range keep defined
// low bits). Before the truncation a value within rounding noise of an
// integer becomes that integer, so that a background of exactly 100 gives 100,
// not 99.
template <class T>
inline datatypes::YStorage<T> fittedPixel(double v) noexcept {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        const double r = std::nearbyint(v);
        if (std::abs(v - r) <= 1e-11 * std::max(1.0, std::abs(v))) v = r;
        if constexpr (std::is_same_v<T, bool>)
            return static_cast<std::uint8_t>(v < 0 || v > 0);
        else
            return datatypes::convertValue<double, T>(v);
    }
}

// Fit values: finite and at most 1e7. NaN and the infinities carry no
// background information and would spoil every coefficient.
inline bool isFitValue(double v) noexcept { return v >= -std::numeric_limits<double>::max() && v <= 1e7; }

}  // namespace spline

template <class T>
void splineFit(datatypes::YStorage<T>* out, const datatypes::YStorage<T>* in, const detail::YMaskRows* mask,
               unsigned width, unsigned height, const std::vector<YRect>& regions, int nGridX, int nOrderX,
               int nGridY, int nOrderY, int skipNModuleBorderPix) {
    using namespace spline;
    if (regions.empty() || width == 0 || height == 0) return;
    const YSplineGrid grid(nGridX, nOrderX, nGridY, nOrderY);
    YSplineNormalEquations equations(grid);
    const YAxisBasis bx(equations.knotsX(), nGridX, nOrderX, width);
    const YAxisBasis by(equations.knotsY(), nGridY, nOrderY, height);
    const std::int64_t b = skipNModuleBorderPix;
    // Selection bytes of the fit window of one row (mask present only).
    const bool masked = mask && mask->present();
    std::vector<std::uint8_t> selection;

    for (const YRect& r : regions) {
        const std::int64_t x0 = r.left() + b, x1 = std::int64_t(r.left()) + r.width() - b;
        const std::int64_t y0 = r.top() + b, y1 = std::int64_t(r.top()) + r.height() - b;
        if (masked && x1 > x0) selection.resize(std::size_t(x1 - x0));
        for (std::int64_t y = y0; y < y1; ++y) {
            const std::size_t row = std::size_t(y) * width;
            // Indexed by x: selected[x] is 1 for a pixel that takes part.
            const std::uint8_t* selected = nullptr;
            if (masked && x1 > x0) {
                mask->row(y, x0, x1 - x0, selection.data());
                selected = selection.data() - x0;
            }
            const double* byv = &by.values[std::size_t(y) * 4];
            std::int64_t x = x0;
            while (x < x1) {
                const int cell = bx.cell[std::size_t(x)];
                const std::int64_t end = std::min<std::int64_t>(x1, bx.cellEnd[std::size_t(cell)]);
                double s00 = 0, s01 = 0, s02 = 0, s03 = 0, s11 = 0, s12 = 0, s13 = 0, s22 = 0, s23 = 0,
                       s33 = 0;
                double v0 = 0, v1 = 0, v2 = 0, v3 = 0;
                std::int64_t count = 0;
                for (; x < end; ++x) {
                    const std::size_t i = row + std::size_t(x);
                    if (selected && !selected[x]) continue;
                    const double v = pixelValue<T>(in[i]);
                    if (!isFitValue(v)) continue;
                    const double* p = &bx.values[std::size_t(x) * 4];
                    const double p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
                    s00 += p0 * p0, s01 += p0 * p1, s02 += p0 * p2, s03 += p0 * p3;
                    s11 += p1 * p1, s12 += p1 * p2, s13 += p1 * p3;
                    s22 += p2 * p2, s23 += p2 * p3, s33 += p3 * p3;
                    v0 += v * p0, v1 += v * p1, v2 += v * p2, v3 += v * p3;
                    ++count;
                }
                if (count == 0) continue;
                const double sxx[16] = {s00, s01, s02, s03, s01, s11, s12, s13,
                                        s02, s12, s22, s23, s03, s13, s23, s33};
                const double sv[4] = {v0, v1, v2, v3};
                equations.addRun(cell, by.cell[std::size_t(y)], sxx, sv, byv, count);
            }
        }
    }

    const std::vector<double> c = equations.solve();

    // Per row: the coefficients of each x basis function summed over the y
    // basis of the row; per pixel: the x basis against those sums.
    std::vector<double> cy(static_cast<std::size_t>(nGridX));
    for (const YRect& r : regions) {
        const std::int64_t x0 = r.left(), x1 = std::int64_t(r.left()) + r.width();
        for (std::int64_t y = r.top(); y < std::int64_t(r.top()) + r.height(); ++y) {
            const double* byv = &by.values[std::size_t(y) * 4];
            const std::size_t base = std::size_t(by.cell[std::size_t(y)]);
            for (int a = 0; a < nGridX; ++a) {
                const double* ca = &c[std::size_t(a) * std::size_t(nGridY) + base];
                double s = 0.0;
                for (int m = 0; m < nOrderY; ++m) s += byv[m] * ca[m];
                cy[std::size_t(a)] = s;
            }
            datatypes::YStorage<T>* o = out + std::size_t(y) * width;
            for (std::int64_t x = x0; x < x1; ++x) {
                const double* p = &bx.values[std::size_t(x) * 4];
                const double* q = &cy[std::size_t(bx.cell[std::size_t(x)])];
                double v = p[0] * q[0];
                for (int l = 1; l < nOrderX; ++l) v += p[l] * q[l];
                o[x] = fittedPixel<T>(v);
            }
        }
    }
}

template <class T>
YImage SplineFit::fire(const image::YHeapImage& image) const {
    const unsigned width = image.shape()[0];
    const unsigned height = image.shape().size() > 1 ? image.shape()[1] : 1;
    YImage out(int(width), int(height), image.type(), image.typeBits() / 8);
    auto* o = reinterpret_cast<datatypes::YStorage<T>*>(out.data());
    // Pixels outside every region hold zero.
    std::memset(o, 0, std::size_t(width) * height * sizeof(datatypes::YStorage<T>));
    splineFit<T>(o, reinterpret_cast<const datatypes::YStorage<T>*>(image.data()), mask, width, height,
                 regions, nGridX, nOrderX, nGridY, nOrderY, skipNModuleBorderPix);
    return out;
}

}  // namespace halvren::imglib
