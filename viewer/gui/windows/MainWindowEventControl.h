#pragma once
// Each main window has one MainWindowEventControl, an event filter of the
// application object that fills the process-wide table of held keys
// (HeldKeys.h) while its window is the active window and, in keyboard
// shortcut mode, hands key and mouse events to the active sub-window.

#include <QObject>

#include "input/HeldKeys.h"

namespace ostrel {

class MainWindow;

class MainWindowEventControl : public QObject {
    Q_OBJECT

public:
    // A child of window, installed as event filter of the application.
    explicit MainWindowEventControl(MainWindow* window);
    ~MainWindowEventControl() override;

    // True when the last recorded event of key was a press; a key never
    // recorded is entered as released and answers false.
    static bool keyPressed(int key);

    // True when the event was consumed (by the active sub-window's handler).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainWindow* _mainWindow;
};

}  // namespace ostrel
