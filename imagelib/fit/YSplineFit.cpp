/*
 * Fits a tensor-product B-spline surface to points by least squares and evaluates it. YSplineGrid
 * comes first, because its checks bound the orders and sizes on which the fixed arrays and
 * allocations below rely. YSplineNormalEquations then builds the knots, addPoint or addRun gather
 * basis products in the block of one knot cell, and solve assembles the blocks into a band,
 * factorises it and substitutes twice. Solving leaves the gathered sums unchanged, so more points
 * may follow. YAxisBasis samples one axis in advance for callers that use addRun.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include <halvren/YException.h>
#include "YSplineFit_p.h"

namespace halvren::imglib::spline {

namespace {

// Working storage of one fit, in doubles: the banded system and the cell sums.
constexpr std::int64_t MAX_SYSTEM_DOUBLES = std::int64_t(1) << 26;

// A pivot of the Cholesky factorisation at or below this fraction of its
// diagonal element means the points leave that coefficient undetermined (its
// basis function is, within rounding, a combination of the others on them).
constexpr double RANK_TOLERANCE = 1e-12;

std::string gridText(const YSplineGrid& g) {
    return std::to_string(g.nGridX) + " x " + std::to_string(g.nGridY);
}

}  // namespace

// Needs n >= k, which keeps the divisor at least 1. For n = 6 and k = 4 the step is 1/3 and the
// knots are 0, 0, 0, 0, 1/3, 2/3, 1, 1, 1, 1.
void getRegularKnots(int n, int k, double* knots) {
    for (int i = 0; i < k; ++i) knots[i] = 0.0;
    const double step = 1.0 / (n - k + 1);
    for (int i = k; i < n; ++i) knots[i] = (i - k + 1) * step;
    for (int i = n; i < n + k; ++i) knots[i] = 1.0;
}

// Raises the order by one per pass of j, in place, so values needs room for k numbers. With knots
// 0, 0, 0.5, 1, 1, k = 2, x = 0.25 and interval 1, both distances are 0.25, tmp is 2 and the
// result is 0.5, 0.5.
bool calculateBSpline(const double* knots, int k, double x, int interval, double* values) {
    double left[20], right[20];
    values[0] = 1.0;
    if (k <= 1) return true;
    for (int j = 0;; ++j) {
        right[j] = knots[interval + 1 + j] - x;
        left[j] = x - knots[interval - j];
        double saved = 0.0;
        for (int r = 0; r <= j; ++r) {
            // The divisor is the distance between two knots that enclose the interval, so it is
            // positive as long as the interval itself is not empty.
            const double tmp = values[r] / (right[r] + left[j - r]);
            values[r] = saved + right[r] * tmp;
            saved = left[j - r] * tmp;
        }
        values[j + 1] = saved;
        if (j + 1 == k - 1) return true;
        // left and right hold 20 distances, so the recurrence stops before it would write a 21st.
        if (j + 1 == 20) return false;
    }
}

int findKnotInterval(const double* knots, int n, int k, double x) {
    const int m = n - k + 2;
    int lo;
    if (m <= 0) {
        lo = -1;
    } else if (x >= knots[n]) {
        lo = m;
    } else if (x < knots[k - 1]) {
        lo = -1;
    } else {
        lo = 0;
        // Bisection keeps knots[k - 1 + lo] <= x < knots[k - 1 + hi]. For n = 6, k = 4 and x =
        // 0.5, lo goes from 0 to 1 and hi from 3 to 2, which gives interval 4, from 1/3 to 2/3.
        int hi = n - k + 1;
        while (lo + 1 != hi) {
            const int mid = (lo + hi) / 2;
            if (x >= knots[k - 1 + mid])
                lo = mid;
            else
                hi = mid;
        }
    }
    int mu = lo + k - 1;
    // For x at or past the last knot the sum lands beyond the final non-empty interval, for
    // example on 7 with n = 6 and k = 4; the clamp brings it back to 5.
    if (mu > n - 1) mu = n - 1;
    // Below the first knot the first interval serves: its basis functions
    // are the ones whose coefficients exist.
    if (mu < k - 1) mu = k - 1;
    return std::max(mu, 0);
}

double getValue(const double* coefficients, const double* knotsX, const double* knotsY, double x, double y,
                int nGridX, int nOrderX, int nGridY, int nOrderY) {
    // The order test must precede the basis calls, which write into arrays of MAX_ORDER elements.
    if (nOrderX <= 0 || nOrderY <= 0 || nOrderX > MAX_ORDER || nOrderY > MAX_ORDER) return 0.0;
    double bx[MAX_ORDER], by[MAX_ORDER];
    const int mx = findKnotInterval(knotsX, nGridX, nOrderX, x);
    if (!calculateBSpline(knotsX, nOrderX, x, mx, bx)) return 0.0;
    const int my = findKnotInterval(knotsY, nGridY, nOrderY, y);
    if (!calculateBSpline(knotsY, nOrderY, y, my, by)) return 0.0;
    // Index of the first coefficient that acts at this point. A step in x moves by nGridY
    // elements, a step in y by one.
    const std::int64_t base = std::int64_t(mx - nOrderX + 1) * nGridY + (my - nOrderY + 1);
    double sum = 0.0;
    for (int m = 0; m < nOrderY; ++m) {
        double inner = 0.0;
        for (int l = 0; l < nOrderX; ++l) inner += bx[l] * coefficients[base + std::int64_t(l) * nGridY + m];
        sum += by[m] * inner;
    }
    return sum;
}

YSplineGrid::YSplineGrid(int gx, int ox, int gy, int oy) : nGridX(gx), nOrderX(ox), nGridY(gy), nOrderY(oy) {
    if (ox < 1 || ox > MAX_ORDER || oy < 1 || oy > MAX_ORDER)
        throw YBadParameterException("Spline orders must lie in 1 to 4, not " + std::to_string(ox) +
                                     " in x and " + std::to_string(oy) + " in y");
    if (gx < ox || gy < oy)
        throw YBadParameterException("Spline grid of " + gridText(*this) +
                                     " coefficients is smaller than its orders " + std::to_string(ox) +
                                     " and " + std::to_string(oy));
    const std::int64_t n = coefficients();
    const std::int64_t band = std::int64_t(ox) * gy;
    const std::int64_t k = std::int64_t(ox) * oy;
    // The differences are at least 1 here because the grid sizes have been checked against the
    // orders.
    const std::int64_t cells = std::int64_t(gx - ox + 1) * (gy - oy + 1);
    // Each factor is below 2^31, so none of the products below overflows.
    if (n > MAX_SYSTEM_DOUBLES || band > MAX_SYSTEM_DOUBLES ||
        n * (band + 2) + cells * (k * k + k) > MAX_SYSTEM_DOUBLES)
        throw YBadParameterException("Spline grid of " + gridText(*this) + " coefficients is too large");
}

// The stride stays 4 for lower orders and the unused values stay zero, so a caller can form all
// four products without looking at the order. Position extent itself is not sampled, so x stays
// below 1.
YAxisBasis::YAxisBasis(const std::vector<double>& knots, int nGrid, int nOrder, std::uint32_t extent)
    : cell(extent), values(std::size_t(extent) * 4, 0.0), cellEnd(std::size_t(nGrid - nOrder + 1), 0) {
    const double scale = 1.0 / extent;
    for (std::uint32_t p = 0; p < extent; ++p) {
        const double x = p * scale;
        const int mu = findKnotInterval(knots.data(), nGrid, nOrder, x);
        calculateBSpline(knots.data(), nOrder, x, mu, &values[std::size_t(p) * 4]);
        cell[p] = mu - nOrder + 1;
    }
    // The cells of increasing positions never decrease.
    for (std::uint32_t p = 0; p < extent; ++p) cellEnd[cell[p]] = p + 1;
}

YSplineNormalEquations::YSplineNormalEquations(const YSplineGrid& grid)
    : _grid(grid),
      _cellsY(grid.nGridY - grid.nOrderY + 1),
      _k(grid.nOrderX * grid.nOrderY),
      _knotsX(std::size_t(grid.nGridX + grid.nOrderX)),
      _knotsY(std::size_t(grid.nGridY + grid.nOrderY)) {
    getRegularKnots(grid.nGridX, grid.nOrderX, _knotsX.data());
    getRegularKnots(grid.nGridY, grid.nOrderY, _knotsY.data());
    const std::size_t cells = std::size_t(grid.nGridX - grid.nOrderX + 1) * _cellsY;
    _cells.assign(cells * std::size_t(_k * _k + _k), 0.0);
}

// Blocks are ordered by cellX first, then cellY. The indices are not checked, so they must come
// from knot intervals of this grid.
double* YSplineNormalEquations::_cell(int cellX, int cellY) noexcept {
    return &_cells[(std::size_t(cellX) * _cellsY + cellY) * std::size_t(_k * _k + _k)];
}

// Adds the outer product of the point's basis row to its cell's matrix and v times that row to the
// right-hand side. The value v must be finite: a NaN would enter the sums, and the pivot test in
// solve looks at the matrix alone.
void YSplineNormalEquations::addPoint(double x, double y, double v) {
    const int ox = _grid.nOrderX, oy = _grid.nOrderY;
    double bx[MAX_ORDER], by[MAX_ORDER], row[MAX_ORDER * MAX_ORDER];
    const int mx = findKnotInterval(_knotsX.data(), _grid.nGridX, ox, x);
    const int my = findKnotInterval(_knotsY.data(), _grid.nGridY, oy, y);
    calculateBSpline(_knotsX.data(), ox, x, mx, bx);
    calculateBSpline(_knotsY.data(), oy, y, my, by);
    for (int l = 0; l < ox; ++l)
        for (int m = 0; m < oy; ++m) row[l * oy + m] = bx[l] * by[m];
    double* c = _cell(mx - ox + 1, my - oy + 1);
    for (int i = 0; i < _k; ++i) {
        for (int j = 0; j < _k; ++j) c[i * _k + j] += row[i] * row[j];
        c[_k * _k + i] += v * row[i];
    }
    ++_points;
}

// Gives the same sums as addPoint for each point of the run, up to rounding: the shared y basis
// factors out, leaving sxx[l][l2] * by[m] * by[m2]. Cost therefore does not depend on count, which
// only feeds the point total.
void YSplineNormalEquations::addRun(int cellX, int cellY, const double* sxx, const double* sv,
                                    const double* by, std::int64_t count) {
    const int ox = _grid.nOrderX, oy = _grid.nOrderY;
    double* c = _cell(cellX, cellY);
    for (int l = 0; l < ox; ++l)
        for (int m = 0; m < oy; ++m) {
            const int i = l * oy + m;
            for (int l2 = 0; l2 < ox; ++l2) {
                // Rows of sxx are 4 apart whatever the order, unlike those of the cell matrix,
                // which are _k apart.
                const double s = sxx[l * 4 + l2] * by[m];
                for (int m2 = 0; m2 < oy; ++m2) c[i * _k + l2 * oy + m2] += s * by[m2];
            }
            c[_k * _k + i] += sv[l] * by[m];
        }
    _points += count;
}

std::vector<double> YSplineNormalEquations::solve() const {
    const int gx = _grid.nGridX, gy = _grid.nGridY, ox = _grid.nOrderX, oy = _grid.nOrderY;
    const std::int64_t n = _grid.coefficients();
    // Enough points is necessary but not sufficient, since they may all crowd into a few cells;
    // the pivot test below catches that case.
    if (_points < n)
        throw YRuntimeException("Error in LeastSquaresSolving: " + std::to_string(_points) +
                                " fit points cannot determine the " + std::to_string(n) +
                                " spline coefficients");
    // Upper band of the symmetric matrix, row u holding columns u ... u + nb - 1.
    const std::int64_t nb = std::int64_t(ox) * gy;
    // Coefficients sharing a cell lie at most (ox - 1) * gy + oy - 1 apart, which is less than nb
    // because oy <= gy, so no product falls outside the band.
    std::vector<double> band(std::size_t(n * nb), 0.0);
    std::vector<double> rhs(std::size_t(n), 0.0);
    const int cellsX = gx - ox + 1;
    for (int cx = 0; cx < cellsX; ++cx)
        for (int cy = 0; cy < _cellsY; ++cy) {
            const double* c = &_cells[(std::size_t(cx) * _cellsY + cy) * std::size_t(_k * _k + _k)];
            for (int i = 0; i < _k; ++i) {
                // Local index i splits into x part i / oy and y part i % oy. With gy = 6, oy = 4,
                // cx = 1, cy = 2 and i = 5 the global index is (1 + 1) * 6 + 2 + 1 = 15.
                const std::int64_t u = std::int64_t(cx + i / oy) * gy + cy + i % oy;
                for (int j = 0; j < _k; ++j) {
                    const std::int64_t v = std::int64_t(cx + j / oy) * gy + cy + j % oy;
                    // Cell matrices are stored in full, so the lower half is dropped here; it
                    // mirrors the upper.
                    if (v >= u) band[std::size_t(u * nb + (v - u))] += c[i * _k + j];
                }
                rhs[std::size_t(u)] += c[_k * _k + i];
            }
        }

    // Cholesky factorisation G = R^T R in the band, row by row.
    std::vector<double> diagonal(static_cast<std::size_t>(n));
    // The elimination overwrites the diagonal, so the original is kept to make the pivot test
    // relative to the scale of each coefficient.
    for (std::int64_t u = 0; u < n; ++u) diagonal[std::size_t(u)] = band[std::size_t(u * nb)];
    for (std::int64_t k = 0; k < n; ++k) {
        double* rk = &band[std::size_t(k * nb)];
        // What is left of the diagonal once the earlier coefficients have
        // explained their share: (near) zero for an undetermined coefficient.
        const double d = rk[0];
        const double g = diagonal[std::size_t(k)];
        // The comparisons are negated so that a NaN fails them too. A zero g means that no point
        // touched this coefficient.
        if (!(g > 0.0) || !(d > RANK_TOLERANCE * g) || !std::isfinite(d))
            throw YRuntimeException(
                "Error in LeastSquaresSolving: the fit points do not determine spline coefficient (" +
                std::to_string(k / gy) + ", " + std::to_string(k % gy) + ") of the " + gridText(_grid) +
                " grid");
        const double r = std::sqrt(d);
        const double inv = 1.0 / r;
        rk[0] = r;
        // Entries to the right of the pivot, cut off at the band and at the last column.
        const std::int64_t w = std::min(nb - 1, n - 1 - k);
        for (std::int64_t c = 1; c <= w; ++c) rk[c] *= inv;
        for (std::int64_t i = 1; i <= w; ++i) {
            const double f = rk[i];
            if (f == 0.0) continue;
            double* ri = &band[std::size_t((k + i) * nb)];
            // Subtracts the pivot row's contribution from element (k + i, k + j), which sits at
            // offset j - i because each band row starts at its own diagonal.
            for (std::int64_t j = i; j <= w; ++j) ri[j - i] -= f * rk[j];
        }
    }
    // R^T z = rhs, then R c = z.
    for (std::int64_t k = 0; k < n; ++k) {
        const double* rk = &band[std::size_t(k * nb)];
        const double z = rhs[std::size_t(k)] / rk[0];
        rhs[std::size_t(k)] = z;
        const std::int64_t w = std::min(nb - 1, n - 1 - k);
        // Row k of R is column k of its transpose, so each solved z is pushed into the later
        // right-hand sides at once.
        for (std::int64_t c = 1; c <= w; ++c) rhs[std::size_t(k + c)] -= rk[c] * z;
    }
    std::vector<double> coefficients(static_cast<std::size_t>(n));
    // Runs backwards because each coefficient depends on those after it.
    for (std::int64_t k = n - 1; k >= 0; --k) {
        const double* rk = &band[std::size_t(k * nb)];
        const std::int64_t w = std::min(nb - 1, n - 1 - k);
        double s = rhs[std::size_t(k)];
        for (std::int64_t c = 1; c <= w; ++c) s -= rk[c] * coefficients[std::size_t(k + c)];
        coefficients[std::size_t(k)] = s / rk[0];
    }
    return coefficients;
}

// The caller provides room for nGridX * nGridY coefficients. They are written only after solve has
// succeeded, so an exception leaves the array untouched.
void approx(const double* values, const double* points, std::int64_t nPoints, int nGridX, int nOrderX,
            int nGridY, int nOrderY, double* coefficients) {
    YSplineNormalEquations equations(YSplineGrid(nGridX, nOrderX, nGridY, nOrderY));
    for (std::int64_t i = 0; i < nPoints; ++i)
        equations.addPoint(points[2 * i], points[2 * i + 1], values[i]);
    const std::vector<double> c = equations.solve();
    std::copy(c.begin(), c.end(), coefficients);
}

}  // namespace halvren::imglib::spline
