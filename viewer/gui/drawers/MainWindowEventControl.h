#pragma once
// The process-wide table of held keys: which Qt key codes were last seen
// pressed. Any code may ask it, from any thread; the main window's event
// filter fills it.

#include <QObject>

namespace ostrel {

class MainWindowEventControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // True when the last recorded event of key was a press; a key never
    // recorded is entered as released and answers false.
    static bool keyPressed(int key);
};

// Records key as pressed (true) or released (false).
void setKeyPressed(int key, bool pressed);

}  // namespace ostrel
