/*
 * Draws a 20-bin histogram of the loaded image and lets the user set the two contrast levels by
 * dragging, by spin box or automatically. _setContrastSlot is the hub: it picks the x range,
 * rebins when needed and refreshes the pixel scales, spin boxes and count table. Paint and mouse
 * code read those stored results, so the slot has to run before they mean anything. User edits go
 * the other way, into _contrastData and on to the service, whose contrast signal leads back to the
 * slot. During a drag the records carry fastUpdate, and a last one without it ends the drag.
 */
#include "plots/Histogram.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <yimage/YColorMap.h>
#include <yimage/YColorTable.h>
#include <yimage/YContrast.h>
#include <yimage/YImage.h>

#include "model/OstrelService.h"
#include "statistics/ImageStatistics.h"
#include "style/GlobalStyle.h"

namespace ostrel {

using halvren::imglib::YColorMap;
using halvren::imglib::YColorTable;
using halvren::imglib::YContrast;
using halvren::imglib::YImage;

const QColor Histogram::_normalFGBGColor = QColor(150, 150, 150, 100);
const QColor Histogram::_hoveredFGBGColor = QColor(200, 200, 200, 100);

namespace {

const QString LESS_EQUAL = QString(QChar(0x2264));
const QString GREATER_EQUAL = QString(QChar(0x2265));

constexpr double EPSILON = 0.000001;
// Tied to the arrays in the header (20 counts and 21 edges per scale) and to the factor 0.05 in
// _setContrastSlot, which is one twentieth. They have to change together.
constexpr int BINS = 20;

// A whole number as an int: truncated toward zero, clamped into the int
// range, NaN as 0.
int toInt(double v) {
    if (std::isnan(v)) return 0;
    // The range tests come before the cast because converting a double outside the int range is
    // undefined in C++.
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// The cumulative count at a bin edge, taken as a whole number in the int range.
std::int64_t countAt(const IntegratedHistogram& h, double wholeEdge) {
    return h.value(double(toInt(wholeEdge)));
}

// The number of counted pixels strictly below level: those at or below the
// largest value of the image's pixel type under it.
std::int64_t countBelow(const IntegratedHistogram& h, double level, const YImage& image) {
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    if (std::isnan(level)) return 0;
    if (image.type() == halvren::datatypes::FLOAT && image.typeBits() == 32) {
        // Beyond the largest float the cast below would be undefined, and every finite float lies
        // under such a level.
        if (level > double(std::numeric_limits<float>::max()))
            return h.value(double(std::numeric_limits<float>::max()));
        float f = static_cast<float>(level);
        // The cast rounds to the nearest float, which may land on or above the level; one step
        // down then gives the largest float under it. For 0.1 the cast gives about 0.1000000015,
        // so the float just before that is looked up.
        if (double(f) >= level) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
        return h.value(double(f));
    }
    // Doubles directly; integer types take the floor of the number below.
    return h.value(std::nextafter(level, minusInfinity));
}

// Pixels between two cumulative counts. Reversed counts give 0 instead of wrapping to a huge
// unsigned number, and a difference above 32 bits is capped.
quint32 binCount(std::int64_t upper, std::int64_t lower) {
    return upper > lower ? static_cast<quint32>(std::min<std::int64_t>(upper - lower, 0xffffffffLL)) : 0;
}

}  // namespace

Histogram::Histogram(OstrelService* service)
    : _service(service),
      _contrastData(service->contrastData()),
      _foregroundZoneColor(_normalFGBGColor),
      _backgroundZoneColor(_normalFGBGColor) {
    // Without tracking, move events arrive only while a button is held, and the hover colours and
    // readout would not work.
    setAttribute(Qt::WA_MouseTracking, true);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);

    _logXCheckBox = new QCheckBox(this);
    _logXCheckBox->setObjectName(QStringLiteral("logXCheckBox"));
    _logXCheckBox->hide();
    _logXCheckBox->setStyleSheet(GLOBALSTYLE::logBoxStyle);
    _logXCheckBox->setToolTip(QStringLiteral("Plot intensiy on a logarithmic scale"));
    _logXCheckBox->setFocusPolicy(Qt::NoFocus);
    // Matches the initial _logX, and is set before the connect below so that no slot runs yet.
    _logXCheckBox->setChecked(true);

