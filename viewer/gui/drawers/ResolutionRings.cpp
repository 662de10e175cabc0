/*
 * Draws circles about the beam centre over the shown image and labels them. The zoom gives a ring
 * count, and only when that count changes does the service supply a new centre, radii and labels,
 * which the object keeps for later paints. Each paint turns the radii into widget pixels, skips
 * circles that miss the widget and looks for a place for the label on the others.
 */
#include "drawers/ResolutionRings.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

#include "drawers/ToInteger.h"
#include "model/OstrelService.h"
#include "style/GlobalStyle.h"

namespace ostrel {

void ResolutionRings::draw(QPainter& painter, OstrelService& service, const ViewGeometry& geometry,
                           const QRect& rect, const QRectF& range, int imageWidth) {
    // Three rings per visible width: an image 1000 wide showing 250 of it gives 12, the whole
    // image gives 3. An empty range gives 0 instead of a division by zero.
    const int n = range.width() > 0 ? truncToInt(3.0 * imageWidth / range.width()) : 0;
    if (n != _count) {
        _count = n;
        service.recommendResolutionRadius(n, _beamCentreX, _beamCentreY, _radii, _labels);
    }
    const int W = geometry.width, H = geometry.height;
    painter.save();
    painter.setPen(QColor(Qt::blue));
    const QFont font(GLOBALSTYLE::fontFamily, 12);
    painter.setFont(font);
    // Measured on the device drawn on, and drawn on one line: in a box just
    // as wide as the text, word wrap broke "9.12" after its point.
    const QFontMetrics metrics(font, painter.device());
    QTextOption oneLine;
    oneLine.setWrapMode(QTextOption::NoWrap);
    painter.setClipRect(rect);
    const int x1 = rect.left(), y1 = rect.top(), x2 = rect.right(), y2 = rect.bottom();
    for (std::size_t i = 0; i < _radii.size(); ++i) {
        const double rho = _radii[i];
        const int left = geometry.screenX(_beamCentreX - rho), right = geometry.screenX(_beamCentreX + rho);
        const int top = geometry.screenY(_beamCentreY - rho), bottom = geometry.screenY(_beamCentreY + rho);
        const int cx = geometry.screenX(_beamCentreX), cy = geometry.screenY(_beamCentreY);
        const int r = (right - left) / 2;
        // nx, ny lead to the widget's point nearest the centre and fx, fy to its farthest corner;
        // a circle outside these two distances cannot cross the widget. In a 100 by 100 widget
        // with the centre at (50, 50) the limits are 0 and 5000, so r = 70 (4900) is drawn and r =
        // 71 (5041) is skipped.
        const double nx = std::clamp<double>(cx, 0, W) - cx, ny = std::clamp<double>(cy, 0, H) - cy;
        const double fx = std::max<double>(std::abs(cx - 0.0), std::abs(double(W) - cx));
        const double fy = std::max<double>(std::abs(cy - 0.0), std::abs(double(H) - cy));
        const double r2 = double(r) * r;
        if (r2 < nx * nx + ny * ny || r2 > fx * fx + fy * fy) continue;
        // Qt counts arc angles in sixteenths of a degree, so 5760 is the full circle.
        painter.drawArc(QRect(left, top, right - left, bottom - top), 0, 5760);
        QPoint anchor;
        bool found = false;
        QPoint points[2];
        if (x1 <= cx && cx <= x2 && y1 <= cy - r && cy - r <= y2) {
            anchor = QPoint(cx, cy - r);
            found = true;
        } else if (intersectCircleWithLine(cx, cy, r, x1, y1, x2, y1, points) > 0) {
            anchor = points[0];
            found = true;
        } else if (intersectCircleWithLine(cx, cy, r, x1, y1, x1, y2, points) > 0) {
            anchor = points[0];
            found = true;
        } else if (intersectCircleWithLine(cx, cy, r, x2, y1, x2, y2, points) > 0) {
            anchor = points[0];
            found = true;
        } else if (x1 <= cx - r && cx - r <= x2 && y1 <= cy && cy <= y2) {
            anchor = QPoint(cx - r, cy);
            found = true;
        }
        // A ring without an anchor or a label stays drawn, only unlabelled.
        if (!found || i >= _labels.size()) continue;
        const QString& label = _labels[i];
        const int tw = metrics.horizontalAdvance(label), th = metrics.height();
        const int lx = std::max(x1, std::min(anchor.x(), x2 - x1 - tw - 4));
        const int ly = std::max(y1, std::min(anchor.y(), y2 - y1 - th - 4));
        painter.fillRect(QRect(lx, ly, tw + 10, th + 10), Qt::white);
        painter.drawText(QRectF(lx + 5, ly + 5, tw, th), label, oneLine);
    }
    painter.setClipping(false);
    painter.restore();
}

}  // namespace ostrel
