#include "windows/MainWindowEventControl.h"

#include <QApplication>
#include <QKeyEvent>

#include "subwindow/SubWindow.h"
#include "subwindow/SubWindowEventControl.h"
#include "windows/MainWindow.h"

namespace ostrel {

MainWindowEventControl::MainWindowEventControl(MainWindow* window) : QObject(window), _mainWindow(window) {
    QCoreApplication::instance()->installEventFilter(this);
}

MainWindowEventControl::~MainWindowEventControl() = default;

namespace {

// Whether a key delivered to watched belongs to the sub-window's shortcuts:
// the sub-window or any widget inside it holds the focus (a click in the
// image gives it to the view), except a field that takes text.
bool keyForSubWindow(const QObject* watched, const QWidget* subWindow) {
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (!widget || (widget != subWindow && !subWindow->isAncestorOf(widget))) return false;
    return !widget->testAttribute(Qt::WA_InputMethodEnabled);
}

}  // namespace

// Every event of the application passes here before it is delivered,
// whichever object receives it (a key first to the window, then to the
// focus widget and, while none takes it, to its parents).
bool MainWindowEventControl::eventFilter(QObject* watched, QEvent* event) {
    if (QApplication::activeWindow() != _mainWindow) return false;

    const QEvent::Type type = event->type();
    const bool keyEvent = type == QEvent::KeyPress || type == QEvent::KeyRelease;
    if (keyEvent) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Escape is neither recorded nor handed on: it belongs to the Keys
        // action.
        if (key == Qt::Key_Escape) return false;
        setKeyPressed(key, type == QEvent::KeyPress);
    }

    if (!_mainWindow->keyboardShortcutMode()) return false;
    SubWindow* active = _mainWindow->activeSubWindow();
    if (!active) return false;

    const bool mouseEvent = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                            type == QEvent::MouseMove || type == QEvent::Wheel;
    // Keys only as they reach a widget inside the sub-window; mouse
    // buttons, moves and the wheel over any widget.
    if ((keyEvent && keyForSubWindow(watched, active)) || mouseEvent)
        return active->subWindowEventControl()->event(event);
    return false;
}

bool MainWindowEventControl::keyPressed(int key) { return keyHeld(key); }

}  // namespace ostrel
