// Part of the library loaded first into the viewer's programs under
// ThreadSanitizer (see QtLocksForTsan.cpp): the order Qt's uninstrumented
// thread pool gives its tasks, told to the sanitizer.
//
// A task is handed to a pool thread under the pool's own lock: a thread busy
// with an earlier task takes the next one from the queue without waiting for
// a wake, and the sanitizer sees no order between the starter's writes and
// the task's reads. waitForDone returns once every task has ended, which the
// sanitizer sees only when it had to wait. Here the pool is given a small
// task of ours around each task: its start orders before its run, its end
// before the pool's waitForDone. It owns and deletes the task as the pool
// would (a task taken back with tryTake is then not found: the pool runs it).
//
// Qt's event queue is told in QtEventsForTsan.cpp (the viewer uses no
// futures, whose waits stay unseen).

#include <sanitizer/tsan_interface.h>

#include <QRunnable>
#include <QThreadPool>

#include "ModelledQt.h"
#include "QtSymbol.h"

namespace {

using ostrel::tsan::qtFunction;

class HandedTask final : public QRunnable {
public:
    HandedTask(QRunnable* task, QThreadPool* pool) : _task(task), _pool(pool), _owned(task->autoDelete()) {
        setAutoDelete(true);
        __tsan_release(this);
    }
    HandedTask(const HandedTask&) = delete;
    HandedTask& operator=(const HandedTask&) = delete;
    // A task the pool drops unrun (clear) is deleted as the pool would.
    ~HandedTask() override {
        if (_owned) delete _task;
    }

    void run() override {
        __tsan_acquire(this);
        _task->run();
        if (_owned) delete _task;
        _owned = false;
        __tsan_release(_pool);
    }

private:
    QRunnable* _task;
    QThreadPool* _pool;
    bool _owned;
};

}  // namespace

void QThreadPool::start(QRunnable* runnable, int priority) {
    using Fn = void (*)(QThreadPool*, QRunnable*, int);
    static const Fn qt = qtFunction<Fn>("_ZN11QThreadPool5startEP9QRunnablei");
    qt(this, runnable ? new HandedTask(runnable, this) : nullptr, priority);
}

bool QThreadPool::waitForDone(int msecs) {
    using Fn = bool (*)(QThreadPool*, int);
    static const Fn qt = qtFunction<Fn>("_ZN11QThreadPool11waitForDoneEi");
    const bool done = qt(this, msecs);
    if (done) __tsan_acquire(this);
    return done;
}
