#include "input/HeldKeys.h"

#include <QMutexLocker>
#include <QRecursiveMutex>

#include <map>

namespace ostrel {

namespace {

// Both live for the whole process; the function-local statics are built on
// first use, before any caller can reach them.
std::map<int, bool>& pressedKeysTable() {
    static std::map<int, bool> table;
    return table;
}

QRecursiveMutex& pressedKeysMutex() {
    static QRecursiveMutex mutex;
    return mutex;
}

}  // namespace

bool keyHeld(int key) {
    QMutexLocker lock(&pressedKeysMutex());
    return pressedKeysTable()[key];
}

void setKeyPressed(int key, bool pressed) {
    QMutexLocker lock(&pressedKeysMutex());
    pressedKeysTable()[key] = pressed;
}

}  // namespace ostrel
