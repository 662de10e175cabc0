#pragma once
// Pixel and circle geometry of the radial profile. Pixel (x, y) is the unit
// square [x, x+1] x [y, y+1]; the centre (cx, cy) is given in the same
// coordinates, radii are whole numbers of pixels. Inside one pixel the arc of
// a circle is replaced by the chord between the two points where the circle
// crosses the pixel's border.
//
// The distances from the centre to a pixel's corners are separable: every
// corner combines one of the two column lines with one of the two row lines.
// With xn <= xf the distances of the column lines and yn <= yf those of the
// row lines, the nearest corner is (xn, yn), the farthest (xf, yf), and the
// two others (xn, yf), which shares the nearest corner's column line, and
// (xf, yn), which shares its row line. This takes the place of sorting the
// four corners by distance: no result depends on the order of corners at
// equal distance.

#include <climits>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The per-pixel steps belong inlined in the scan loop.
#if defined(__GNUC__)
#define OSTREL_ROI_INLINE inline __attribute__((always_inline))
#else
#define OSTREL_ROI_INLINE inline
#endif

namespace ostrel::roi {

// Distances from a centre coordinate to the two grid lines of a pixel along
// one axis (its lines p and p + 1), the nearer first, with their squares.
struct PixelSide {
    double near;
    double far;
    double near2;
    double far2;
};

OSTREL_ROI_INLINE PixelSide pixelSide(std::int64_t p, double c) noexcept {
    const double a = std::fabs(double(p) - c);
    const double b = std::fabs(double(p) + 1.0 - c);
    PixelSide s;
    s.near = a <= b ? a : b;
    s.far = a <= b ? b : a;
    s.near2 = s.near * s.near;
    s.far2 = s.far * s.far;
    return s;
}

// The squared corner distances of one pixel.
struct PixelCorners {
    const PixelSide& x;
    const PixelSide& y;
    double nearest;   // (xn, yn)
    double sameCol;   // (xn, yf)
    double sameRow;   // (xf, yn)
    double farthest;  // (xf, yf)

