#include <yimage/YScale.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvren::imglib {

namespace {

constexpr double eps = 1e-12;

int toInt(double v) {
    if (std::isnan(v)) return 0;
    if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

// Decade of the approximate interval a > 0: a = b x 10^nal with 1 <= b <= 10.
void decade(double a, double& nal, double& b) {
    nal = std::trunc(std::log10(a));
    if (a < 1) nal -= 1;
    b = a / std::pow(10.0, nal);
}

// The grid of step d that covers [lo, hi]: intervals m1 .. m2 (kept as doubles,
// so that no range of values converts outside an integer type).
void grid(double lo, double hi, double d, double& m1, double& m2) {
    const double f = lo / d;
    m1 = std::floor(f);
    if (std::fabs(m1 + 1 - f) < eps) m1 += 1;
    const double g = hi / d + 1;
    m2 = std::floor(g);
    if (std::fabs(g - m2) < eps) m2 -= 1;
}

void widen(double xmin, double xmax, double& xminp, double& xmaxp) {
    if (xmin <= xminp) xminp = xmin;
    if (xmax > xmaxp) xmaxp = xmax;
}

// Inputs outside the contract are brought into it: n at least 1, the ends in
// order and apart. Returns false when no scale can be made (a non-finite end).
bool usable(double& xmin, double& xmax, int& n) {
    if (!std::isfinite(xmin) || !std::isfinite(xmax)) return false;
    if (n < 1) n = 1;
    if (xmax < xmin) std::swap(xmin, xmax);
    if (!(xmax - xmin > 0) || !std::isfinite(xmax - xmin)) {
        const double half = xmin != 0 ? std::fabs(xmin) * 0.5 : 0.5;
        xmin -= half;
        xmax += half;
        if (!(xmax > xmin) || !std::isfinite(xmax - xmin)) return false;
    }
    return true;
}

}  // namespace

int round(double x) { return toInt(x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5)); }

void scale_463_1(double xmin, double xmax, int n, double& xminp, double& xmaxp, double& dist) {
    const double origMin = xmin, origMax = xmax;
    if (!usable(xmin, xmax, n)) {
        xminp = origMin;
        xmaxp = origMax;
        dist = 1;
        return;
    }
    static const double thresholds[3] = {1.414214, 3.162278, 7.071068};
    static const double steps[4] = {1, 2, 5, 10};
    double nal, b;
    decade((xmax - xmin) / n, nal, b);
    int i = 0;
    while (i < 3 && !(b < thresholds[i])) ++i;
    dist = steps[i] * std::pow(10.0, nal);
    double m1, m2;
    grid(xmin, xmax, dist, m1, m2);
    xminp = m1 * dist;
    xmaxp = m2 * dist;
    widen(xmin, xmax, xminp, xmaxp);
}

void scale_463_2(double xmin, double xmax, int n, double& xminp, double& xmaxp, double& dist) {
    const double origMin = xmin, origMax = xmax;
    if (!usable(xmin, xmax, n)) {
        xminp = origMin;
        xmaxp = origMax;
        dist = 1;
        return;
    }
    static const double steps[5] = {1, 2, 5, 10, 20};
    double nal, b;
    decade((xmax - xmin) / n, nal, b);
    int i = 0;
    while (i < 3 && !(b < steps[i] + eps)) ++i;
    double m1, m2;
    for (;;) {
        dist = steps[i] * std::pow(10.0, nal);
        grid(xmin, xmax, dist, m1, m2);
        // The last step is at least twice the interval; for n = 1 it may
        // still need two intervals, and the scale is then taken as it is.
        if (m2 - m1 <= n || i == 4) break;
        ++i;
    }
    const double nx = std::trunc((n - (m2 - m1)) / 2);
    xminp = m1 * dist - nx * dist;
    xmaxp = xminp + n * dist;
    widen(xmin, xmax, xminp, xmaxp);
}

void scale_463_3(double xmin, double xmax, int n, double& xminp, double& xmaxp, double& dist) {
    const double origMin = xmin, origMax = xmax;
    if (!(xmin > 0) || !(xmax > 0)) {
        xminp = origMin;
        xmaxp = origMax;
        dist = 10;
        return;
    }
    double lmin = std::log10(xmin), lmax = std::log10(xmax);
    if (!usable(lmin, lmax, n)) {
        xminp = origMin;
        xmaxp = origMax;
        dist = 10;
        return;
    }
    static const double divisors[11] = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0.5};
    double nal, b;
    decade((lmax - lmin) / n, nal, b);
    int i = 0;
    while (i < 9 && !(b < 10 / divisors[i] + eps)) ++i;
    double distl, m1, m2;
    for (;;) {
        distl = std::pow(10.0, nal + 1) / divisors[i];
        grid(lmin, lmax, distl, m1, m2);
        if (m2 - m1 <= n || i == 10) break;
        ++i;
    }
    const double nx = std::trunc((n - (m2 - m1)) / 2);
    const double e1 = m1 * distl - nx * distl;
    const double e2 = e1 + n * distl;
    dist = std::pow(10.0, distl);
    xminp = std::pow(10.0, e1);
    xmaxp = std::pow(10.0, e2);
    widen(std::min(origMin, origMax), std::max(origMin, origMax), xminp, xmaxp);
}

}  // namespace halvren::imglib
