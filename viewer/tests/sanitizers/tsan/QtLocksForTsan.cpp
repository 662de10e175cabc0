// Loaded first (LD_PRELOAD) into the viewer's programs under ThreadSanitizer.
// Qt's inline QMutex::lock and unlock tell the sanitizer about the lock, but
// libQt6Core itself is not instrumented: QWaitCondition::wait gives the mutex
// up and takes it back inside Qt, and QRecursiveMutex locks entirely inside
// Qt. Without being told, the sanitizer takes every wait for a mutex still
// held (then a double lock when another thread takes it) and sees no order
// between the threads of a recursive mutex, and reports races that are none.
// These wrappers call Qt's own functions and tell the sanitizer what they did.
// Built without instrumentation; the sanitizer's runtime comes with the
// program.

#include <sanitizer/tsan_interface.h>

#include <QDeadlineTimer>
#include <QMutex>
#include <QReadWriteLock>
#include <QWaitCondition>

#include "ModelledQt.h"
#include "QtSymbol.h"

namespace {

using ostrel::tsan::qtFunction;

void released(void* mutex) {
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
}

void retaken(void* mutex) {
    __tsan_mutex_pre_lock(mutex, 0);
    __tsan_mutex_post_lock(mutex, 0, 0);
}

}  // namespace

bool QWaitCondition::wait(QMutex* mutex, QDeadlineTimer deadline) {
    using Fn = bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer);
    static const Fn qt = qtFunction<Fn>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    released(mutex);
    const bool woken = qt(this, mutex, deadline);
    retaken(mutex);
    return woken;
}

bool QWaitCondition::wait(QMutex* mutex, unsigned long ms) {
    using Fn = bool (*)(QWaitCondition*, QMutex*, unsigned long);
    static const Fn qt = qtFunction<Fn>("_ZN14QWaitCondition4waitEP6QMutexm");
    released(mutex);
    const bool woken = qt(this, mutex, ms);
    retaken(mutex);
    return woken;
}

// A recursive mutex is seen as an order (release, acquire) between its
// holders: its ownership stays with Qt.
bool QRecursiveMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT {
    using Fn = bool (*)(QRecursiveMutex*, int);
    static const Fn qt = qtFunction<Fn>("_ZN15QRecursiveMutex7tryLockEi");
    const bool locked = qt(this, timeout);
    if (locked) __tsan_acquire(this);
    return locked;
}

void QRecursiveMutex::unlock() noexcept {
    using Fn = void (*)(QRecursiveMutex*);
    static const Fn qt = qtFunction<Fn>("_ZN15QRecursiveMutex6unlockEv");
    __tsan_release(this);
    qt(this);
}
