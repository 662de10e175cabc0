// Built only under ThreadSanitizer and run with ostrel_tsan_qt preloaded:
// the patterns the viewer's threads use with Qt's locks, thread pool, event
// queue and futures must draw no report (the sanitizer then ends the program
// with status 66 and the test fails). Without the preloaded library each
// test of Qt's locks and pool draws a false one; the event queue and futures
// need no help, and their tests keep it so.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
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

QCoreApplication* application() {
    static int argc = 1;
    static char name[] = "test_viewer_tsan_qt";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

// Runs the events of this thread until done() holds (at most a minute).
template <class Done>
bool processUntil(Done done) {
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// A sender with the signals moc writes for our classes (activate).
class Courier : public QObject {
    Q_OBJECT
signals:
    void carried();
    void asked();
};

// A receiver of ours: Qt delivers through its virtual event function.
class Desk : public QObject {};

// A task the pool must neither own nor delete.
class KeptTask : public QRunnable {
public:
    KeptTask() { setAutoDelete(false); }
    void run() override { made = given + 1; }
    int given = 0;
    int made = 0;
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

TEST(QtPoolUnderTsan, ATaskRunsAfterItsStartAndEndsBeforeWaitForDone) {
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    // The pool's one thread is kept busy until the tasks below wait in the
    // pool's queue: it then takes them without waiting for a wake. The flag
    // orders nothing (relaxed), as a busy thread would not.
    std::atomic<bool> queued{false};
    pool.start(QRunnable::create([&] {
        while (!queued.load(std::memory_order_relaxed)) QThread::yieldCurrentThread();
    }));
    int given[3] = {};
    int made[3] = {};
    for (int i = 0; i < 3; ++i) {
        given[i] = i + 1;
        pool.start(QRunnable::create([&, i] { made[i] = given[i] * 10; }));
    }
    KeptTask kept;
    kept.given = 5;
    pool.start(&kept);
    queued.store(true, std::memory_order_relaxed);
    ASSERT_TRUE(pool.waitForDone(60000));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(made[i], (i + 1) * 10);
    EXPECT_EQ(kept.made, 6);
}

TEST(QtQueuesUnderTsan, AQueuedCallRunsAfterWhatItsSenderDidBefore) {
    application();
    Courier courier;
    Desk desk;
    int carried = 0;
    int invoked = 0;
    int seenCarried = 0;
    int seenInvoked = 0;
    int seen = 0;
    QObject::connect(
        &courier, &Courier::carried, &desk,
        [&] {
            seenCarried = carried;
            ++seen;
        },
        Qt::QueuedConnection);
    // Both calls are queued before this thread looks at its queue again: the
    // second finds the queue's wake already pending. The flag orders nothing.
    std::atomic<bool> sent{false};
    std::unique_ptr<QThread> sender(QThread::create([&] {
        carried = 42;
        emit courier.carried();
        invoked = 7;
        QMetaObject::invokeMethod(
            &desk,
            [&] {
                seenInvoked = invoked;
                ++seen;
            },
            Qt::QueuedConnection);
        sent.store(true, std::memory_order_relaxed);
    }));
    sender->start();
    while (!sent.load(std::memory_order_relaxed)) QThread::yieldCurrentThread();
    ASSERT_TRUE(processUntil([&] { return seen == 2; }));
    EXPECT_EQ(seenCarried, 42);
    EXPECT_EQ(seenInvoked, 7);
    ASSERT_TRUE(sender->wait(60000));
}

TEST(QtQueuesUnderTsan, ABlockingQueuedCallReturnsAfterTheCallRan) {
    application();
    Courier courier;
    Desk desk;
    int question = 0;
    int answer = 0;
    int seenAnswer = 0;
    QObject::connect(
        &courier, &Courier::asked, &desk, [&] { answer = question * 2; }, Qt::BlockingQueuedConnection);
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> asker(QThread::create([&] {
        question = 21;
        emit courier.asked();
        seenAnswer = answer;
        done = true;
    }));
    asker->start();
    ASSERT_TRUE(processUntil([&] { return done.load(); }));
    ASSERT_TRUE(asker->wait(60000));
    EXPECT_EQ(seenAnswer, 42);
}

TEST(QtQueuesUnderTsan, AFinishedFutureOrdersItsResultBeforeWaitersAndWatchers) {
    application();
    // Waiting for the end.
    {
        QFutureInterface<int> promise;
        promise.reportStarted();
        int result = 0;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            result = 11;
            promise.reportFinished();
        }));
        worker->start();
        promise.future().waitForFinished();
        EXPECT_EQ(result, 11);
        ASSERT_TRUE(worker->wait(60000));
    }
    // Watching for the end.
    {
        QFutureInterface<int> promise;
        promise.reportStarted();
        QFutureWatcher<int> watcher;
        int result = 0;
        int seenResult = 0;
        bool finished = false;
        QObject::connect(&watcher, &QFutureWatcher<int>::finished, [&] {
            seenResult = result;
            finished = true;
        });
        watcher.setFuture(promise.future());
        std::unique_ptr<QThread> worker(QThread::create([&] {
            result = 12;
            promise.reportFinished();
        }));
        worker->start();
        ASSERT_TRUE(processUntil([&] { return finished; }));
        EXPECT_EQ(seenResult, 12);
        ASSERT_TRUE(worker->wait(60000));
    }
}

#include "test_qt_locks_for_tsan.moc"
