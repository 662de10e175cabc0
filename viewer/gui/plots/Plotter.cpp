/*
 * Draws a curve of points with axis ticks, labelled range arrows and a readout under the mouse, on
 * a linear or an asinh scale. setPlot stores the series, and _prepare turns it into pixel
 * positions and tick maps for the current size and scale. paintEvent draws from those results, and
 * _setCursorInfo searches the same pixel positions to find the value at the mouse. _graph and
 * _series therefore have to match point for point.
 */
#include "plots/Plotter.h"

#include <QCheckBox>
#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include <yimage/YScale.h>

#include "style/GlobalStyle.h"

// The check-mark picture of the "Log" boxes lives in this library's resources;
// a static library needs them registered by hand (outside any namespace).
static void initPlotsResources() { Q_INIT_RESOURCE(plots); }

namespace ostrel {

namespace {

// Far more ticks than any axis shows: a bound for ranges so narrow against
// their magnitude that adding the step no longer moves the value.
constexpr int MAX_TICKS = 10000;

// A point holds x, y and a flag; a flag other than 0, or a y that is not finite, means it has no
// value.
bool hasValue(const std::array<double, 3>& point) { return point[2] == 0 && std::isfinite(point[1]); }

QPen whitePen() { return QPen(QBrush(Qt::white), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin); }

// Number of nice values inside [lo, hi] minus one, for a scale from start by dist.
double countInside(double lo, double hi, double start, double dist) {
    // For 0.5 to 10 with start 0 and distance 2, the values inside are 2, 4, 6, 8 and 10, and this
    // gives 5 - 1 = 4.
    const double c = std::floor((hi + 1e-8 - start) / dist) - std::ceil((lo - start) / dist);
    return c < 0 ? 0 : c;
}

}  // namespace

// Appends ascending nice values between the two ends, which may come in either order. The vector
// is not cleared here. An end that is not finite adds nothing, and practically equal ends add one
// tick.
void plotAxisTicks(double from, double to, int n, std::vector<double>& ticks) {
    if (!std::isfinite(from) || !std::isfinite(to)) return;
    if (std::fabs(from - to) < 1e-8) {
        ticks.push_back(from);
        return;
    }
    const double lo = std::min(from, to), hi = std::max(from, to);
    double start = 0, stop = 0, dist = 0;
    // Asks for n, then n + 1, then n + 2 intervals until at least n fit inside the range; if none
    // does, the last answer is used.
    for (int k = n; k <= n + 2; ++k) {
        halvren::imglib::scale_463_2(lo, hi, k, start, stop, dist);
        if (dist > 0 && countInside(lo, hi, start, dist) >= n) break;
    }
    if (!(dist > 0) || !std::isfinite(dist) || !std::isfinite(start)) return;
    double v = start + dist * std::ceil((lo - start) / dist);
    for (int i = 0; v < hi + 1e-8 && i < MAX_TICKS; ++i) {
        // Rounding can leave something like 1e-17 where zero is meant, and that would show up in
        // the label.
        if (std::fabs(v) < 1e-8) v = 0;
        ticks.push_back(v);
        const double next = v + dist;
        if (next == v) break;
        v = next;
    }
}

Plotter::Plotter(int minimumWidth, int minimumHeight, int margin)
    : _leftMargin(margin + 35),
      _topMargin(margin),
      _rightMargin(margin),
      _bottomMargin(margin + 20),
      _hintWidth(minimumWidth),
      _hintHeight(minimumHeight) {
    initPlotsResources();
    _logCheckBox = new QCheckBox(this);
    _logCheckBox->setStyleSheet(GLOBALSTYLE::logBoxStyle);
    _logCheckBox->setToolTip(QStringLiteral("Plot on a logarithmic scale"));
    _logCheckBox->setFocusPolicy(Qt::NoFocus);
    _logCheckBox->setChecked(false);
    connect(_logCheckBox, &QCheckBox::toggled, this, &Plotter::_setPlot);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_MouseTracking, true);
    setMinimumWidth(minimumWidth);
    setMinimumHeight(minimumHeight);
    update();
}

