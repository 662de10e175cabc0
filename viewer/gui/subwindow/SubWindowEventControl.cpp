/*
 * Turns mouse and key events into changes of the display levels, the zoom or the image shown. A
 * press stores the pointer position, each move with F or B held sends a contrast record marked as
 * a fast update, and the release sends a final record without that mark. Until an image is loaded
 * the events pass through untouched.
 */
#include "subwindow/SubWindowEventControl.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>

#include <algorithm>
#include <climits>
#include <cmath>

#include "input/HeldKeys.h"
#include "model/OstrelService.h"
#include "statistics/ImageStatistics.h"
#include "subwindow/SubWindow.h"

namespace ostrel {

namespace {

// One pixel of horizontal travel moves a level by this much on the asinh
// scale: about 2 % of a large level, about 0.02 near zero.
constexpr double STEP_PER_PIXEL = 0.02;
// The asinh scale is limited to +-44, the levels stay this far apart.
constexpr double SCALE_LIMIT = 44.0;
constexpr double MINIMUM_GAP = 0.001;

// Moves the level on the asinh scale, which also handles zero and negative levels. With dx = 10
// the shift is 0.2: a level of 100 becomes about 122.1, a level of 0 about 0.201. The clamp keeps
// the result finite.
double dragged(double level, int dx) {
    return std::sinh(std::clamp(std::asinh(level) + STEP_PER_PIXEL * dx, -SCALE_LIMIT, SCALE_LIMIT));
}

// A whole number toward zero, limited to the range of int.
double wholeInt(double value) { return std::trunc(std::clamp(value, double(INT_MIN), double(INT_MAX))); }

// On that layout plus needs Shift on the equals key, so the bare key may zoom in too. Without an
// input method the answer is false.
bool usKeyboard() {
    const QInputMethod* input = QGuiApplication::inputMethod();
    return input && input->locale().territory() == QLocale::UnitedStates;
}

}  // namespace

// Reads the model from the window at once, so the window must already have it. As its child, this
// object is deleted with the window.
SubWindowEventControl::SubWindowEventControl(SubWindow* subWindow)
    : _subWindow(subWindow), _service(subWindow->service()) {
    setParent(subWindow);
}

bool SubWindowEventControl::event(QEvent* event) {
    if (!_service->imageLoaded()) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            _lastX = global.x();
            _lastY = global.y();
            return false;
        }
        // fastUpdate is set only by a drag step, so a plain click sends nothing. The levels are
        // read from the model again, so the final record does not bring back older ones.
        case QEvent::MouseButtonRelease:
            // The drag ends with one record that the drawers take in full.
            if (_workingRecord.fastUpdate) {
                const ContrastData& current = _service->contrastData();
                _workingRecord.defined = current.defined;
                _workingRecord.foreground = current.foreground;
                _workingRecord.background = current.background;
                _workingRecord.colorTable = current.colorTable;
                _workingRecord.fastUpdate = false;
                _service->setContrastData(_workingRecord);
            }
            return false;
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->buttons() == Qt::NoButton) return false;
            const QPoint global = mouse->globalPosition().toPoint();
            return _dragStep(global.x(), global.y());
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Keys pressed together with Ctrl are left to other handlers.
            if (!keyHeld(key) || keyHeld(Qt::Key_Control)) return false;
            switch (key) {
                case Qt::Key_P:
                    // P and N move by one image, whatever step the title bar has selected.
                    _service->nextImage(-1, true);
                    return true;
                case Qt::Key_N:
                    _service->nextImage(1, true);
                    return true;
                case Qt::Key_Plus:
                    _subWindow->zoom(1);
                    return true;
                case Qt::Key_Equal:
                    if (!usKeyboard()) return false;
                    _subWindow->zoom(1);
                    return true;
                case Qt::Key_Minus:
                    _subWindow->zoom(-1);
                    return true;
                default:
                    return false;
            }
        }
        default:
            return false;
    }
}

// F is tested first and wins when both keys are held. A level that would cross the other stops
// 0.001 short of it: with background 9, a foreground dragged from 10 by -10 pixels would be about
// 8.18 and becomes 9.001.
bool SubWindowEventControl::_dragStep(int globalX, int globalY) {
    const int dx = globalX - _lastX;
    if (keyHeld(Qt::Key_F)) {
        _workingRecord = _service->contrastData();
        const double foreground = _workingRecord.foreground;
        const double background = _workingRecord.background;
        const double f = dragged(foreground, dx);
        if (f == foreground) return true;
        _workingRecord.foreground = f > background ? f : background + MINIMUM_GAP;
    } else if (keyHeld(Qt::Key_B)) {
        _workingRecord = _service->contrastData();
        const double foreground = _workingRecord.foreground;
        const double background = _workingRecord.background;
        const double b = wholeInt(dragged(background, dx));
        // _lastX stays put here, so that slow travel adds up: from a background of 5, one pixel to
        // the right gives 5.10, cut to 5, and the ninth pixel reaches 6.
        if (b == background) return true;
        // Without whole-image statistics there is no minimum to stop at.
        double v = b;
        if (const auto statistics = _service->statistics()) v = std::max(b, statistics->min);
        _workingRecord.background = v < foreground ? v : foreground - MINIMUM_GAP;
    } else {
        return false;
    }
    _workingRecord.fastUpdate = true;
    _service->setContrastData(_workingRecord);
    // Also moved on when a limit cut the step short, so the level responds as soon as the pointer
    // turns back.
    _lastX = globalX;
    _lastY = globalY;
    return true;
}

}  // namespace ostrel
