/*
 * Wraps a recursive mutex with an owner thread and a depth count, both changed only while the
 * mutex is held, and checks them at each lock, unlock and at destruction.
 */
#include "model/DebugMutex.h"

#include <QtGlobal>

// A failed check stops the program in every build, naming the condition and
// the source file.
#define DEBUG_MUTEX_CHECK(cond)                                                               \
    do {                                                                                      \
        if (!(cond)) qFatal("ASSERT: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__); \
    } while (false)

namespace ostrel {

DebugMutex::~DebugMutex() { DEBUG_MUTEX_CHECK(_status == 0); }

void DebugMutex::lock() {
    _mutex.lock();
    DEBUG_MUTEX_CHECK(_status == 0 || _process == QThread::currentThreadId());
    // A thread that locks twice reaches 2 and must unlock twice.
    ++_status;
    _process = QThread::currentThreadId();
}

bool DebugMutex::tryLock() {
    if (!_mutex.tryLock()) return false;
    DEBUG_MUTEX_CHECK(_status == 0 || _process == QThread::currentThreadId());
    ++_status;
    _process = QThread::currentThreadId();
    return true;
}

void DebugMutex::unlock() {
    DEBUG_MUTEX_CHECK(_status > 0 && _process == QThread::currentThreadId());
    // The count drops before the mutex is released, because afterwards another thread may already
    // be changing it.
    --_status;
    _mutex.unlock();
}

}  // namespace ostrel