QSize Plotter::sizeHint() const { return QSize(_hintWidth, _hintHeight); }

// Replaces the curve but keeps the arrows; clearPlot removes those. topSpace and bottomSpace are
// pixels kept free above the highest and below the lowest value.
void Plotter::setPlot(const Series& data, int topSpace, int bottomSpace, const QString& xLabel,
                      const QString& yLabel) {
    _series = data;
    _topSpace = topSpace;
    _bottomSpace = bottomSpace;
    _xLabel = xLabel;
    _yLabel = yLabel;
    _prepare();
    update();
}

void Plotter::addLeftRightArrow(double fromX, double toX, const QString& text) {
    _LeftRightArrow arrow;
    arrow.fromX = fromX;
    arrow.toX = toX;
    arrow.text = text;
    // Arrows alternate between two rows, starting with the lower one, so that neighbouring labels
    // have less chance to collide.
    arrow.row = (_arrows.isEmpty() || _arrows.back().row == 0) ? 1 : 0;
    _arrows.push_back(arrow);
    update();
}

void Plotter::clearPlot() {
    _graph.clear();
    _arrows.clear();
    _series.clear();
    _xLabel = QString();
    _yLabel = QString();
    _topSpace = 0;
    _bottomSpace = 0;
    update();
}

void Plotter::_setPlot(bool logarithmic) {
    _logarithmic = logarithmic;
    _prepare();
    update();
}

void Plotter::resizeEvent(QResizeEvent* event) {
    _prepare();
    update();
    QWidget::resizeEvent(event);
}

void Plotter::mouseMoveEvent(QMouseEvent* event) {
    _mousePos = event->position().toPoint();
    _setCursorInfo();
    update();
}

