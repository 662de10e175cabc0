#pragma once
// A recursive mutex that asserts its owner thread and its lock count: locking
// or unlocking from the wrong thread, or destroying it while held, stops the
// program with the failed condition.

#include <QRecursiveMutex>
#include <QThread>

namespace ostrel {

class DebugMutex {
public:
    DebugMutex() = default;
    DebugMutex(const DebugMutex&) = delete;
    DebugMutex& operator=(const DebugMutex&) = delete;
    ~DebugMutex();

    void lock();
    void unlock();
    bool tryLock();

private:
    QRecursiveMutex _mutex;
    Qt::HANDLE _process = nullptr;  // the thread that took the lock last
    int _status = 0;                // how many times the lock is held
};

}  // namespace ostrel