    _logYCheckBox = new QCheckBox(this);
    _logYCheckBox->setObjectName(QStringLiteral("logYCheckBox"));
    _logYCheckBox->setStyleSheet(GLOBALSTYLE::logBoxStyle + QStringLiteral("QCheckBox{padding-top: 32px;}"));
    _logYCheckBox->setToolTip(QStringLiteral("Plot # pixels on a logarithmic scale"));
    _logYCheckBox->hide();
    _logYCheckBox->setFocusPolicy(Qt::NoFocus);
    _logYCheckBox->setChecked(true);

    const QFont font10(GLOBALSTYLE::fontFamily, 10);
    auto makeSpinBox = [&](const QString& name) {
        auto* box = new QDoubleSpinBox;
        box->setObjectName(name);
        box->setPalette(QPalette(QColor(255, 255, 255, 255)));
        box->setFont(font10);
        box->setRange(0, 0);
        box->setDecimals(4);
        return box;
    };
    _foregroundSpinBox = makeSpinBox(QStringLiteral("foregroundSpinBox"));
    _backgroundSpinBox = makeSpinBox(QStringLiteral("backgroundSpinBox"));

    auto* autoButton = new QPushButton(QStringLiteral("Auto Contrast"));
    autoButton->setMaximumWidth(100);

    _countTable = new QLabel;
    _countTable->setObjectName(QStringLiteral("countTable"));
    _countTable->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _countTable->setFont(font10);
    _countTable->hide();

    auto* foregroundLabel = new QLabel(QStringLiteral("Foreground"));
    foregroundLabel->setFont(font10);
    auto* backgroundLabel = new QLabel(QStringLiteral("Background"));
    backgroundLabel->setFont(font10);

    // Each level on a row of its own: side by side, the two labels and
    // fields do not fit the side bar's width and were cut.
    auto* levels = new QGridLayout;
    levels->setContentsMargins(0, 0, 0, 0);
    levels->setHorizontalSpacing(5);
    levels->setVerticalSpacing(4);
    levels->addWidget(backgroundLabel, 0, 0);
    levels->addWidget(_backgroundSpinBox, 0, 1);
    levels->addWidget(foregroundLabel, 1, 0);
    levels->addWidget(_foregroundSpinBox, 1, 1);
    levels->setColumnStretch(2, 1);
    auto* rowBox = new QVBoxLayout;
    rowBox->addLayout(levels);

    auto* outer = new QVBoxLayout;
    outer->setSpacing(0);
    // Keeps the top 200 pixels free for the plot that paintEvent draws, whose frame ends at y 190.
    outer->addSpacing(200);
    outer->addLayout(rowBox);
    outer->addSpacing(10);
    outer->addWidget(autoButton);
    outer->addSpacing(10);
    outer->addWidget(_countTable);
    outer->addStretch();
    setLayout(outer);

    connect(_service, &OstrelService::newImageSignal, this, &Histogram::_newImageSlot);
    connect(_service, &OstrelService::newContrastSignal, this, &Histogram::_setContrastSlot);
    connect(autoButton, &QPushButton::clicked, this, &Histogram::_defaultContrastSlot);
    connect(_foregroundSpinBox, &QDoubleSpinBox::valueChanged, this, &Histogram::_foregroundSpinBoxSlot);
    connect(_backgroundSpinBox, &QDoubleSpinBox::valueChanged, this, &Histogram::_backgroundSpinBoxSlot);
    connect(_logXCheckBox, &QCheckBox::toggled, this, &Histogram::_toggleLogX);
    connect(_logYCheckBox, &QCheckBox::toggled, this, &Histogram::_toggleLogY);