// Has to run again after a change of series, size or log mode, or the drawing and the readout no
// longer fit the data.
void Plotter::_prepare() {
    const int L = _leftMargin, T = _topMargin;
    const int Wp = width() - _leftMargin - _rightMargin;
    const int Hp = height() - _topMargin - _bottomMargin;
    const int tp = _topSpace, bp = _bottomSpace;

    if (_series.empty()) {
        _graph.clear();
        _xScale = 0;
        _xOffset = 0;
        return;
    }

    // x: the first point on the left edge of the plot area, the last on its
    // right edge. Without an x extent (a single point, a one-pixel box) every
    // point stands on the middle column.
    const double x0 = _series.front()[0], x1 = _series.back()[0];
    const double xRange = x1 - x0;
    if (xRange != 0 && std::isfinite(xRange) && std::isfinite(Wp / xRange)) {
        _xScale = Wp / xRange;
        // With a left margin of 45, a plot width of 300 and x from 0 to 100, the scale is 3 and
        // the offset 45, so x = 50 lands on pixel 195.
        _xOffset = L - _xScale * x0;
    } else {
        _xScale = 0;
        _xOffset = L + Wp / 2;
    }
    _xTicks.clear();
    std::vector<double> ticks;
    plotAxisTicks(x0, x1, 4, ticks);
    // Keyed by pixel, so two ticks that round to the same column become one.
    for (double t : ticks) _xTicks[halvren::imglib::round(t * _xScale + _xOffset)] = t;

    // y range over the points with a value.
    double yMin = std::numeric_limits<double>::max(), yMax = std::numeric_limits<double>::lowest();
    for (const auto& p : _series) {
        if (!hasValue(p)) continue;
        yMin = std::min(yMin, p[1]);
        yMax = std::max(yMax, p[1]);
    }
    // Scaled values: asinh(f y) on the log scale, linear near zero and
    // symmetric for negative values; the largest magnitude maps to asinh(200).
    double factor = 1;
    if (_logarithmic) {
        const double m = std::max(std::fabs(yMin), std::fabs(yMax));
        // For a largest magnitude of 1000 the factor is 0.2: 1000 becomes about 5.99 and 10
        // becomes asinh(2), about 1.44. If all values are 0, the factor stays 1.
        factor = m > 0 ? 200 / m : 1;
    }
    auto scaled = [&](double y) { return _logarithmic ? std::asinh(factor * y) : y; };
    double sMin = std::numeric_limits<double>::max(), sMax = std::numeric_limits<double>::lowest();
    for (const auto& p : _series) {
        if (!hasValue(p)) continue;
        const double s = scaled(p[1]);
        sMin = std::min(sMin, s);
        sMax = std::max(sMax, s);
    }

    double yScale = 0, yOffset = T + Hp / 2;
    _yTicks.clear();
    if (sMax > sMin) {
        // The scale is negative because pixels count downwards: the largest value lands on T + tp,
        // the smallest on T + Hp - bp. With T 10, Hp 200, tp 20, bp 10 and values 0 to 10, scale
        // -17 and offset 200 give pixels 30 and 200.
        yScale = (tp + bp - Hp) / (sMax - sMin);
        yOffset = (sMax * (bp - Hp - T) + sMin * (tp + T)) / (sMin - sMax);
    }
    if (sMax > sMin && std::isfinite(yScale) && std::isfinite(yOffset)) {
        ticks.clear();
        // Evenly spaced values bunch up on the asinh scale, so many are requested there and then
        // thinned out by pixel distance.
        plotAxisTicks(yMin, yMax, _logarithmic ? 100 : 4, ticks);
        std::sort(ticks.begin(), ticks.end());
        int lastPixel = 0;
        for (double t : ticks) {
            const int p = halvren::imglib::round(scaled(t) * yScale + yOffset);
            // Rising values have falling pixels, so this keeps a tick if it is at least a sixth of
            // the plot height above the last one kept.
            if (_yTicks.empty() || lastPixel - p >= Hp / 6) {
                _yTicks[p] = t;
                lastPixel = p;
            }
        }
    } else {
        // Every valid point holds the same value (or the range overflows):
        // all on the middle line, with one tick there.
        yScale = 0;
        yOffset = T + Hp / 2;
        if (sMax >= sMin) _yTicks[T + Hp / 2] = sMax == sMin ? yMin : (yMin + yMax) / 2;
    }
    // No point with a value: no y tick at all.

    _graph.clear();
    _graph.reserve(static_cast<int>(_series.size()));
    for (const auto& p : _series) {
        const double px = p[0] * _xScale + _xOffset;
        // A point without a value drops to the bottom edge instead of being left out, so _graph
        // and _series keep the same indices for _setCursorInfo.
        const double py = hasValue(p) ? scaled(p[1]) * yScale + yOffset : T + Hp;
        _graph.push_back(QPointF(px, py));
    }
}

