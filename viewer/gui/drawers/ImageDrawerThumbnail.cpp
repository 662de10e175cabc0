/*
 * Draws the whole image small and shades on it the part the main drawer shows. Contrast defaults
 * and viewport rules are forwarded to the main drawer, so both views follow the same ones. Image
 * coordinates become thumbnail pixels through one scale factor, and the wheel hands a changed
 * viewport to the service instead of touching the main drawer.
 */
#include "drawers/ImageDrawerThumbnail.h"

#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace ostrel {

using halvren::imglib::YImage;

ImageDrawerThumbnail::ImageDrawerThumbnail(ImageDrawerMain* main, QWidget* parent)
    : ImageDrawer(main->service(), main->glslEnabled(), parent), _mainDrawer(main) {
    setSizePolicy(QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
}

QSize ImageDrawerThumbnail::sizeHint() const {
    if (_service->imageLoaded()) return QSize(_service->thumbnail().width(), _service->thumbnail().height());
    return QSize(200, 100);
}

const YImage& ImageDrawerThumbnail::baseImage() const { return _service->thumbnail(); }

ContrastData ImageDrawerThumbnail::defaultContrast() const { return _mainDrawer->defaultContrast(); }

ViewportData ImageDrawerThumbnail::correctViewport(const ViewportData& requested,
                                                   const ViewportData& current) const {
    return _mainDrawer->correctViewport(requested, current);
}

ViewportData ImageDrawerThumbnail::defaultViewport() const { return _mainDrawer->defaultViewport(); }

double ImageDrawerThumbnail::imageScaleFactor() const {
    // Never 0: a scale of 0 would turn every transform into a division by
    // zero; thumbnails are at least 1 x 1 (Thumbnail.h).
    const int thumbnailWidth = std::max(_service->thumbnail().width(), 1);
    // Both axes use this ratio of widths: a thumbnail 200 wide for an image 4000 wide gives 0.05.
    // With an image width of 0 the divisor is left out.
    const int imageWidth = _service->image().width();
    return imageWidth > 0 ? double(thumbnailWidth) / imageWidth : double(thumbnailWidth);
}

void ImageDrawerThumbnail::newImageSlot() {
    ImageDrawer::newImageSlot();
    // The size policy is fixed, so the layout must be told to ask for sizeHint() again when the
    // thumbnail's size changes.
    updateGeometry();
}

QRectF ImageDrawerThumbnail::visibleFrame() const {
    const QRectF r = _mainDrawer->visibleRange();
    const double s = imageScaleFactor();
    return QRectF(QPointF(s * r.x(), s * r.y()), QPointF(s * (r.x() + r.width()), s * (r.y() + r.height())));
}

void ImageDrawerThumbnail::paint(QPainter* painter) {
    if (!_service->imageLoaded()) return;
    const QRectF frame = visibleFrame();
    painter->fillRect(frame, QColor(0, 0, 0, 150));
    // A frame under 5 pixels either way is hard to see, so a cross marks its centre; the wide
    // white lines under thin black ones stand out on dark and light pixels.
    if (frame.width() < 5 || frame.height() < 5) {
        const QPointF c = frame.center();
        const QLineF lines[2] = {QLineF(c.x() - 6, c.y(), c.x() + 6, c.y()),
                                 QLineF(c.x(), c.y() - 6, c.x(), c.y() + 6)};
        QPen pen = painter->pen();
        pen.setColor(Qt::white);
        pen.setWidth(3);
        painter->setPen(pen);
        painter->drawLines(lines, 2);
        pen.setColor(Qt::black);
        pen.setWidth(1);
        painter->setPen(pen);
        painter->drawLines(lines, 2);
    }
}

void ImageDrawerThumbnail::virtualWheelEvent(QWheelEvent* event) {
    if (!_service->imageLoaded()) return;
    ViewportData v = _viewportData;
    v.setZoomPower(v.zoomPower + (event->angleDelta().y() > 0 ? 1 : -1));
    const double W = _mainDrawer->width() * _mainDrawer->devicePixelRatioF();
    const double H = _mainDrawer->height() * _mainDrawer->devicePixelRatioF();
    // Puts the image point under the cursor at the middle of the main view, using the new zoom: W
    // = 1000, zoom 2 and imgX() = 800 give 800 - 250 = 550.
    v.offsetX = imgX() - (W * 0.5) / v.zoom();
    v.offsetY = imgY() - (H * 0.5) / v.zoom();
    v.defined = true;
    _service->setViewportData(v);
}

}  // namespace ostrel
