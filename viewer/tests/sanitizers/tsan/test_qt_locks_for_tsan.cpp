// Built only under ThreadSanitizer and run with ostrel_tsan_qt preloaded:
// the patterns the viewer's threads use with Qt's locks, thread pool and
// event queue must draw no report (the sanitizer then ends the program with
// status 66 and the test fails). Without the preloaded library each test of
// Qt's locks and pool, of a call taken without waiting for its wake (or
// before it) or queued to a thread just started, and of a blocking queued
// call draws a false one; a queued call taken by a sleeping event loop
// needs no help, and its test keeps it so.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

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

// An argument that Qt copies for a queued call (the copy made in the
// sender's thread, read in the receiver's).
struct Parcel {
    std::vector<int> values;
};

}  // namespace

Q_DECLARE_METATYPE(Parcel)

namespace {

// A thread of the standard library, joined when it goes. (The function of a
// thread of QThread::create runs inside uninstrumented code of the standard
// library, and the sanitizer reports no race of its accesses.)
class JoinedThread {
public:
    template <class F>
    explicit JoinedThread(F f) : _thread(std::move(f)) {}
    ~JoinedThread() { join(); }
    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;
    void join() {
        if (_thread.joinable()) _thread.join();
    }

private:
    std::thread _thread;
};

// A sender with the signals moc writes for our classes (activate).
class Courier : public QObject {
    Q_OBJECT
signals:
    void carried();
    void asked();
    void sent(Parcel parcel);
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
    JoinedThread waiter([&] {
        QMutexLocker lock(&s.mutex);
        while (!s.ready) s.wake.wait(&s.mutex);
        seen = s.value;
    });
    QThread::msleep(50);  // most often the waiter is waiting by now
    {
        QMutexLocker lock(&s.mutex);
        s.wake.wakeAll();
        s.ready = true;
        s.value = 42;
    }
    waiter.join();
    EXPECT_EQ(seen, 42);
}

TEST(QtLocksUnderTsan, ARecursiveMutexOrdersItsHolders) {
    Shared s;
    JoinedThread other([&] {
        for (int i = 0; i < 1000; ++i) {
            QMutexLocker outer(&s.recursive);
            QMutexLocker inner(&s.recursive);
            ++s.counter;
        }
    });
    for (int i = 0; i < 1000; ++i) {
        QMutexLocker lock(&s.recursive);
        ++s.counter;
    }
    other.join();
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
    JoinedThread sender([&] {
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
    });
    while (!sent.load(std::memory_order_relaxed)) QThread::yieldCurrentThread();
    ASSERT_TRUE(processUntil([&] { return seen == 2; }));
    EXPECT_EQ(seenCarried, 42);
    EXPECT_EQ(seenInvoked, 7);
    sender.join();
}

// The receiving thread takes the queued call at once (sendPostedEvents), not
// through its event loop: it never reads the wake that followed the post.
TEST(QtQueuesUnderTsan, ACallTakenWithoutItsWakeRunsAfterItsPostAndSeesItsArguments) {
    application();
    Courier courier;
    Desk desk;
    int before = 0;
    int seenBefore = 0;
    std::vector<int> seenValues;
    bool delivered = false;
    QObject::connect(
        &courier, &Courier::sent, &desk,
        [&](const Parcel& parcel) {
            seenBefore = before;
            seenValues = parcel.values;
            delivered = true;
        },
        Qt::QueuedConnection);
    // A first call from this thread: Qt registers the argument's type (a
    // lock the sanitizer sees), which must not be what orders the next.
    emit courier.sent(Parcel{});
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(delivered);
    delivered = false;
    // The flag orders nothing (relaxed): only the queue may.
    std::atomic<bool> posted{false};
    JoinedThread sender([&] {
        before = 42;
        emit courier.sent(Parcel{{1, 2, 3}});
        posted.store(true, std::memory_order_relaxed);
    });
    while (!posted.load(std::memory_order_relaxed)) QThread::yieldCurrentThread();
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(seenBefore, 42);
    EXPECT_EQ(seenValues, (std::vector<int>{1, 2, 3}));
    sender.join();
}

// The receiving thread takes the queued call while its sender is still
// between Qt's post and the wake that follows it (held there for a while by
// the preloaded library's test switch). The receiver is an object of ours
// or one of Qt's own classes (a plain QObject as a connection's context),
// whose virtual functions Qt calls inside its library.
TEST(QtQueuesUnderTsan, ACallTakenBeforeItsWakeSeesItsArguments) {
    application();
    using DelayWakeups = void (*)(unsigned);
    const auto delayWakeups =
        reinterpret_cast<DelayWakeups>(::dlsym(RTLD_DEFAULT, "ostrel_tsan_delay_wakeups"));
    ASSERT_NE(delayWakeups, nullptr) << "run with ostrel_tsan_qt preloaded";
    Desk desk;
    QObject plain;
    for (QObject* receiver : {static_cast<QObject*>(&desk), &plain}) {
        SCOPED_TRACE(receiver == &desk ? "an object of ours" : "a QObject");
        Courier courier;
        int before = 0;
        int seenBefore = 0;
        std::vector<int> seenValues;
        std::atomic<bool> delivered{false};
        QObject::connect(
            &courier, &Courier::sent, receiver,
            [&](const Parcel& parcel) {
                seenBefore = before;
                seenValues = parcel.values;
                delivered.store(true, std::memory_order_relaxed);
            },
            Qt::QueuedConnection);
        emit courier.sent(Parcel{});  // registers the argument's type (see above)
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(delivered.load());
        delivered = false;
        delayWakeups(200);
        JoinedThread sender([&] {
            before = 42;
            emit courier.sent(Parcel{{4, 5, 6}});
        });
        QDeadlineTimer deadline(60000);
        while (!delivered.load(std::memory_order_relaxed) && !deadline.hasExpired())
            QCoreApplication::sendPostedEvents();
        delayWakeups(0);
        sender.join();
        ASSERT_TRUE(delivered.load());
        EXPECT_EQ(seenBefore, 42);
        EXPECT_EQ(seenValues, (std::vector<int>{4, 5, 6}));
    }
}

// Calls queued to an object of a thread just started, most often before Qt
// has made the thread's event loop (there is nothing to wake yet); the
// thread's end orders what the calls did before the wait's return.
TEST(QtQueuesUnderTsan, ACallQueuedToAThreadJustStartedRunsAfterItsPost) {
    application();
    QThread worker;
    Desk desk;
    desk.moveToThread(&worker);
    int before = 0;
    int seenBefore = 0;
    worker.start();
    before = 42;
    QMetaObject::invokeMethod(
        &desk, [&] { seenBefore = before; }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        &desk, [&worker] { worker.quit(); }, Qt::QueuedConnection);
    ASSERT_TRUE(worker.wait(60000));
    EXPECT_EQ(seenBefore, 42);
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
    JoinedThread asker([&] {
        question = 21;
        emit courier.asked();
        seenAnswer = answer;
        done = true;
    });
    ASSERT_TRUE(processUntil([&] { return done.load(); }));
    asker.join();
    EXPECT_EQ(seenAnswer, 42);
}

#include "test_qt_locks_for_tsan.moc"