void Plotter::paintEvent(QPaintEvent*) {
    const int W = width(), H = height();
    const int L = _leftMargin, T = _topMargin, R = _rightMargin, B = _bottomMargin;
    const int Wp = W - L - R;

    QPainter painter(this);
    painter.setPen(whitePen());
    const QRect frame(QPoint(L, T), QPoint(W - R - 1, H - B - 1));
    painter.drawRects(&frame, 1);

    const QFont font(GLOBALSTYLE::fontFamily, 10);
    painter.setFont(font);
    const QFontMetrics metrics(font);

    _logCheckBox->setGeometry(QRect(QPoint(W - R - 40, T - 13), QPoint(W - R - 33, T - 6)));
    _logCheckBox->show();
    painter.drawText(QPointF(W - R - 25, T - 5), QStringLiteral("Log"));

    // clearPlot leaves the old ticks and cursor state in place; this return keeps them from being
    // drawn.
    if (_graph.isEmpty()) return;

    painter.drawPolyline(_graph.constData(), _graph.size());

    for (const _LeftRightArrow& arrow : _arrows) _drawArrow(painter, arrow);

    int tw = metrics.horizontalAdvance(_xLabel);
    painter.drawText(QPointF(L + (Wp - tw) / 2, H - B + 30), _xLabel);

    for (const auto& [k, value] : _xTicks) {
        painter.drawLine(k, H - B, k, H - B - 5);
        const QString label = QString::number(value, 'g', 4);
        tw = metrics.horizontalAdvance(label);
        painter.drawText(QPointF(k - tw / 2, H - B + 15), label);
    }

    painter.drawText(QPointF(L, T - 5), _yLabel);

    for (const auto& [k, value] : _yTicks) {
        painter.drawLine(L, k, L + 5, k);
        const QFont previous = painter.font();
        QFont fitted = previous;
        QString text;
        int textWidth = 0;
        // Shrinks the label from 10 down to 5 points until it fits left of the axis. Five digits
        // are used if they fit or take no more room than four, as with 0.5.
        for (int size = 10; size >= 5; --size) {
            fitted.setPointSize(size);
            const QFontMetrics m(fitted);
            const QString s4 = QString::number(value, 'g', 4);
            const QString s5 = QString::number(value, 'g', 5);
            const int w4 = m.horizontalAdvance(s4), w5 = m.horizontalAdvance(s5);
            if (w5 <= w4 || w5 < L - 2) {
                text = s5;
                textWidth = w5;
            } else {
                text = s4;
                textWidth = w4;
            }
            if (textWidth < L - 2) break;
        }
        painter.setFont(fitted);
        const int h = QFontMetrics(fitted).height();
        painter.drawText(QPointF(L - textWidth - 3, k + h / 2), text);
        painter.setFont(previous);
    }

    if (_cursorValid) {
        QPen pen = whitePen();
        pen.setColor(QColor(150, 200, 255));
        painter.setPen(pen);
        const double cx = _cursorPos[0], cy = _cursorPos[1];
        // Converting a huge or NaN double to int is undefined, so the cross is left out then; the
        // text is still drawn.
        if (std::fabs(cy) < 1e9) {
            painter.drawLine(int(cx - 3), int(cy), int(cx + 3), int(cy));
            painter.drawLine(int(cx), int(cy - 3), int(cx), int(cy + 3));
        }
        painter.setFont(font);
        const int h = metrics.height();
        tw = metrics.horizontalAdvance(_cursorText);
        painter.drawText(QPointF(W - R - tw - 5, T + h + 3), _cursorText);
    }
}

void Plotter::_drawArrow(QPainter& painter, const _LeftRightArrow& arrow) const {
    if (_graph.isEmpty()) return;
    // Arrows are stored in data units and converted at paint time, so they follow a resize or a
    // new series.
    const double x1 = _xOffset + _xScale * arrow.fromX;
    const double x2 = _xOffset + _xScale * arrow.toX;
    const QFont font(GLOBALSTYLE::fontFamily, 8);
    const QFontMetrics metrics(font);
    const int h = metrics.height();
    const int T = _topMargin;
    const int y = arrow.row == 1 ? T + 3 * h + 9 : T + 2 * h + 6;

    // The caller goes on drawing labels with this painter, so pen, brush and font are put back at
    // the end.
    const QPen oldPen = painter.pen();
    const QBrush oldBrush = painter.brush();
    const QFont oldFont = painter.font();
    painter.setPen(whitePen());
    painter.setBrush(QBrush(Qt::white, Qt::SolidPattern));
    painter.setFont(font);
    painter.setRenderHint(QPainter::Antialiasing, true);

    painter.drawLine(QPointF(int(x1 + 3), y + 2), QPointF(int(x2 - 3), y + 2));
    const QPointF left[3] = {QPointF(x1 + 4, y + 4), QPointF(x1 + 4, y), QPointF(x1, y + 2)};
    const QPointF right[3] = {QPointF(x2 - 4, y + 4), QPointF(x2 - 4, y), QPointF(x2, y + 2)};
    painter.drawPolygon(left, 3, Qt::OddEvenFill);
    painter.drawPolygon(right, 3, Qt::OddEvenFill);
    const int tw = metrics.horizontalAdvance(arrow.text);
    painter.drawText(QPointF(std::trunc((x1 + x2 - tw) / 2), y), arrow.text);

    painter.setPen(oldPen);
    painter.setBrush(oldBrush);
    painter.setFont(oldFont);
}

