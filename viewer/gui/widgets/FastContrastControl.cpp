/*
 * Maps the columns of a strip to image levels through asinh and lets a drag pick the foreground.
 * Opening with exec copies the service's contrast and derives the scale that painting and dragging
 * both rely on. A drag turns the slider's column back into a level and sends the contrast with
 * fastUpdate set; the release sends it once more with the flag cleared. Between these steps
 * _contrast holds the working copy that the strip is painted from.
 */
#include "widgets/FastContrastControl.h"

#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <yimage/YColorMap.h>
#include <yimage/YColorTable.h>
#include <yimage/YImage.h>

#include "model/OstrelService.h"
#include "style/SharedIcons.h"

// Stands outside the namespace because Q_INIT_RESOURCE declares a function that has to be found at
// global scope.
static void initWidgetsResources() { Q_INIT_RESOURCE(widgets); }

namespace ostrel {

using halvren::imglib::YColorMap;
using halvren::imglib::YColorTable;
using halvren::imglib::YImage;

namespace {

// The strip spans 22 units of asinh(level) across its width.
constexpr double kAsinhSpan = 22.0;
// The largest level the integer ramp may hold.
constexpr double kRampLimit = 2147483646.0;

// Truncated toward zero and clamped to the int range; NaN gives 0.
std::int32_t toInt32(double value) {
    if (std::isnan(value)) return 0;
    // Casting a double beyond the int range is undefined behaviour, so both ends are caught before
    // the cast.
    if (value >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(value);
}

}  // namespace

FastContrastControl::FastContrastControl(QWidget* parent, OstrelService* service)
    : DropDownWidget(parent), _service(service) {
    initWidgetsResources();
    QPalette palette(QColor(60, 60, 60));
    palette.setColor(QPalette::Window, QColor(60, 60, 60));
    setPalette(palette);
    setAutoFillBackground(true);
    setMinimumHeight(30);
    setGeometry(0, 0, 200, 30);
    setIcon(sharedIcon(QStringLiteral(":icons/levels.svg")));
    action()->setToolTip(QStringLiteral(
        "Set image contrast. For a more sophisticated tool refer to Tools -> View -> Histogram."));
}

FastContrastControl::~FastContrastControl() = default;

QSize FastContrastControl::sizeHint() const { return QSize(200, 30); }

void FastContrastControl::exec() {
    _contrast = _service->contrastData();
    // Pixels per asinh unit; a width of 0 counts as 1, which keeps _invScale finite.
    _scale = std::max(width(), 1) * (1.0 / kAsinhSpan);
    _invScale = 1.0 / _scale;
    _asinhBackground = std::asinh(_contrast.background);
    // Puts the background at column 0. With width 200, background 0 and foreground 1000, _scale is
    // 9.09, asinh(1000) is 7.60 and the slider lands on column 69.
    _offset = -_scale * _asinhBackground;
    _sliderX = toInt32(_scale * std::asinh(_contrast.foreground) + _offset);
    DropDownWidget::exec();
}

void FastContrastControl::mousePressEvent(QMouseEvent* event) {
    _lastMouseX = event->position().toPoint().x();
}

void FastContrastControl::mouseMoveEvent(QMouseEvent* event) {
    const int x = event->position().toPoint().x();
    // Moves by the pointer's step, so a press away from the slider does not make it jump.
    _sliderX += x - _lastMouseX;
    _sliderX = std::min(_sliderX, width() - 1);
    // Applied last, so that a width of 0 still gives column 0.
    _sliderX = std::max(_sliderX, 0);
    _lastMouseX = x;

    // Read anew, so that the other fields keep what the service holds now and only the foreground
    // is replaced.
    _contrast = _service->contrastData();
    // The inverse of the mapping in exec: column 69 at width 200 and background 0 gives
    // sinh(7.59), about 989.2, stored as 989.
    _contrast.foreground = std::trunc(std::sinh(_sliderX * _invScale + _asinhBackground));
    _contrast.fastUpdate = true;
    repaint();
    _setThresholdValues();
}

void FastContrastControl::mouseReleaseEvent(QMouseEvent*) { _finished(); }

void FastContrastControl::paintEvent(QPaintEvent*) {
    if (!_service->imageLoaded()) return;
    if (!_contrast.defined) _contrast = _service->contrastData();

    const int w = width();
    const int h = height();
    if (w <= 0) return;

    const double logForeground = _contrast.logForeground();
    // One factor scales the ramp and the three levels passed with it, so their ratios hold while
    // logForeground is brought within the int range.
    const double k = logForeground > kRampLimit ? kRampLimit / logForeground : 1.0;

    YImage ramp(w, 1, halvren::datatypes::INT, 4);
    auto* level = reinterpret_cast<std::int32_t*>(ramp.data());
    for (int i = 0; i < w; ++i) level[i] = toInt32(k * std::sinh(i * _invScale + _asinhBackground));

    const YColorTable* table = _contrast.colorTable ? _contrast.colorTable : _service->defaultColorTable();
    if (!table) table = &YColorTable::grey();
    const YImage colours =
        YColorMap::rgb(ramp, _contrast.foreground * k, _contrast.background * k, logForeground * k, *table,
                       "RGBA", nullptr, nullptr, 0, false, false);

    QPainter painter(this);
    const char* words = colours.cdata();
    for (int i = 0; i < w; ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, words + 4 * std::size_t(i), 4);
        // Red is the top byte of the word, then green and blue; the lowest byte is dropped and the
        // column drawn opaque.
        painter.setPen(QColor(int(word >> 24), int((word >> 16) & 255), int((word >> 8) & 255), 255));
        painter.drawLine(i, 0, i, h);
    }

    QSvgRenderer slider(QStringLiteral(":icons/contrastslider.svg"));
    slider.render(&painter, QRectF(_sliderX - 5, 0, 11, h));
}

void FastContrastControl::_setThresholdValues() { _service->setContrastData(_contrast); }

void FastContrastControl::_finished() {
    _contrast.fastUpdate = false;
    _service->setContrastData(_contrast);
}

}  // namespace ostrel
