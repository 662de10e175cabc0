#pragma once
// The coordinates of an image view: between widget pixels and image
// coordinates through the viewport (offset and zoom) and the scale of the
// image shown (a thumbnail's is below 1), the widget rectangle an image
// covers and the part of it in view. No OpenGL and no widget: a drawer fills
// one in from its state.

#include <QPoint>
#include <QRect>
#include <QRectF>

#include "records/ViewData.h"

namespace ostrel {

struct ViewGeometry {
    // The viewport in effect (the thumbnail's is the default one).
    ViewportData viewport;
    // Units of the image shown per unit of the base image.
    double scale = 1;
    // The widget's size in device pixels.
    int width = 0;
    int height = 0;

    // Widget pixels to base-image coordinates.
    double imgX(int sx) const;
    double imgY(int sy) const;
    // Base-image coordinates to widget pixels (truncated, within int).
    int screenX(double x) const;
    int screenY(double y) const;
    // The widget's extent in image units.
    QRectF windowToImage() const;
    // The part of an image of imageWidth x imageHeight visible in the
    // widget; all zero when none is.
    QRectF visibleRange(double imageWidth, double imageHeight) const;
};

// The widget rectangle (width x height device pixels) that an image of
// imageWidth x imageHeight covers at viewport v.
QRect imageBoundary(const ViewportData& v, double imageWidth, double imageHeight, int width, int height);

// The whole pixels of an image of imageWidth x imageHeight that the visible
// range touches: from its first pixel, as many as its extent rounds up to,
// within the image.
QRect visiblePixels(const QRectF& visible, int imageWidth, int imageHeight);

// The image rectangle in view with a margin of two pixels (what the painter
// samples at any zoom), or an empty rectangle when nothing is in view or
// that is half the image or more.
QRect partInView(const QRectF& visible, int imageWidth, int imageHeight);

// Points where the segment (x1, y1)-(x2, y2) meets the circle about (cx, cy)
// of radius r: the count (0 to 2) and the points, truncated to integers.
int intersectCircleWithLine(int cx, int cy, int r, int x1, int y1, int x2, int y2, QPoint points[2]);

}  // namespace ostrel