// Finds the curve position at the mouse column. The halving search needs pixel x values that do
// not decrease, so the series has to run in one x direction throughout.
void Plotter::_setCursorInfo() {
    const int mx = _mousePos.x();
    const int n = _graph.size();
    // The graph and the series have the same points; a series changed since
    // the last preparation is not read.
    if (n == 0 || n != static_cast<int>(_series.size()) || _graph[0].x() > mx || mx > _graph[n - 1].x()) {
        _cursorValid = false;
        return;
    }
    auto px = [&](int i) { return _graph[i].x(); };
    auto py = [&](int i) { return _graph[i].y(); };

    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (px(mid) >= mx)
            hi = mid;
        else
            lo = mid;
    }

    // On a point (or a run of points on the same pixel column): the highest on
    // screen.
    const bool loHits = std::fabs(px(lo) - mx) < 1e-7;
    if (loHits || std::fabs(px(hi) - mx) < 1e-7) {
        int i = loHits ? lo : hi;
        int first = i, last = i;
        while (first > 0 && std::fabs(px(first - 1) - mx) < 1e-7) --first;
        while (last < n - 1 && std::fabs(px(last + 1) - mx) < 1e-7) ++last;
        int best = first;
        for (int j = first + 1; j <= last; ++j)
            if (py(j) < py(best)) best = j;
        lo = hi = best;
    }

    double x = 0, y = 0, cy = 0;
    // hi is at or right of the mouse, so the same column means less than a pixel away. With the
    // mouse at 120 and points at 120.2, 120.5 and 120.9, the largest of the three is shown, not an
    // interpolated value.
    if (std::floor(double(mx)) == std::floor(px(hi))) {
        // The mouse is in the pixel column of point hi: the largest value of
        // the points in that column.
        int best = hi;
        const double column = std::floor(px(hi));
        for (int j = hi + 1; j < n && std::floor(px(j)) == column; ++j)
            if (_series[j][1] > _series[best][1]) best = j;
        x = _series[best][0];
        y = _series[best][1];
        cy = py(best);
    } else if (lo == hi || px(hi) == px(lo)) {
        // A hit at 119.99999995 with the mouse at 120 ends here, as its column is 119. So do equal
        // pixels, for which the interpolation below would divide by zero.
        x = _series[lo][0];
        y = _series[lo][1];
        cy = py(lo);
    } else {
        // Between pixels 100 and 110 the mouse at 104 gives q = 0.4. The cross is interpolated in
        // pixels and so lies on the drawn line, while the text interpolates the data values, also
        // on the log scale.
        const double q = (mx - px(lo)) / (px(hi) - px(lo));
        x = _series[lo][0] + q * (_series[hi][0] - _series[lo][0]);
        y = _series[lo][1] + q * (_series[hi][1] - _series[lo][1]);
        cy = py(lo) + q * (py(hi) - py(lo));
    }
    _cursorPos[0] = mx;
    _cursorPos[1] = cy;
    _cursorText = QStringLiteral("(") + QString::number(x, 'g', 3) + QStringLiteral(", ") +
                  QString::number(y, 'g', 3) + QStringLiteral(")");
    _cursorValid = true;
}

}  // namespace ostrel
