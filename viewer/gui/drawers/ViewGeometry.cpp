/*
 * Converts between widget pixels and image coordinates and finds which part of an image a widget
 * shows. The viewport offset is in units of the shown image, the zoom is widget pixels per such
 * unit, and the scale leads from there to the base image. Results in pixels are limited to the
 * target's integer range before truncation, so extreme zooms cannot overflow. Each function works
 * from its arguments or the struct's fields alone and changes nothing but the points array handed
 * in.
 */
#include "drawers/ViewGeometry.h"

#include <algorithm>
#include <cmath>

#include <halvren/YConversionRules.h>

#include "drawers/ToInteger.h"

namespace ostrel {

namespace view_geometry {

// A whole number of image pixels (a floor or ceiling of a coordinate inside
// the image) as a long long.
long long wholePixels(double v) { return halvren::datatypes::floatToInteger<long long>(v); }

}  // namespace view_geometry

using view_geometry::wholePixels;

double ViewGeometry::imgX(int sx) const { return (sx / viewport.zoom() + viewport.offsetX) / scale; }

double ViewGeometry::imgY(int sy) const { return (sy / viewport.zoom() + viewport.offsetY) / scale; }

// Undoes imgX up to truncation: with zoom 2, offset 10 and scale 1, x = 15 gives pixel 10, and
// imgX(10) gives 15 again. Truncation goes toward zero, so positions just left of the widget also
// give 0.
int ViewGeometry::screenX(double x) const {
    return truncToInt(viewport.zoom() * (x * scale - viewport.offsetX));
}

int ViewGeometry::screenY(double y) const {
    return truncToInt(viewport.zoom() * (y * scale - viewport.offsetY));
}

QRectF ViewGeometry::windowToImage() const {
    return QRectF(viewport.offsetX, viewport.offsetY, width / viewport.zoom(), height / viewport.zoom());
}

QRectF ViewGeometry::visibleRange(double imageWidth, double imageHeight) const {
    const double w = imageWidth, h = imageHeight;
    const double x0 = viewport.offsetX, x1 = x0 + width / viewport.zoom();
    const double y0 = viewport.offsetY, y1 = y0 + height / viewport.zoom();
    // An image that only touches the widget's edge passes this test and gives a range of zero
    // width or height, so callers must check for emptiness, not for all zeros.
    if (x0 > w || x1 < 0 || y0 > h || y1 < 0) return QRectF(0, 0, 0, 0);
    const double left = std::max(x0, 0.0), top = std::max(y0, 0.0);
    return QRectF(left, top, std::min(x1, w) - left, std::min(y1, h) - top);
}

// With offset -10, zoom 2, an image 30 wide and a widget 100 wide, left is 20, covered is 60 and
// right is 79.
QRect imageBoundary(const ViewportData& v, double imageWidth, double imageHeight, int width, int height) {
    const double zoom = v.zoom();
    const double w = imageWidth, h = imageHeight;
    int left, covered, top, coveredHeight;
    if (v.offsetX >= 0) {
        left = 0;
        covered = std::max(truncToInt((w - v.offsetX) * zoom), 0);
    } else {
        left = truncToInt(-v.offsetX * zoom);
        covered = truncToInt(w * zoom);
    }
    if (v.offsetY >= 0) {
        top = 0;
        coveredHeight = std::max(truncToInt((h - v.offsetY) * zoom), 0);
    } else {
        top = truncToInt(-v.offsetY * zoom);
        coveredHeight = truncToInt(h * zoom);
    }
    // Both terms can be at int's upper limit, so they are added as long long. The -1 is there
    // because QRect's right and bottom are the last pixels inside.
    const int right =
        static_cast<int>(std::min<long long>(static_cast<long long>(left) + covered, width) - 1);
    const int bottom =
        static_cast<int>(std::min<long long>(static_cast<long long>(top) + coveredHeight, height) - 1);
    QRect r;
    r.setCoords(left, top, right, bottom);
    return r;
}

QRect visiblePixels(const QRectF& r, int imageWidth, int imageHeight) {
    const long long W = imageWidth, H = imageHeight;
    const long long left = std::clamp<long long>(wholePixels(std::floor(r.x())), 0, W);
    const long long top = std::clamp<long long>(wholePixels(std::floor(r.y())), 0, H);
    // The upper bound W - left keeps left + width within the image, and is 0 when the range starts
    // at its end.
    const long long width = std::clamp<long long>(wholePixels(std::ceil(r.width())), 0, W - left);
    const long long height = std::clamp<long long>(wholePixels(std::ceil(r.height())), 0, H - top);
    return QRect(int(left), int(top), int(width), int(height));
}

QRect partInView(const QRectF& r, int imageWidth, int imageHeight) {
    // Written as a negation so that a NaN extent also gives the empty rectangle.
    if (!(r.width() > 0 && r.height() > 0)) return QRect();
    const long long W = imageWidth, H = imageHeight;
    const long long left = std::clamp<long long>(wholePixels(std::floor(r.x())) - 2, 0, W);
    const long long top = std::clamp<long long>(wholePixels(std::floor(r.y())) - 2, 0, H);
    const long long right = std::clamp<long long>(wholePixels(std::ceil(r.x() + r.width())) + 2, left, W);
    const long long bottom = std::clamp<long long>(wholePixels(std::ceil(r.y() + r.height())) + 2, top, H);
    if ((right - left) * (bottom - top) * 2 >= W * H) return QRect();
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

// Puts P1 + t (P2 - P1) into the circle's equation and solves for t, keeping solutions within 0 to
// 1. For radius 5 about (0, 0) and the segment (-10, 3)-(10, 3), q is 400, b is -200 and k is
// 6400, so t is 0.3 and 0.7 and the points are (-4, 3) and (4, 3). A tangent (k = 0) gives its
// point twice; a segment of no length gives none.
int intersectCircleWithLine(int cx, int cy, int r, int x1, int y1, int x2, int y2, QPoint points[2]) {
    const double dx = double(x2) - x1, dy = double(y2) - y1;
    const double q = dx * dx + dy * dy;
    if (q == 0) return 0;
    const double b = dx * (double(x1) - cx) + dy * (double(y1) - cy);
    const double cross = dx * (double(y1) - cy) - dy * (double(x1) - cx);
    const double k = q * double(r) * r - cross * cross;
    if (k < 0) return 0;
    const double t[2] = {(-b - std::sqrt(k)) / q, (-b + std::sqrt(k)) / q};
    int count = 0;
    for (double ti : t)
        if (ti >= 0 && ti <= 1)
            // (1 - t) P1 + t P2, formed as P1 + t (P2 - P1): exact along an
            // axis-parallel edge.
            points[count++] = QPoint(truncToInt(x1 + ti * dx), truncToInt(y1 + ti * dy));
    return count;
}

}  // namespace ostrel