    PixelCorners(const PixelSide& sx, const PixelSide& sy) noexcept
        : x(sx),
          y(sy),
          nearest(sx.near2 + sy.near2),
          sameCol(sx.near2 + sy.far2),
          sameRow(sx.far2 + sy.near2),
          farthest(sx.far2 + sy.far2) {}
};

// The square root of a difference that is not negative in exact arithmetic:
// rounding may leave it a little below 0 for a corner on the circle.
OSTREL_ROI_INLINE double rootOf(double v) noexcept { return std::sqrt(v > 0.0 ? v : 0.0); }

// The part of the pixel inside the circle of squared radius r2 (chord
// approximation), 0 to 1. A corner on the circle counts as inside; a distance
// that is not a number counts as outside.
OSTREL_ROI_INLINE double coverage(const PixelCorners& c, double r2) noexcept {
    if (!(c.nearest <= r2)) return 0.0;
    if (c.farthest <= r2) return 1.0;
    const bool col = c.sameCol <= r2;
    const bool row = c.sameRow <= r2;
    if (col && row)  // three corners inside: the pixel less the triangle at the farthest one
        return 1.0 - (c.y.far - rootOf(r2 - c.x.far2)) * (c.x.far - rootOf(r2 - c.y.far2)) * 0.5;
    if (col)  // trapezoid between the nearest column line and the chord
        return (rootOf(r2 - c.y.near2) + rootOf(r2 - c.y.far2) - c.x.near - c.x.near) * 0.5;
    if (row)  // trapezoid between the nearest row line and the chord
        return (rootOf(r2 - c.x.near2) + rootOf(r2 - c.x.far2) - c.y.near - c.y.near) * 0.5;
    // one corner inside: the triangle at the nearest corner
    return (rootOf(r2 - c.y.near2) - c.x.near) * (rootOf(r2 - c.x.near2) - c.y.near) * 0.5;
}

// Length of the chord that the circle of squared radius r2 cuts from the
// pixel; 0 when the circle only touches a corner or misses the pixel.
OSTREL_ROI_INLINE double section(const PixelCorners& c, double r2) noexcept {
    if (!(c.nearest <= r2) || c.farthest <= r2) return 0.0;
    const bool col = c.sameCol <= r2;
    const bool row = c.sameRow <= r2;
    if (col && row) {
        const double a = c.x.far - rootOf(r2 - c.y.far2);
        const double b = c.y.far - rootOf(r2 - c.x.far2);
        return std::sqrt(a * a + b * b);
    }
    if (col) {  // crossings on the two row lines, one pixel apart
        const double d = (rootOf(r2 - c.y.near2) - c.x.near) - (rootOf(r2 - c.y.far2) - c.x.near);
        return std::sqrt(d * d + 1.0);
    }
    if (row) {  // crossings on the two column lines
        const double d = (rootOf(r2 - c.x.near2) - c.y.near) - (rootOf(r2 - c.x.far2) - c.y.near);
        return std::sqrt(d * d + 1.0);
    }
    const double a = rootOf(r2 - c.x.near2) - c.y.near;
    const double b = rootOf(r2 - c.y.near2) - c.x.near;
    return std::sqrt(a * a + b * b);
}

// The whole radii whose circles meet the pixel (at most two, as its corner
// distances span at most sqrt 2) with their sections; a radius of -1 is none.
struct PixelSections {
    std::int64_t r0 = -1;
    double s0 = -1.0;
    std::int64_t r1 = -1;
    double s1 = -1.0;
};

inline PixelSections sections(const PixelCorners& c) noexcept {
    PixelSections out;
    const double t = std::ceil(std::sqrt(c.nearest));
    // Not a number, or beyond any radius of an int.
    if (!(t <= double(INT_MAX))) return out;
    if (t * t > c.farthest) return out;
    out.r0 = std::int64_t(t);
    out.s0 = out.r0 == 0 ? 0.0 : section(c, t * t);
    const double u = t + 1.0;
    if (u <= double(INT_MAX) && u * u <= c.farthest) {
        out.r1 = std::int64_t(u);
        out.s1 = section(c, u * u);
    }
    return out;
}

// Square roots of two values clamped at 0, as rootOf.
OSTREL_ROI_INLINE void rootsOf(double& a, double& b) noexcept {
#if defined(__SSE2__)
    const __m128d v = _mm_max_pd(_mm_set_pd(b, a), _mm_setzero_pd());  // NaN gives 0 as in rootOf
    const __m128d r = _mm_sqrt_pd(v);
    a = _mm_cvtsd_f64(r);
    b = _mm_cvtsd_f64(_mm_unpackhi_pd(r, r));
#else
    a = rootOf(a);
    b = rootOf(b);
#endif
}

// The two legs of the chord for squared radius r2 from the four grid-line
// terms P = sqrt(r2 - xn^2), Pf = sqrt(r2 - xf^2), Q = sqrt(r2 - yn^2) and
// Qf = sqrt(r2 - yf^2) (each clamped as rootOf); the section is
// sqrt(a^2 + b^2) when the circle crosses the pixel. The arithmetic of
// section(), chosen without branching on the corner count.
OSTREL_ROI_INLINE void chordLegs(const PixelCorners& c, double r2, double p, double pf, double q, double qf,
                                 double& a, double& b) noexcept {
    const bool col = c.sameCol <= r2;
    const bool row = c.sameRow <= r2;
    const double a1 = p - c.y.near, b1 = q - c.x.near;   // one corner inside
    const double dc = (q - c.x.near) - (qf - c.x.near);  // two, one column line
    const double dr = (p - c.y.near) - (pf - c.y.near);  // two, one row line
    const double a3 = c.x.far - qf, b3 = c.y.far - pf;   // three
    a = col ? (row ? a3 : dc) : (row ? dr : a1);
    b = col ? (row ? b3 : 1.0) : (row ? 1.0 : b1);
}

// The covered part of pixel (x, y) of the circle of radius r around (cx, cy).
inline double coveredArea(int x, int y, int r, double cx, double cy) noexcept {
    const PixelSide sx = pixelSide(x, cx);
    const PixelSide sy = pixelSide(y, cy);
    return coverage(PixelCorners(sx, sy), double(r) * double(r));
}

// The whole radii r0 < r1 whose circles cross pixel (x, y) and their
// sections s0, s1. r0 and r1 are always written (-1: none); s0 only when r0 is
// 0 or more (0 for a centre on the pixel's corner), s1 only when r1 is 1 or
// more.
inline void circleSection(int x, int y, double cx, double cy, int& r0, double& s0, int& r1,
                          double& s1) noexcept {
    const PixelSide sx = pixelSide(x, cx);
    const PixelSide sy = pixelSide(y, cy);
    const PixelSections s = sections(PixelCorners(sx, sy));
    r0 = int(s.r0);
    r1 = int(s.r1);
    if (s.r0 >= 0) s0 = s.s0;
    if (s.r1 >= 1) s1 = s.s1;
}

}  // namespace ostrel::roi