    // The disabled state also tells paintEvent that _newImageSlot has not run yet.
    setEnabled(false);
}

QSize Histogram::sizeHint() const { return QSize(330, 340); }

// Takes over the service's contrast and recalculates through _setContrastSlot. If that contrast is
// not defined, the slot returns early and paintEvent draws nothing until a defined one arrives.
void Histogram::_newImageSlot() {
    setEnabled(true);
    _logXCheckBox->show();
    _logYCheckBox->show();
    const ContrastData& current = _service->contrastData();
    _contrastData.foreground = current.foreground;
    _contrastData.background = current.background;
    _contrastData.colorTable = current.colorTable;
    _contrastData.defined = current.defined;
    // Forces new bins: the new image can have the same x range as the old one, and a fast update
    // would then keep the old counts.
    _contrastData.fastUpdate = false;
    _setContrastSlot(_contrastData);
    update();
}

// Does nothing without an image, statistics or a defined record. The order of the steps matters:
// the x range decides the edges, the edges decide the bins, and the bins decide the vertical
// scale.
void Histogram::_setContrastSlot(ContrastData data) {
    if (!_service->imageLoaded() || !data.defined) return;
    const QSharedPointer<const ImageStatistics> statistics = _service->statistics();
    if (!statistics) return;

    _contrastData.foreground = data.foreground;
    _contrastData.background = data.background;
    _contrastData.colorTable = data.colorTable;
    _contrastData.fastUpdate = data.fastUpdate;
    _contrastData.defined = true;
    const double oldMin = _xMin, oldMax = _xMax;
    const double fg = _contrastData.foreground, bg = _contrastData.background;

    const IntegratedHistogram& h = statistics->histogram;
    // The range reaches 10 beyond the image's values, holds both levels and starts at 0 or lower.
    // Values 100 to 4000 with background 50 and foreground 3000 give 0 to 4010.
    _xMax = std::max(fg, statistics->max + 10);
    _xMin = std::min({_xMax - 10, bg, std::min(0.0, statistics->min - 10)});

    // The bins depend on the statistics and the x range, not on the levels, so a fast update
    // within an unchanged range can keep them and skip 80 lookups.
    if (!_contrastData.fastUpdate || _xMin != oldMin || _xMax != oldMax) {
        const double linearStep = (_xMax - _xMin) * 0.05;
        // asinh acts like a logarithm for large magnitudes but is also defined at zero and for
        // negative values. For 0 to 4010 the step is about 0.45 and the first inner edge about
        // 0.465, while the linear edges are 200.5 apart.
        const double logStep = (std::asinh(_xMax) - std::asinh(_xMin)) * 0.05;
        _linearEdges[0] = _xMin;
        _logXEdges[0] = _xMin;
        // Each edge is built on the one before, so rounding adds up and the last edge can differ
        // slightly from _xMax.
        for (int i = 1; i <= BINS; ++i) {
            _linearEdges[i] = _linearEdges[i - 1] + linearStep;
            _logXEdges[i] = std::sinh(std::asinh(_logXEdges[i - 1]) + logStep);
        }
        for (int i = 0; i < BINS; ++i) {
            // Edges are rounded outwards to whole numbers, which gives a narrow bin near zero
            // something to count: 0.46 to 1.03 becomes the pixels above 0 up to 2.
            _logXBins[i] =
                binCount(countAt(h, std::ceil(_logXEdges[i + 1])), countAt(h, std::floor(_logXEdges[i])));
            _linearBins[i] = binCount(countAt(h, std::ceil(_linearEdges[i + 1])),
                                      countAt(h, std::floor(_linearEdges[i] - 1)));
        }
    }

    // At or below the background, strictly between the levels, at or above
    // the foreground: the pixels below the foreground are those at or below
    // the largest number under it.
    const std::int64_t below = h.value(bg);
    const std::int64_t underForeground = countBelow(h, fg, _service->image());
    const std::int64_t middle = std::max<std::int64_t>(underForeground - below, 0);
    const std::int64_t above = std::max<std::int64_t>(std::int64_t(h.value(_xMax)) - underForeground, 0);

    // Spin box step: 1 for integer types, and for float images a power of ten near a thousandth of
    // the x range. A range of 50000 gives s = 50 and step 10; a range of 10.5 gives s = 0.0105 and
    // step 0.1.
    double step = 1;
    if (_service->image().type() == halvren::datatypes::FLOAT) {
        const double s = std::fabs(_xMax - _xMin) * 0.001;
        if (std::isfinite(s)) {
            if (s > 1) {
                while (s > 10 * step) step *= 10;
            } else {
                while (s < 0.1 * step && step > 1e-300) step *= 0.1;
            }
        }
    }

    // Changed limits or values would emit valueChanged, and the spin box slots would send the
    // contrast back to the service from inside this update.
    _foregroundSpinBox->blockSignals(true);
    _backgroundSpinBox->blockSignals(true);
    _foregroundSpinBox->setSingleStep(step);
    // Limits come before the value because QDoubleSpinBox clamps setValue to its current range;
    // with the old limits a new level could be cut off.
    _foregroundSpinBox->setMaximum(_xMax);
    _foregroundSpinBox->setMinimum(bg + EPSILON);
    _foregroundSpinBox->setValue(fg);
    _backgroundSpinBox->setSingleStep(step);
    _backgroundSpinBox->setMaximum(fg - EPSILON);
    _backgroundSpinBox->setMinimum(_xMin);
    _backgroundSpinBox->setValue(bg);
    _foregroundSpinBox->blockSignals(false);
    _backgroundSpinBox->blockSignals(false);

    // Starting at 1 keeps the division for _yScale away from zero when all bins are empty.
    quint32 largest = 1;
    const quint32* counts = _counts();
    for (int i = 0; i < BINS; ++i) largest = std::max(largest, counts[i]);
    if (_logX) {
        // Puts _xMin at 0 and _xMax at 260; the pixel helpers add the plot's left edge at 40. On a
        // linear range of -10 to 90 the scale is 2.6 and the offset 26, so the value 0 sits at
        // pixel 66.
        _xScale = 260 / (std::asinh(_xMax) - std::asinh(_xMin));
        _xOffset = -_xScale * std::asinh(_xMin);
    } else {
        _xScale = 260 / (_xMax - _xMin);
        _xOffset = -_xScale * _xMin;
    }
    // The tallest bar gets 90 of the 100 pixels between y 50 and y 150.
    _yScale = _logY ? 90 / std::asinh(double(largest)) : 90 / double(largest);

    _countTable->setText(QStringLiteral("<table><tr><td># Pixels ") + LESS_EQUAL + QStringLiteral(" BG:  ") +
                         QString::number(below, 10) + QStringLiteral("</td></tr><tr><td>") +
                         QStringLiteral("BG &lt; # Pixels &lt; FG:  ") + QString::number(middle, 10) +
                         QStringLiteral("</td></tr><tr><td>") + QStringLiteral("# Pixels ") + GREATER_EQUAL +
                         QStringLiteral(" FG:  ") + QString::number(above, 10) +
                         QStringLiteral("</td></tr>") + QStringLiteral("</table>"));
    _countTable->show();
    update();
}

// YContrast computes both levels from the image and its mask. The slot runs before the service is
// told, because it is the slot that puts the new levels into _contrastData.
void Histogram::_defaultContrastSlot() {
    if (!_service->imageLoaded()) return;
    const YImage image = _service->image();
    const YImage mask = _service->mask();
    double upper = 1, lower = 0;
    YContrast(6.0, 10000)(upper, lower, image, &mask);
    const ContrastData& current = _service->contrastData();
    ContrastData record(upper, lower, current.colorTable, current.fastUpdate);
    // _setContrastSlot ignores a record that is not defined, so the flag has to be carried over.
    record.defined = current.defined;
    _setContrastSlot(record);
    _service->setContrastData(_contrastData);
}

void Histogram::_setThresholdValues() { _service->setContrastData(_contrastData); }

// Stores the level and passes it on. Limits, scales and count table are not recalculated here;
// that happens when the service announces a contrast to _setContrastSlot.
void Histogram::_foregroundSpinBoxSlot(double value) {
    _contrastData.foreground = value;
    _contrastData.fastUpdate = false;
    _service->setContrastData(_contrastData);
    update();
}

void Histogram::_backgroundSpinBoxSlot(double value) {
    _contrastData.background = value;
    _contrastData.fastUpdate = false;
    _service->setContrastData(_contrastData);
    update();
}

void Histogram::_toggleLogX(bool on) {
    _logX = on;
    _setContrastSlot(_contrastData);
}

void Histogram::_toggleLogY(bool on) {
    _logY = on;
    _setContrastSlot(_contrastData);
}

const quint32* Histogram::_counts() const { return _logX ? _logXBins : _linearBins; }

const double* Histogram::_edges() const { return _logX ? _logXEdges : _linearEdges; }

// asinh maps an empty bin to 0, where a plain logarithm would have no finite value.
double Histogram::_barValue(quint32 count) const { return _logY ? std::asinh(double(count)) : double(count); }

// Inverse of _xValueToPixel. On the linear range -10 to 90, pixel 170 gives (130 - 26) / 2.6 = 40.
// Pixels left of 40 give 0 rather than _xMin, so mouseMoveEvent handles those itself.
double Histogram::_pixelToXValue(int x) const {
    if (x < 40) return 0;
    const double u = (x - 40 - _xOffset) / _xScale;
    return _logX ? std::sinh(u) : u;
}

int Histogram::_xValueToPixel(double v) const {
    const double f = _logX ? std::asinh(v) : v;
    const double p = 40 + _xOffset + f * _xScale;
    // Nothing maps left of the plot origin, NaN included.
    return toInt((p > 40 ? p : 40.0) + 0.5);
}

// Returns the zone under a point: 0 background, 1 between the levels, 2 foreground, 3 outside.
// With the background at pixel 100 and the foreground at 200, x 30 to 100 is zone 0, 101 to 201
// zone 1 and 202 to 310 zone 2. The ten pixels on either side of the plot area leave both outer
// zones something to grab at the ends of the range.
int Histogram::_getCursorPos(const QPoint& p) const {
    const int F = _xValueToPixel(_contrastData.foreground);
    const int B = std::max(_xValueToPixel(_contrastData.background), 30);
    if (p.y() < 50 || p.y() > 150) return 3;
    if (p.x() <= B && p.x() >= 30) return 0;
    if (p.x() < 30) return 3;
    // The 2 pixels past the foreground match the zone drawn in paintEvent; change both together.
    if (p.x() < std::min(F + 2, 310)) return 1;
    if (p.x() <= 310) return 2;
    return 3;
}

void Histogram::_setCursorInfo() {
    if (_getCursorPos(QPoint(_cursorX, _cursorY)) == 3 || _cursorX < 40) {
        _cursorValid = false;
        return;
    }
    const double v = _pixelToXValue(_cursorX);
    const double* edges = _edges();
    int bin = -1;
    // The first upper edge above v gives the bin. Right of the last edge there is none, and the
    // readout is switched off.
    for (int i = 0; i < BINS; ++i)
        if (edges[i + 1] > v) {
            bin = i;
            break;
        }
    if (bin < 0) {
        _cursorValid = false;
        return;
    }
    const quint32 count = _counts()[bin];
    _cursorText = QStringLiteral("(") + QString::number(v, 'g', 3) + QStringLiteral(",") +
                  QString::number(count, 10) + QStringLiteral(")");
    _cursorValid = true;
    _markerX = _cursorX;
    // Same height formula as the bars in paintEvent, so the marker sits on top of its bar.
    _markerY = 150 - toInt(_barValue(count) * _yScale);
}

bool Histogram::event(QEvent* event) {
    if (event->type() == QEvent::Leave && _contrastData.defined) {
        _pushInteractiveEnd();
        return true;
    }
    return QWidget::event(event);
}

// Ends a drag with one full update, on button release or when the mouse leaves the widget. Without
// a pending fast update nothing is sent.
void Histogram::_pushInteractiveEnd() {
    if (_contrastData.fastUpdate) {
        _contrastData.fastUpdate = false;
        _service->setContrastData(_contrastData);
    }
}

void Histogram::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    _lastMouseX = p.x();
    _lastMouseY = p.y();
    // The zone is fixed at the press, so the drag keeps moving the same level when the pointer
    // crosses into another zone.
    _grabbedZone = _getCursorPos(p);
    // Drags shift these marker pixels by the mouse movement, so a level does not jump to the
    // pointer when it is grabbed some way off.
    _foregroundDragPixel = _xValueToPixel(_contrastData.foreground);
    _backgroundDragPixel = _xValueToPixel(_contrastData.background);
    _foregroundZoneColor = _normalFGBGColor;
    _backgroundZoneColor = _normalFGBGColor;
}

