// Built only under ThreadSanitizer and run with ostrel_tsan_qt preloaded:
// the patterns the viewer's threads use with Qt's locks must draw no report
// (the sanitizer then ends the program with status 66 and the test fails).
// Without the preloaded library each of them draws a false one.

#include <gtest/gtest.h>

#include <QMutex>
#include <QRecursiveMutex>
#include <QThread>
#include <QWaitCondition>

#include <memory>

namespace {

struct Shared {
    QMutex mutex;
    QWaitCondition wake;
    bool ready = false;
    int value = 0;
    QRecursiveMutex recursive;
    int counter = 0;
};

}  // namespace

TEST(QtLocksUnderTsan, WritesAfterAWakeBeforeTheUnlockAreSeenInOrder) {
    Shared s;
    int seen = 0;
    std::unique_ptr<QThread> waiter(QThread::create([&] {
        QMutexLocker lock(&s.mutex);
        while (!s.ready) s.wake.wait(&s.mutex);
        seen = s.value;
    }));
    waiter->start();
    QThread::msleep(50);  // most often the waiter is waiting by now
    {
        QMutexLocker lock(&s.mutex);
        s.wake.wakeAll();
        s.ready = true;
        s.value = 42;
    }
    ASSERT_TRUE(waiter->wait(60000));
    EXPECT_EQ(seen, 42);
}

TEST(QtLocksUnderTsan, ARecursiveMutexOrdersItsHolders) {
    Shared s;
    std::unique_ptr<QThread> other(QThread::create([&] {
        for (int i = 0; i < 1000; ++i) {
            QMutexLocker outer(&s.recursive);
            QMutexLocker inner(&s.recursive);
            ++s.counter;
        }
    }));
    other->start();
    for (int i = 0; i < 1000; ++i) {
        QMutexLocker lock(&s.recursive);
        ++s.counter;
    }
    ASSERT_TRUE(other->wait(60000));
    EXPECT_EQ(s.counter, 2000);
}
