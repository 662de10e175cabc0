/*
 * Draws the overlays of the main image view and turns wheel and mouse input into changes of the
 * viewport and of the statistics region. The service holds the shared state: a mouse handler takes
 * a copy of its record, changes that and hands it back, and the service's signals lead to the
 * slots here, which keep the view's own copies and ask for a repaint. Hovering without a button
 * decides what the next drag will do, so the modes and the zone found there stay in force while a
 * button is held. A paint then draws from the stored copies, with every position passed through
 * the base class's image-to-screen transforms.
 */
#include "drawers/ImageDrawerMain.h"

#include <QCursor>
#include <QEnterEvent>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include <yimage/YDrawingEllipse.h>
#include <yimage/YDrawingLine.h>
#include <yimage/YDrawingPixel.h>
#include <yimage/YDrawingPrimitive.h>
#include <yimage/YDrawingString.h>

#include "drawers/ToInteger.h"
#include "input/HeldKeys.h"
#include "statistics/ImageStatistics.h"
#include "style/GlobalStyle.h"

namespace ostrel {

using halvren::imglib::YDrawingEllipse;
using halvren::imglib::YDrawingLine;
using halvren::imglib::YDrawingPixel;
using halvren::imglib::YDrawingPrimitive;
using halvren::imglib::YDrawingString;
using halvren::imglib::YImage;

namespace {

// The dark half of a two-pass outline: a shape is stroked with this pen first and with dashPen
// over it, so black shows in the gaps of the white dashes and the line stands out on bright and
// dark image parts alike.
QPen outlinePen() {
    return QPen(QBrush(QColor(0, 0, 0, 255), Qt::SolidPattern), 2.0, Qt::SolidLine, Qt::SquareCap,
                Qt::BevelJoin);
}

QPen dashPen() {
    QPen pen(QBrush(Qt::white, Qt::SolidPattern), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setStyle(Qt::CustomDashLine);
    // Qt counts dash lengths in pen widths, so 10 at width 2 means a pattern of 20 units drawn and
    // 20 left open.
    pen.setDashPattern({10, 10});
    return pen;
}

}  // namespace

// The cursor record starts at -1, -1, a point outside any image, until the service sends the first
// real one.
ImageDrawerMain::ImageDrawerMain(OstrelService* service, bool glsl, QWidget* parent)
    : ImageDrawer(service, glsl, parent), _cursorInfo(service, -1.0, -1.0) {
    // A click in the image gives the view the keyboard focus, which makes
    // its sub-window the active one (also when it was not) and sends the
    // keys there.
    setFocusPolicy(Qt::ClickFocus);
    // The mode is fetched once here because the signal connected below only tells of later
    // changes.
    setPlottingMode(service->plottingMode());
    connect(service, &OstrelService::newStatisticsSignal, this, &ImageDrawerMain::_setStatisticsSlot);
    connect(service, &OstrelService::newPeakSignal, this, &ImageDrawerMain::_setPeakData);
    connect(service, &OstrelService::plottingModeSignal, this, &ImageDrawer::setPlottingMode);
    connect(service, &OstrelService::paintListSignal, this, &ImageDrawerMain::updatePaintListSlot);
    // Cursor positions make a round trip: the view reports them to the service, and the text for
    // the box beside the cursor comes back through cursorInfoSignal.
    connect(this, &ImageDrawer::newCursorCoordinates, service, &OstrelService::setCursorCoordinates);
    connect(service, &OstrelService::cursorInfoSignal, this, &ImageDrawerMain::_setCursorInfo);
    _setCursorPicture(":icons/crosscursor.xpm");
}

// The hot spot of -1, -1 makes Qt use the middle of the picture, so the centre of the cross is the
// point that counts.
void ImageDrawerMain::_setCursorPicture(const char* resource) {
    // The cursor pictures are the program's resources; without them a
    // cross stands in.
    if (QFile::exists(QString::fromLatin1(resource)))
        setCursor(QCursor(QPixmap(QString::fromLatin1(resource)), -1, -1));
    else
        setCursor(Qt::CrossCursor);
}

const YImage& ImageDrawerMain::baseImage() const { return _service->image(); }

// Without statistics both levels are 0. The colour table in use is carried over, so new levels do
// not change the user's colours; the service's default table steps in only when none is set.
ContrastData ImageDrawerMain::defaultContrast() const {
    double foreground = 0, background = 0;
    if (const auto statistics = _service->statistics()) {
        foreground = std::trunc(statistics->foreground);
        background = std::trunc(statistics->background);
    }
    const auto* table = _service->contrastData().colorTable;
    if (!table) table = _service->defaultColorTable();
    return ContrastData(foreground, background, table, false);
}

// Keeps a pan from pushing the image further off. For each axis the squared gaps between image and
// widget edges are summed, and a request with a larger sum than the present one keeps the old
// offset: gaps of 20 and 20 give 800, gaps of 30 and 10 give 1000, so that move is refused while
// the way back passes. The axes are judged apart, so a drag blocked in x can still move in y.
ViewportData ImageDrawerMain::correctViewport(const ViewportData& requested,
                                              const ViewportData& current) const {
    // Gaps at two different zooms cannot be compared, so a zoom change passes as requested.
    if (requested.zoomPower != current.zoomPower) return requested;
    ViewportData result = requested;
    const QRect r = imageBoundary(requested), c = imageBoundary(current);
    const double W = widgetWidth(), H = widgetHeight();
    const double Lr = r.left(), Rr = W - r.right(), Lc = c.left(), Rc = W - c.right();
    if (Lr * Lr + Rr * Rr > Lc * Lc + Rc * Rc) result.offsetX = current.offsetX;
    const double Tr = r.top(), Br = H - r.bottom(), Tc = c.top(), Bc = H - c.bottom();
    if (Tr * Tr + Br * Br > Tc * Tc + Bc * Bc) result.offsetY = current.offsetY;
    return result;
}

// Half the difference of the sizes puts the image's middle on the widget's middle at one screen
// pixel per image pixel. An image of 1000 in a widget of 600 starts at offset 200; one of 400 gets
// -100, which leaves an equal margin on both sides.
ViewportData ImageDrawerMain::defaultViewport() const {
    const int w = _service->image().width(), h = _service->image().height();
    return ViewportData((w - widgetWidth()) / 2, (h - widgetHeight()) / 2, 0, 0, 0);
}

void ImageDrawerMain::newImageSlot() {
    // The region is renewed before the base class takes the image, so a paint from then on shows
    // the region that belongs to it. The comparison has to come before the assignment, which makes
    // both sides equal.
    const bool changed = _service->statisticsData() != _statisticsData;
    if (changed) _statisticsData = _service->statisticsData();
    ImageDrawer::newImageSlot();
    if (changed) repaintSoon();
}

// Region changes made with the mouse come back to the view here, as the handlers alter only a copy
// of the service's record. Equal data is dropped, which saves a repaint.
void ImageDrawerMain::_setStatisticsSlot(const StatisticsData& data) {
    if (data != _statisticsData) {
        _statisticsData = data;
        repaintSoon();
    }
}

// With a count of 0 the peak list is not fetched and old entries may stay in _imagePeaks;
// _paintPeaks shows none of them because it checks both of its loops against the count.
void ImageDrawerMain::_setPeakData(const PeakData& data) {
    _peakData = data;
    // While the search of a new image runs the old peaks are not drawn on
    // it; the peak record comes again once the search has ended.
    if (data.peaks != 0 && !_service->readyImagePeaks(_imagePeaks)) _imagePeaks.clear();
    repaintSoon();
}

// Only stores the record; the box shows it with the next paint.
void ImageDrawerMain::_setCursorInfo(const CursorInfo& info) { _cursorInfo = info; }

void ImageDrawerMain::updatePaintListSlot() {
    _paintList = _service->paintList();
    repaintSoon();
}

// --- Zoom -----------------------------------------------------------------------

void ImageDrawerMain::virtualWheelEvent(QWheelEvent* event) {
    if (!_service->imageLoaded()) return;
    ViewportData v = _viewportData;
    v.setZoomPower(v.zoomPower + (event->angleDelta().y() > 0 ? 1 : -1));
    // When setZoomPower leaves the power as it was, nothing is sent and the view stays where it
    // is.
    if (v.zoomPower == _viewportData.zoomPower) return;
    const QPointF p = event->position();
    // Solves for the offset that keeps the image point under the cursor in place: with image x 150
    // at widget x 50, a new zoom of 2 needs the offset 150 - 25 = 125. imgX() still answers by the
    // old viewport here, since v is a copy the service has not yet received.
    v.offsetX = imgX() - p.x() / v.zoom();
    v.offsetY = imgY() - p.y() / v.zoom();
    v.defined = true;
    _service->setViewportData(v);
}

// Only the sign of steps counts: zoom(3) goes up one power, just as zoom(1) does. The fixed point
// is the middle of the widget, where the wheel takes the cursor.
void ImageDrawerMain::zoom(int steps) {
    if (!_service->imageLoaded()) return;
    ViewportData v = _viewportData;
    v.setZoomPower(v.zoomPower + (steps > 0 ? 1 : -1));
    const int cx = widgetWidth() / 2, cy = widgetHeight() / 2;
    v.offsetX = imgX(cx) - cx / v.zoom();
    v.offsetY = imgY(cy) - cy / v.zoom();
    v.defined = true;
    _service->setViewportData(v);
}

// --- Mouse ----------------------------------------------------------------------------

void ImageDrawerMain::virtualMousePressEvent(QMouseEvent* event) {
    // What an earlier drag left below one image pixel must not leak into the next one.
    _dragRestX = _dragRestY = _dragRestR = 0;
    _lastMouseX = event->position().toPoint().x();
    _lastMouseY = event->position().toPoint().y();
    // A new region starts only with the right button, with a region kind selected and off the
    // existing region. If the last hover set the rotate or edit mode, the press leaves the record
    // alone and the moves that follow turn or drag the region already there.
    if (!(event->buttons() & Qt::RightButton) || _statisticsData.selection == StatisticsData::None ||
        _rotateMode || _editMode)
        return;
    _setCursorPicture(":icons/crosscursor.xpm");
    StatisticsData s = _service->statisticsData();
    s.defined = true;
    s.regionDrawn = true;
    const int ix = truncToInt(imgX()), iy = truncToInt(imgY());
    if (s.selection == StatisticsData::CentredCircle) {
        // With Control the cursor sets a new centre and the ring grows from radius 0. Without it
        // the ring lies around the beam centre and starts with both radii at the cursor's
        // distance.
        if (keyHeld(Qt::Key_Control)) {
            s.powderX = imgX();
            s.powderY = imgY();
            _anchorRadius = 0;
            s.innerRadius = s.outerRadius = 0;
        } else {
            const int r = _service->computePowderRadius(ix, iy);
            // _anchorRadius is the radius the cursor is compared with while dragging, to tell
            // whether the inner or the outer rim should follow it.
            _anchorRadius = r;
            s.innerRadius = s.outerRadius = r;
            _service->beamCentre(s.powderX, s.powderY);
        }
    } else {
        // Line, box and circle all start from the same whole pixel, as the one record carries the
        // fields of every region kind.
        s.beginX = s.endX = s.circleX = ix;
        s.beginY = s.endY = s.circleY = iy;
        s.radius = 0;
    }
    _service->setStatisticsData(s);
}

void ImageDrawerMain::virtualMouseMoveEvent(QMouseEvent* event) {
    const Qt::MouseButtons b = event->buttons();
    const int ex = event->position().toPoint().x(), ey = event->position().toPoint().y();
    // Hovering is evaluated only without a button, so a drag keeps its mode even when the cursor
    // leaves the zone it began on.
    if (b == Qt::NoButton) _hover();
    // In the surface plot the middle button turns the view by 0.5 for each pixel: 20 pixels down
    // add 10 to the elevation. moveImage() is off over a region, so one drag does not both turn
    // the surface and edit the region.
    if (moveImage() && (b & Qt::MiddleButton) && plottingMode() == PLOT_SURFACE) {
        ViewportData v = _service->viewportData();
        v.elevation += 0.5f * float(ey - _lastMouseY);
        v.azimuth += 0.5f * float(ex - _lastMouseX);
        _service->setViewportData(v);
    }
    if ((b & Qt::RightButton) && _statisticsData.selection != StatisticsData::None && !_rotateMode &&
        !_editMode) {
        _drawRegionToCursor();
    } else if (b != Qt::NoButton) {
        // Turning goes before editing. The ring's centre has a path of its own because it takes
        // the cursor's exact fractional position, while _dragZone moves in whole image pixels.
        if (_rotateMode)
            _turnRegion();
        else if (_editMode && _statisticsData.selection == StatisticsData::CentredCircle &&
                 _selectionZone == ZoneCentre)
            _moveCentreToCursor();
        else if (_editMode)
            _dragZone(ex, ey);
    }
    // Stored last, because _dragZone measures its step from the previous position.
    _lastMouseX = cursorX();
    _lastMouseY = cursorY();
}

// Without a button: the mode and the cursor picture of what lies under the
// cursor (the image to pan, the region's diameter to turn, or a zone of the
// region to drag).
void ImageDrawerMain::_hover() {
    const ViewGeometry view = viewGeometry();
    bool onRegion = false;
    if (_statisticsData.regionDrawn) {
        // The zone found last time is passed in along with the cursor, and the new answer is kept
        // for the drag that may follow.
        const RegionHit hit = hitRegion(_statisticsData, cursorX(), cursorY(), view, _selectionZone);
        _selectionZone = hit.zone;
        onRegion = hit.onRegion;
    }
    // Off the region a drag pans the image again, and both region modes are cleared so the right
    // button can start a new region.
    if (!onRegion) {
        _rotateMode = _editMode = false;
        setMoveImage(true);
        _setCursorPicture(":icons/crosscursor.xpm");
        return;
    }
    setMoveImage(false);
    // Checked before the edit mode is set, so near the circle's diameter a drag turns it instead
    // of moving the circle.
    if (nextToCircleDiameter(_statisticsData, cursorX(), cursorY(), view)) {
        _rotateMode = true;
        _editMode = false;
        _setCursorPicture(":icons/rotarrow.xpm");
        return;
    }
    _rotateMode = false;
    _editMode = true;
    switch (_selectionZone) {
        case ZoneInside:
        case ZoneCentre:
            setCursor(Qt::OpenHandCursor);
            break;
        case ZoneBeginX:
        case ZoneEndX:
            _setCursorPicture(":icons/leftRightCursor.png");
            break;
        case ZoneBeginY:
        case ZoneEndY:
            _setCursorPicture(":icons/upDownCursor.png");
            break;
        default:
            _setCursorPicture(":icons/crossArrowCursor.png");
            break;
    }
}

// The right button held: the region being drawn reaches to the cursor.
void ImageDrawerMain::_drawRegionToCursor() {
    // Updates the fields of all region kinds at once, whichever is selected: the end point for
    // line and box, radius and angle for the circle, and the two radii for the ring.
    StatisticsData s = _service->statisticsData();
    s.defined = true;
    const int ix = truncToInt(imgX()), iy = truncToInt(imgY());
    s.endX = ix;
    s.endY = iy;
    // The distance in whole pixels: from centre (10, 10) to (13, 14) it is the root of 9 + 16, so
    // 5. The products are taken as double because they could overflow an int.
    s.radius = truncToInt(
        std::sqrt(double(ix - s.circleX) * (ix - s.circleX) + double(iy - s.circleY) * (iy - s.circleY)));
    // The half pixel aims at the middle of the centre pixel. Screen y grows downwards, so a
    // positive angle turns clockwise.
    s.circleTheta = std::atan2(double(cursorY() - screenY(s.circleY + 0.5)),
                               double(cursorX() - screenX(s.circleX + 0.5)));
    const int r = _service->computePowderRadius(ix, iy);
    // A negative radius leaves the ring as it is. Otherwise the rim on the cursor's side of the
    // anchor moves and the opposite one becomes the new anchor. After a press at 50, moving to 60
    // gives a ring of 50 to 60 with anchor 50; a jump to 45 is below that, so the inner rim
    // becomes 45, the anchor 60, and the ring 45 to 60.
    if (r >= 0) {
        if (r >= _anchorRadius) {
            _anchorRadius = s.innerRadius;
            s.outerRadius = r;
        } else {
            _anchorRadius = s.outerRadius;
            s.innerRadius = r;
        }
    }
    _service->setStatisticsData(s);
}

// The circle's diameter turned towards the cursor.
void ImageDrawerMain::_turnRegion() {
    StatisticsData s = _service->statisticsData();
    s.circleTheta = std::atan2(double(cursorY() - screenY(s.circleY + 0.5)),
                               double(cursorX() - screenX(s.circleX + 0.5)));
    _service->setStatisticsData(s);
}

// The centred circle's centre to the cursor, unless that is within 5 screen
// pixels of the widget's edge.
void ImageDrawerMain::_moveCentreToCursor() {
    StatisticsData s = _service->statisticsData();
    s.powderX = imgX();
    s.powderY = imgY();
    const QRectF win = windowToImage();
    const double z = _viewportData.zoom();
    // Distances in image units times the zoom are screen pixels: at zoom 2, a centre 2 units from
    // the edge is 4 pixels away and is not sent, so the ring keeps its last centre and can still
    // be grabbed.
    if ((imgX() - win.x()) * z >= 5 && (win.x() + win.width() - imgX()) * z >= 5 &&
        (imgY() - win.y()) * z >= 5 && (win.y() + win.height() - imgY()) * z >= 5)
        _service->setStatisticsData(s);
}

// A drag of the zone under the cursor: the screen movement since the last
// event gathered until it makes whole image pixels, then applied to what
// the zone moves.
void ImageDrawerMain::_dragZone(int ex, int ey) {
    const double z = _viewportData.zoom();
    bool moved = false;
    // Example at zoom 4 with three events of 3 pixels: a rest of 3 moves nothing, 6 moves one
    // image pixel and leaves 2, then 5 moves one more and leaves 1. Without the rests, slow drags
    // at high zoom would never move anything.
    _dragRestX += ex - _lastMouseX;
    _dragRestY += ey - _lastMouseY;
    int sx = 0, sy = 0, sr = 0;
    if (std::abs(_dragRestX) >= z) {
        sx = truncToInt(_dragRestX / z);
        _dragRestX -= truncToInt(sx * z);
        moved = true;
    }
    if (std::abs(_dragRestY) >= z) {
        sy = truncToInt(_dragRestY / z);
        _dragRestY -= truncToInt(sy * z);
        moved = true;
    }
    if (_statisticsData.selection == StatisticsData::CentredCircle) {
        const double cx = screenX(_statisticsData.powderX), cy = screenY(_statisticsData.powderY);
        // For the ring the movement also counts along the radius, as the change of the cursor's
        // distance from the centre: from (3, 4) to (6, 8) relative to it, the distance goes from 5
        // to 10 and the rest grows by 5.
        _dragRestR = truncToInt(_dragRestR + std::hypot(ex - cx, ey - cy) -
                                std::hypot(_lastMouseX - cx, _lastMouseY - cy));
        if (std::abs(_dragRestR) >= z) {
            sr = truncToInt(_dragRestR / z);
            _dragRestR -= truncToInt(sr * z);
            moved = true;
        }
    }
    if (!moved) return;
    StatisticsData s = _service->statisticsData();
    _moveZone(s, sx, sy, sr);
    _service->setStatisticsData(s);
}

// Moves what the current zone stands for by (sx, sy) image pixels (sr for
// the centred circle's radii).
void ImageDrawerMain::_moveZone(StatisticsData& s, int sx, int sy, int sr) {
    // Works on the caller's copy, which takes effect only once the caller sends it to the service.
    // A corner zone moves two coordinates, an edge zone one.
    switch (_selectionZone) {
        case ZoneInside:
            s.beginX += sx;
            s.endX += sx;
            s.circleX += sx;
            s.beginY += sy;
            s.endY += sy;
            s.circleY += sy;
            // Both radii shift together, so the ring keeps its width, and only while the inner one
            // stays above 0: a ring of 3 to 8 moved by -2 becomes 1 to 6, while -3 leaves it
            // unchanged.
            if (s.innerRadius + sr > 0) {
                s.innerRadius += sr;
                s.outerRadius += sr;
            }
            break;
        case ZoneLineBegin:
        case ZoneBeginXBeginY:
            s.beginX += sx;
            s.beginY += sy;
            break;
        case ZoneLineEnd:
        case ZoneEndXEndY:
            s.endX += sx;
            s.endY += sy;
            break;
        case ZoneBeginX:
            s.beginX += sx;
            break;
        case ZoneBeginY:
            s.beginY += sy;
            break;
        case ZoneEndX:
            s.endX += sx;
            break;
        case ZoneEndY:
            s.endY += sy;
            break;
        case ZoneBeginXEndY:
            s.beginX += sx;
            s.endY += sy;
            break;
        case ZoneEndXBeginY:
            s.endX += sx;
            s.beginY += sy;
            break;
        case ZoneCircleRim:
            // Taken afresh from the cursor's position instead of adding up steps, so the rim stays
            // under the cursor.
            s.radius = truncToInt(std::hypot(imgX() - s.circleX, imgY() - s.circleY));
            break;
        case ZoneInnerRim:
        case ZoneOuterRim: {
            // The rim nearer the cursor follows it; crossing the other rim
            // swaps their parts.
            const int r =
                truncToInt(std::hypot(imgX() - std::trunc(s.powderX), imgY() - std::trunc(s.powderY)));
            // The opposite rim is the limit. With a ring of 38 to 40, dragging the inner rim to 45
            // passes 40: the zone becomes the outer rim, which takes 45, and the ring is 38 to 45.
            // The zone has to be changed here, since no hover runs during a drag, and this keeps
            // the inner radius from exceeding the outer.
            _anchorRadius = _selectionZone == ZoneInnerRim ? s.outerRadius : s.innerRadius;
            if (r < _anchorRadius) {
                _selectionZone = ZoneInnerRim;
                _anchorRadius = s.outerRadius;
                s.innerRadius = r;
            } else {
                _selectionZone = ZoneOuterRim;
                _anchorRadius = s.innerRadius;
                s.outerRadius = r;
            }
            break;
        }
        case ZoneCentre:
            break;  // the centre follows the cursor itself (_moveCentreToCursor)
    }
}

void ImageDrawerMain::enterEvent(QEnterEvent* event) {
    _cursorInside = true;
    ImageDrawer::enterEvent(event);
}

void ImageDrawerMain::leaveEvent(QEvent* event) {
    ImageDrawer::leaveEvent(event);
    _cursorInside = false;
    // Without this repaint the box beside the cursor would stay on the screen after the cursor has
    // left.
    update();
}

// --- Overlays ----------------------------------------------------------------------------

void ImageDrawerMain::paint(QPainter* painter) {
    if (!_service->imageLoaded()) return;
    if (plottingMode() != PLOT_IMAGE) return;
    // The order is the stacking: pixel values lie lowest and the cursor's box covers everything
    // else. At power 6 an image pixel is 64 screen pixels wide, the step _paintPixelValues counts
    // with.
    if (_service->viewportData().zoomPower == 6) _paintPixelValues(painter);
    _paintBeamCentre(painter);
    _paintPeaks(painter);
    _paintDrawingList(painter);
    _paintRegion(painter);
    _paintCursorInfo(painter);
}

// At the largest zoom: each visible pixel's value written on it, in white
// or black as its colour is dark or light.
void ImageDrawerMain::_paintPixelValues(QPainter* painter) {
    const QRectF r = visibleRange();
    // Rounded outwards so that pixels cut by the widget's edge get their value too: a visible
    // range from 10.3 to 14.6 gives the columns 10 to 14.
    const int x0 = int(std::floor(r.x())), x1 = int(std::ceil(r.x() + r.width()));
    const int y0 = int(std::floor(r.y())), y1 = int(std::ceil(r.y() + r.height()));
    if (x1 > x0 && y1 > y0) {
        const YImage colours = rgbData(x0, y0, x1 - x0, y1 - y0);
        const auto* words = reinterpret_cast<const std::uint32_t*>(colours.cdata());
        for (int i = x0; i < x1; ++i)
            for (int j = y0; j < y1; ++j) {
                const QString text = _service->intensityString(i, j);
                int size = 6;
                // Picks the largest font from 12 down to 7 whose text fits the 64 pixels of an
                // image pixel; longer texts are drawn at 6.
                for (int s = 12; s >= 7; --s)
                    if (QFontMetrics(QFont(GLOBALSTYLE::fontFamily, s)).horizontalAdvance(text) <= 64) {
                        size = s;
                        break;
                    }
                // The colours lie row by row, starting at (x0, y0). Without colour data the word
                // is 0, which counts as black and gives white text.
                const std::uint32_t c =
                    words ? words[std::size_t(j - y0) * std::size_t(x1 - x0) + std::size_t(i - x0)] : 0u;
                // Brightness from 0 to 1, weighted as the eye sees the channels: pure green gives
                // 0.7152 and gets black text, pure red 0.2126 and gets white.
                const double L =
                    (0.2126 * ((c >> 16) & 255) + 0.7152 * ((c >> 8) & 255) + 0.0722 * (c & 255)) / 255.0;
                painter->setFont(QFont(GLOBALSTYLE::fontFamily, size));
                painter->setPen(L <= 0.5 ? QColor(Qt::white) : QColor(Qt::black));
                painter->drawText(
                    QPointF(screenX(x0) + 5 + 64 * (i - x0), screenY(y0 + 1) - 5 + 64 * (j - y0)), text);
            }
    }
}

void ImageDrawerMain::_paintBeamCentre(QPainter* painter) {
    double bx, by;
    _service->beamCentre(bx, by);
    // NaN in either coordinate means there is no beam centre to mark.
    if (!std::isnan(bx) && !std::isnan(by)) {
        painter->setPen(
            QPen(QBrush(Qt::red, Qt::SolidPattern), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        // No half pixel is added, unlike for the peaks: this is a point in image coordinates,
        // whereas a peak names a pixel and is marked at its middle.
        const int X = screenX(bx), Y = screenY(by);
        painter->drawLine(X - 10, Y, X + 10, Y);
        painter->drawLine(X, Y - 10, X, Y + 10);
    }
}

// The first peaks asked for (blue crosses) and the highlighted ones (green).
void ImageDrawerMain::_paintPeaks(QPainter* painter) {
    const int count = _peakData.peaks;
    const int numberOfPeaks = int(_imagePeaks.size());
    if (count != 0) {
        painter->setPen(QColor(Qt::blue));
        // Bounded by both the peaks found and the number asked for, so 3 found out of 10 asked for
        // draws 3.
        for (int i = 0; i < numberOfPeaks && i < count; ++i) {
            const int X = screenX(_imagePeaks[i].x + 0.5), Y = screenY(_imagePeaks[i].y + 0.5);
            painter->drawLine(X - 5, Y, X + 5, Y);
            painter->drawLine(X, Y - 5, X, Y + 5);
        }
    }
    painter->setPen(
        QPen(QBrush(Qt::green, Qt::SolidPattern), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    for (int k : _peakData.highlighted) {
        // Highlighted numbers are checked before use, as the list may be shorter than they expect
        // or empty while a search runs.
        if (k < 0 || k >= numberOfPeaks || k >= count) continue;
        const int X = screenX(_imagePeaks[k].x + 0.5), Y = screenY(_imagePeaks[k].y + 0.5);
        painter->drawLine(X - 10, Y, X + 10, Y);
        painter->drawLine(X, Y - 10, X, Y + 10);
    }
}

// The primitives of the view's drawing list, in image coordinates.
void ImageDrawerMain::_paintDrawingList(QPainter* painter) {
    const int W = widgetWidth(), H = widgetHeight();
    for (std::uint32_t i = 0; i < _paintList.size(); ++i) {
        const YDrawingPrimitive& p = _paintList[i];
        QPen pen(QColor(p.red(), p.green(), p.blue(), p.alpha()));
        pen.setCosmetic(true);
        painter->setPen(pen);
        // The pen is set before the save and renewed for each primitive; the font and transform a
        // case sets are undone by the restore, so an ellipse's rotation does not reach the next
        // primitive.
        painter->save();
        switch (p.type()) {
            case YDrawingPrimitive::PIXEL: {
                const auto& px = static_cast<const YDrawingPixel&>(p);
                const int X = screenX(px.x() + 0.5), Y = screenY(px.y() + 0.5);
                // Only the anchor point is tested, here and for strings: a mark whose point lies
                // outside the widget is skipped whole.
                if (X >= 0 && X <= W && Y >= 0 && Y <= H) {
                    painter->drawLine(X - 10, Y, X + 10, Y);
                    painter->drawLine(X, Y - 10, X, Y + 10);
                }
                break;
            }
            case YDrawingPrimitive::LINE: {
                const auto& l = static_cast<const YDrawingLine&>(p);
                painter->drawLine(screenX(l.xBegin()), screenY(l.yBegin()), screenX(l.xEnd()),
                                  screenY(l.yEnd()));
                break;
            }
            case YDrawingPrimitive::STRING: {
                const auto& s = static_cast<const YDrawingString&>(p);
                const int X = screenX(s.x() + 0.5), Y = screenY(s.y() + 0.5);
                if (X >= 0 && X <= W && Y >= 0 && Y <= H) {
                    painter->setFont(QFont(GLOBALSTYLE::fontFamily, 12));
                    // Plain text: the bytes as Latin-1, never interpreted.
                    painter->drawText(QPointF(X, Y), QString::fromLatin1(s.text()));
                }
                break;
            }
            case YDrawingPrimitive::ELLIPSE: {
                const auto& e = static_cast<const YDrawingEllipse&>(p);
                const int X = screenX(e.x()), Y = screenY(e.y());
                const double z = effectiveViewportData().zoom();
                const int Rx = truncToInt(z * e.rx()), Ry = truncToInt(z * e.ry());
                const double t = e.rotation();
                // The ellipse is drawn around the origin, and this transform turns it by t radians
                // and moves it to (X, Y). The end of the x radius lands at (X + Rx cos t, Y + Rx
                // sin t), so a quarter turn points it straight down. The false replaces the
                // painter's transform instead of adding to it.
                painter->setTransform(QTransform(std::cos(t), std::sin(t), -std::sin(t), std::cos(t), X, Y),
                                      false);
                painter->drawEllipse(QRect(-Rx, -Ry, 2 * Rx, 2 * Ry));
                break;
            }
            default:
                break;
        }
        painter->restore();
    }
}

void ImageDrawerMain::_paintRegion(QPainter* painter) {
    if (_statisticsData.defined && _statisticsData.regionDrawn) {
        switch (_statisticsData.selection) {
            case StatisticsData::Line:
                _drawLine(painter);
                break;
            case StatisticsData::Box:
                _drawBox(painter);
                break;
            case StatisticsData::Circle:
                _drawCircle(painter);
                break;
            case StatisticsData::CentredCircle:
                // The ring needs a check of its own, since the two flags above do not tell whether
                // its centre and radii are set.
                if (_statisticsData.centredCircleDefined()) _drawCentredCircle(painter);
                break;
            default:
                break;
        }
    }
}

// The box of the cursor's coordinates and value (and distance and
// resolution when known) beside the cursor over the image. Its text is
// drawn into a picture of its own and the picture onto the surface: glyphs
// drawn on the surface itself would be cached for the view's OpenGL context
// by the font, which keeps them after the context has gone, one cache for
// every view ever opened. The picture holds the text alone over nothing
// (its pixels the pen's colour times each glyph's coverage), so laid over
// the box it gives the pixels the surface's own text drawing gives.
void ImageDrawerMain::_paintCursorInfo(QPainter* painter) {
    const YImage& image = baseImage();
    const int W = widgetWidth(), H = widgetHeight();
    const int ix = truncToInt(imgX()), iy = truncToInt(imgY());
    // Distance and resolution appear together or not at all: if either is empty, the box shrinks
    // to two rows.
    const bool twoRows = _cursorInfo.distance().isEmpty() || _cursorInfo.resolution().isEmpty();
    const int h = twoRows ? 34 : 66, f = twoRows ? 32 : 64;
    if (_cursorInside && ix >= 0 && ix < image.width() && iy >= 0 && iy < image.height()) {
        // The box ends 200 pixels right of bx0, so it flips to the left when 199 or fewer remain:
        // in a widget 800 wide, a cursor at 650 gives bx0 = 450 and a box from 462 to 650. The
        // next line flips it upwards in the same way near the bottom.
        const int bx0 = W - cursorX() <= 199 ? cursorX() - 200 : cursorX();
        const int by0 = H - cursorY() < f ? cursorY() - f : cursorY();
        const QRect box(bx0 + 12, by0 + 2, 188, h);
        painter->fillRect(box, QColor(0, 0, 0, 150));
        const qreal ratio = painter->device()->devicePixelRatioF();
        // Sized in device pixels and rounded up so no part of the box is cut off: 188 by 34 at a
        // ratio of 1.25 needs 235 by 43.
        QImage text(QSize(int(std::ceil(box.width() * ratio)), int(std::ceil(box.height() * ratio))),
                    QImage::Format_ARGB32_Premultiplied);
        text.setDevicePixelRatio(ratio);
        // Font sizes in points depend on the resolution, so the picture takes over the surface's:
        // 96 dots per inch become 3780 per metre. Otherwise the text could come out at another
        // size than on the surface.
        text.setDotsPerMeterX(int(std::lround(painter->device()->logicalDpiX() / 0.0254)));
        text.setDotsPerMeterY(int(std::lround(painter->device()->logicalDpiY() / 0.0254)));
        text.fill(Qt::transparent);
        {
            // The inner block ends this painter before the picture is drawn. The shift by the
            // box's corner lets the text use the same widget coordinates as the box.
            QPainter writer(&text);
            writer.setRenderHints(painter->renderHints());
            writer.translate(-box.topLeft());
            writer.setPen(QColor(Qt::white));
            writer.setFont(QFont(GLOBALSTYLE::fontFamily, 10));
            writer.drawText(QPointF(bx0 + 16, by0 + 16), QStringLiteral("Image X Y"));
            writer.drawText(QPointF(bx0 + 120, by0 + 16),
                            QString("%1 %2").arg(_cursorInfo.imgX(), 0, ' ').arg(_cursorInfo.imgY(), 0, ' '));
            writer.drawText(QPointF(bx0 + 16, by0 + 32), _cursorInfo.intensityKey());
            writer.drawText(QPointF(bx0 + 120, by0 + 32), _cursorInfo.intensity());
            if (!twoRows) {
                writer.drawText(QPointF(bx0 + 16, by0 + 48), _cursorInfo.distanceKey());
                writer.drawText(QPointF(bx0 + 120, by0 + 48), _cursorInfo.distance());
                writer.drawText(QPointF(bx0 + 16, by0 + 64), _cursorInfo.resolutionKey());
                writer.drawText(QPointF(bx0 + 120, by0 + 64), _cursorInfo.resolution());
            }
        }
        painter->drawImage(box.topLeft(), text);
    }
}

void ImageDrawerMain::_drawLine(QPainter* painter) {
    const StatisticsData& s = _statisticsData;
    const double ax = screenX(s.beginX + 0.5), ay = screenY(s.beginY + 0.5);
    const double bx = screenX(s.endX + 0.5), by = screenY(s.endY + 0.5);
    const double len = std::hypot(bx - ax, by - ay);
    // A line of length 0, as right after the press, gets a zero direction instead of a division by
    // zero.
    const double ux = len > 0 ? (bx - ax) / len : 0, uy = len > 0 ? (by - ay) / len : 0;
    // Shortened by 5 pixels at each end, the radius of the end circles, so the line stops at their
    // rims: from (0, 0) to (30, 40) the direction is (0.6, 0.8) and the line runs from (3, 4) to
    // (27, 36).
    const QLine line(truncToInt(ax + 5 * ux), truncToInt(ay + 5 * uy), truncToInt(bx - 5 * ux),
                     truncToInt(by - 5 * uy));
    painter->setPen(outlinePen());
    painter->drawLines(&line, 1);
    // Qt counts arc angles in sixteenths of a degree, so 5760 is the full circle.
    painter->drawArc(QRectF(ax - 5, ay - 5, 10, 10), 0, 5760);
    painter->drawArc(QRectF(bx - 5, by - 5, 10, 10), 0, 5760);
    painter->setPen(dashPen());
    painter->drawLines(&line, 1);
}

void ImageDrawerMain::_drawBox(QPainter* painter) {
    const StatisticsData& s = _statisticsData;
    const int X1 = screenX(s.beginX), Y1 = screenY(s.beginY), X2 = screenX(s.endX), Y2 = screenY(s.endY);
    // The region may have been dragged in any direction, so the corners are put in order: x from
    // 80 to 30 gives left 30 and width 50.
    const QRect rect(std::min(X1, X2), std::min(Y1, Y2), std::abs(X1 - X2), std::abs(Y1 - Y2));
    painter->fillRect(rect, QColor(0, 0, 0, 150));
    painter->setPen(outlinePen());
    painter->drawRects(&rect, 1);
    painter->setPen(dashPen());
    painter->drawRects(&rect, 1);
}

void ImageDrawerMain::_drawCircle(QPainter* painter) {
    const StatisticsData& s = _statisticsData;
    const double cx = s.circleX + 0.5, cy = s.circleY + 0.5, r = s.radius;
    auto ellipse = [&](double radius) {
        QPainterPath path;
        path.addEllipse(QRectF(QPointF(screenX(cx - radius), screenY(cy - radius)),
                               QPointF(screenX(cx + radius), screenY(cy + radius))));
        return path;
    };
    // The second circle has 1.2 times the radius, 60 for 50. Both are filled, so the inside is
    // darkened twice and the band around it once.
    const QPainterPath p1 = ellipse(r), p2 = ellipse(1.2 * r);
    painter->fillPath(p1, QBrush(QColor(0, 0, 0, 100)));
    painter->fillPath(p2, QBrush(QColor(0, 0, 0, 100)));
    const double t = s.circleTheta;
    // The diameter runs through the centre at circleTheta, the angle set while drawing or turning;
    // at 0 it is horizontal.
    const QLine diameter(screenX(cx - r * std::cos(t)), screenY(cy - r * std::sin(t)),
                         screenX(cx + r * std::cos(t)), screenY(cy + r * std::sin(t)));
    for (const QPen& pen : {outlinePen(), dashPen()}) {
        painter->setPen(pen);
        painter->drawPath(p1);
        painter->drawPath(p2);
    }
    painter->setPen(outlinePen());
    painter->drawLine(diameter);
    painter->setPen(dashPen());
    painter->drawLine(diameter);
}

void ImageDrawerMain::_drawCentredCircle(QPainter* painter) {
    const StatisticsData& s = _statisticsData;
    const double px = s.powderX, py = s.powderY;
    QPainterPath path;
    // Both circles go into one path, whose default odd-even fill leaves the inner disc open, so
    // only the ring between the radii is darkened. With equal radii nothing is filled and just the
    // rim is drawn.
    for (double radius : {double(s.innerRadius), double(s.outerRadius)})
        path.addEllipse(QRectF(QPointF(screenX(px - radius), screenY(py - radius)),
                               QPointF(screenX(px + radius), screenY(py + radius))));
    painter->fillPath(path, QBrush(QColor(0, 0, 0, 160)));
    painter->setPen(outlinePen());
    painter->drawPath(path);
    painter->setPen(dashPen());
    painter->drawPath(path);
}

}  // namespace ostrel
