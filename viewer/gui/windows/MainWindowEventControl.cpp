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

// Every event of the application passes here before it is delivered,
// whichever object receives it.
bool MainWindowEventControl::eventFilter(QObject*, QEvent* event) {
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
    // Keys only when the sub-window itself has the focus; mouse buttons,
    // moves and the wheel over any widget.
    if ((keyEvent && active->hasFocus()) || mouseEvent) return active->subWindowEventControl()->event(event);
    return false;
}

bool MainWindowEventControl::keyPressed(int key) { return keyHeld(key); }

}  // namespace ostrel