void Histogram::mouseReleaseEvent(QMouseEvent*) { _pushInteractiveEnd(); }

void Histogram::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    _cursorX = p.x();
    _cursorY = p.y();
    _setCursorInfo();

    if (event->buttons() & Qt::LeftButton) {
        const int dx = p.x() - _lastMouseX;
        const double fg = _contrastData.foreground, bg = _contrastData.background;
        double newFg = fg, newBg = bg;
        // The value under a dragged marker; left of the plot origin the x
        // minimum, so that a drag past the left end reaches it.
        auto valueAt = [this](int pixel) { return pixel < 40 ? _xMin : _pixelToXValue(pixel); };
        switch (_grabbedZone) {
            // Moves both levels, keeping their distance in value. At the left end the background
            // stops at _xMin and the distance shrinks: with levels 100 and 300 on a range from 0,
            // dragging the foreground to 150 gives background 0, not -50.
            case 1: {
                _foregroundDragPixel += dx;
                double n = valueAt(_foregroundDragPixel);
                if (n > _xMax) {
                    n = _xMax;
                    // The marker pixel goes back to the limit together with the level; otherwise
                    // the pointer would have to make up the overshoot before the level moved
                    // again.
                    _foregroundDragPixel = _xValueToPixel(n);
                } else if (n <= _xMin + EPSILON) {
                    n = _xMin + EPSILON;
                    _foregroundDragPixel = _xValueToPixel(n);
                }
                newFg = n;
                newBg = std::min(std::max(n + (bg - fg), _xMin), std::min(_xMax, n - EPSILON));
                break;
            }
            case 2: {
                _foregroundDragPixel += dx;
                double n = valueAt(_foregroundDragPixel);
                // The foreground moves alone, between the background and _xMax. The upper limit is
                // checked last, so it wins if the two conflict.
                if (n <= bg + EPSILON) {
                    n = bg + EPSILON;
                    _foregroundDragPixel = _xValueToPixel(n);
                }
                if (n > _xMax) {
                    n = _xMax;
                    _foregroundDragPixel = _xValueToPixel(n);
                }
                newFg = n;
                break;
            }
            case 0: {
                _backgroundDragPixel += dx;
                double n = valueAt(_backgroundDragPixel);
                if (n >= fg - EPSILON) {
                    n = fg - EPSILON;
                    _backgroundDragPixel = _xValueToPixel(n);
                }
                if (n < _xMin) {
                    n = _xMin;
                    _backgroundDragPixel = _xValueToPixel(n);
                }
                newBg = n;
                break;
            }
            default:
                break;
        }
        _contrastData.foreground = std::min(newFg, 2147483647.0);
        _contrastData.background = std::max(newBg, -2147483648.0);
        // Marks an interim state of the drag; _pushInteractiveEnd clears the flag later.
        _contrastData.fastUpdate = true;
        _service->setContrastData(_contrastData);
    } else if (event->buttons() == Qt::NoButton) {
        setCursor(p.y() >= 50 && p.y() <= 150 ? Qt::CrossCursor : Qt::ArrowCursor);
        const int zone = _getCursorPos(p);
        // Between the levels both zones light up, because a drag there moves both.
        _backgroundZoneColor = (zone == 0 || zone == 1) ? _hoveredFGBGColor : _normalFGBGColor;
        _foregroundZoneColor = (zone == 2 || zone == 1) ? _hoveredFGBGColor : _normalFGBGColor;
    }

    _lastMouseX = p.x();
    _lastMouseY = p.y();
    update();
}

void Histogram::wheelEvent(QWheelEvent* event) { QWidget::wheelEvent(event); }

void Histogram::paintEvent(QPaintEvent*) {
    if (!_service->imageLoaded() || !_contrastData.defined) return;
    // An image can be present although newImageSignal was not received, for example when it was
    // loaded before this widget was built. The first paint then does that setup.
    if (!isEnabled()) _newImageSlot();

    QPainter painter(this);
    const QFont small(GLOBALSTYLE::fontFamily, 8);
    const QFont large(GLOBALSTYLE::fontFamily, 10);
    const QPen white(QBrush(QColor(255, 255, 255, 255)), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);

    painter.setPen(white);
    painter.drawRect(QRect(10, 10, 310, 180));

    painter.setFont(large);
    const int T = (QFontMetrics(large).xHeight() + 60) / 2;
    painter.drawText(QPoint(30, T), QStringLiteral("Histogram"));

    painter.setFont(small);
    const QFontMetrics sm(small);
    const int wI = sm.horizontalAdvance(QStringLiteral("Intensity"));
    const int wL = sm.horizontalAdvance(QStringLiteral("Log"));
    const int wP = sm.horizontalAdvance(QStringLiteral("# Pixels"));
    const int X = 30 + (280 - (wI + 25 + wL)) / 2;
    painter.drawText(QPoint(X, 185), QStringLiteral("Intensity"));
    _logXCheckBox->setGeometry(QRect(QPoint(X + wI + 10, 177), QPoint(X + wI + 49, 184)));
    painter.drawText(QPoint(X + wI + 25, 185), QStringLiteral("Log"));

    // After this turn a point (x, y) lands on the screen at (y, -x), so the negative t runs up the
    // left side. The check box is a widget and ignores the painter's transform, which is why its
    // rectangle uses -t.
    painter.rotate(-90);
    const int t = -50 - (wP + wL + 125) / 2;
    painter.drawText(QPoint(t, 25), QStringLiteral("# Pixels"));
    _logYCheckBox->setGeometry(QRect(QPoint(17, -t - wP - 50), QPoint(24, -t - wP - 11)));
    painter.drawText(QPoint(t + wP + 25, 25), QStringLiteral("Log"));
    painter.rotate(90);

    const quint32* counts = _counts();
    const double* edges = _edges();
    for (int i = 0; i < BINS; ++i) {
        const int h = toInt(_barValue(counts[i]) * _yScale);
        const int L = _xValueToPixel(edges[i]);
        const int R = _xValueToPixel(edges[i + 1]);
        painter.fillRect(QRect(L, 150 - h, R - L, h), QColor(255, 255, 255, 255));
    }

    // The zones are filled after the bars with translucent colours, so the bars stay visible
    // underneath.
    const int Z = std::min(_xValueToPixel(_contrastData.foreground) + 2, 310);
    painter.fillRect(QRect(Z, 50, 310 - Z, 100), _foregroundZoneColor);
    const int W = std::min(_xValueToPixel(_contrastData.background) - 30, 280);
    painter.fillRect(QRect(30, 50, W, 100), _backgroundZoneColor);

    // Colour bar: the level under every column through the current contrast.
    const YColorTable* table =
        _contrastData.colorTable ? _contrastData.colorTable : _service->defaultColorTable();
    // Order of choice: the contrast's own table, the service's default, then grey, so that there
    // is a table to dereference below.
    if (!table) table = &YColorTable::grey();
    YImage levels(260, 1, halvren::datatypes::INT, 4);
    auto* level = reinterpret_cast<std::int32_t*>(levels.data());
    // _pixelToXValue follows the current x scale, so the colours line up with the bars above in
    // both modes.
    for (int i = 0; i < 260; ++i) level[i] = toInt(_pixelToXValue(40 + i));
    const YImage colours =
        YColorMap::rgb(levels, _contrastData.foreground, _contrastData.background,
                       _contrastData.logForeground(), *table, "RGBA", nullptr, nullptr, 0, false, false);
    QColor barColours[260];
    const char* words = colours.cdata();
    for (int i = 0; i < 260; ++i) {
        std::uint32_t word = 0;
        // memcpy reads the word without relying on the buffer's alignment. Red, green and blue
        // come from the top three bytes.
        std::memcpy(&word, words + 4 * i, 4);
        barColours[i] = QColor(int(word >> 24), int((word >> 16) & 255), int((word >> 8) & 255));
        painter.setPen(barColours[i]);
        painter.drawLine(40 + i, 155, 40 + i, 165);
    }

    if (_cursorValid) {
        const QColor darkBlue(0, 25, 100, 255);
        painter.setPen(QPen(QBrush(darkBlue), 1, Qt::SolidLine));
        painter.drawLine(_markerX - 3, _markerY, _markerX + 3, _markerY);
        painter.drawLine(_markerX, _markerY - 3, _markerX, _markerY + 3);
        painter.setFont(small);
        painter.setPen(QColor(155, 170, 255, 255));
        painter.drawText(QPoint(305 - sm.horizontalAdvance(_cursorText), T), _cursorText);
        QColor marker(0, 0, 0);
        if (table->identifier() != "Rainbow") {
            // The clamp matters at the right end: a marker at pixel 300 would be index 260, one
            // past the last colour.
            const QColor& under = barColours[std::clamp(_markerX - 40, 0, 259)];
            marker =
                QColor::fromHsv(darkBlue.hsvHue(), darkBlue.hsvSaturation(), under.value() < 128 ? 255 : 0);
        }
        painter.setPen(marker);
        painter.drawLine(_markerX, 155, _markerX, 165);
    }
}

}  // namespace ostrel
