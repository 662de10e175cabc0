// Part of the library loaded first into the viewer's programs under
// ThreadSanitizer (see QtLocksForTsan.cpp): the order Qt's event queue gives
// a posted event (a queued call with the copies of its arguments, a
// deleteLater) and its delivery, told to the sanitizer.
//
// Qt keeps each thread's posted events in a list under a lock of its own,
// inside libQt6Core, which the sanitizer does not see. It sees the wake that
// follows a post only when the receiving thread reads it before it takes the
// event: a thread that takes its events without sleeping (a test's qWaitFor
// loop, sendPostedEvents, a busy loop) then looks unordered with everything
// the poster did before, the copies of the arguments included.
//
// Qt calls its own functions directly (they cannot be wrapped from outside),
// but it wakes the receiving thread through GLib (its event dispatcher on
// Linux): right after an event is queued, Qt calls g_main_context_wakeup with
// the receiving thread's context. Here that call releases the context, and
// the delivery of a posted event acquires the context of the thread it runs
// in, and its QThread. The delivery is seen through the callback that
// QCoreApplication::notifyInternal2 runs before every event it delivers
// (QInternal::EventNotifyCallback), whatever the receiver's class: the
// classes of the programs reach QObject::event through the dynamic linker,
// but an object of Qt's own classes (a plain QObject as the context of a
// connection) is delivered to inside libQt6Core, where no wrapper sees it.
// A call of invokeMethod from the programs also releases its receiver's
// QThread before Qt queues it. A thread's first events may be queued before
// it has an event loop to wake: every signal of the programs releases a
// token that a thread acquires when Qt makes its event dispatcher.
//
// A thread that takes a queued call between its post and its wake (a few
// instructions of the poster, wider when the poster is preempted there)
// would see the arguments Qt copied for it unordered: the wake's release
// comes later. Each thread says when it is inside an emit or invokeMethod
// of the programs and which context it woke last in it; a delivery first
// waits until every other thread inside one has woken the delivering
// thread's context in it, or left it (which releases), for a second at
// most, and acquires what they released. A blocking queued call wakes its
// receiver before it waits, so it is not held back. Still unseen: a second
// call that one emit queues to the same thread, taken between its post and
// its wake together with the first.
//
// The end of a QThread: Qt takes down the thread's event dispatcher (which
// gives its GLib context back) after run() and the deletions that follow it,
// and only then marks the thread finished; QThread::wait returns after that
// mark. Giving the context back releases the thread, a wait that saw the end
// acquires it.
//
// A blocking queued call (a signal of a blocking connection, invokeMethod
// with Qt::BlockingQueuedConnection) returns once its receiver has run it,
// which Qt tells the caller through a semaphore of its own. Every call
// delivered to an object of the programs' classes is released after it ran
// (QObject::event), and an emit or invokeMethod of the programs during which
// some call was delivered acquires them: a blocking call is always delivered
// while its caller waits. (An unrelated call delivered meanwhile orders more
// than Qt does, which can hide a race, never invent one.) Still unseen: the
// end of a blocking call to an object of Qt's own classes, which has no
// place after it that can be wrapped.
//
// test_viewer_tsan_qt (test_qt_locks_for_tsan.cpp) holds a case of each.

#include <sanitizer/tsan_interface.h>

#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ModelledQt.h"
#include "QtSymbol.h"

namespace {

using ostrel::tsan::qtFunction;

using ContextFn = void* (*)();

void* globalContext() {
    static const ContextFn global = qtFunction<ContextFn>("g_main_context_default");
    return global();
}

// The GLib context of this thread's event loop: its own (Qt pushes it as the
// thread's default) or, in the main thread, the global one.
void* threadContext() {
    static const ContextFn threadDefault = qtFunction<ContextFn>("g_main_context_get_thread_default");
    void* context = threadDefault();
    return context ? context : globalContext();
}

// Released by every signal of the programs, acquired by a thread when Qt
// makes its event dispatcher.
char signalsBeforeDispatchers;

// Released by every delivered call; counted, so that a caller sees whether
// one was delivered while it was in Qt.
char deliveredCalls;
std::atomic<unsigned long> deliveredCount{0};

// What one thread tells the others about its posts: the emit it is in (0:
// none), and the context of its last wake (stored after its release, before
// the number of the emit it was in).
struct Poster {
    std::atomic<bool> taken{false};
    std::atomic<unsigned long> inEmit{0};
    std::atomic<void*> lastWoken{nullptr};
    std::atomic<unsigned long> lastWokenInEmit{0};
};
constexpr int kPosters = 256;
Poster posters[kPosters];
std::atomic<unsigned long> emitsStarted{0};
char emitsLeft;  // released by every emit as it ends

// This thread's entry (none when all are taken: its posts are then ordered
// by their wakes only, as without it).
class ThisThread {
public:
    ThisThread() {
        for (Poster& p : posters) {
            bool free = false;
            if (p.taken.compare_exchange_strong(free, true)) {
                poster = &p;
                break;
            }
        }
    }
    ~ThisThread() {
        if (!poster) return;
        poster->inEmit.store(0);
        poster->taken.store(false);
        poster = nullptr;
    }
    ThisThread(const ThisThread&) = delete;
    ThisThread& operator=(const ThisThread&) = delete;

    Poster* poster = nullptr;
    int depth = 0;
};
thread_local ThisThread thisThread;

// Marks this thread inside an emit or invokeMethod for its lifetime.
class InEmit {
public:
    InEmit() {
        if (thisThread.depth++ == 0 && thisThread.poster)
            thisThread.poster->inEmit.store(emitsStarted.fetch_add(1) + 1);
    }
    ~InEmit() {
        if (--thisThread.depth != 0) return;
        __tsan_release(&emitsLeft);
        if (thisThread.poster) thisThread.poster->inEmit.store(0);
    }
    InEmit(const InEmit&) = delete;
    InEmit& operator=(const InEmit&) = delete;
};

// Before a delivery in this thread: waits until each other thread inside an
// emit now has woken this thread's context during that emit, or left it (a
// second at most).
void waitForPostsInFlight() {
    struct Seen {
        const Poster* poster;
        unsigned long inEmit;
    };
    Seen seen[kPosters];
    int n = 0;
    for (const Poster& p : posters) {
        if (&p == thisThread.poster) continue;
        if (const unsigned long inEmit = p.inEmit.load()) seen[n++] = {&p, inEmit};
    }
    void* const mine = threadContext();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            const Poster& p = *seen[i].poster;
            const bool woke = p.lastWokenInEmit.load() == seen[i].inEmit && p.lastWoken.load() == mine;
            if (!woke && p.inEmit.load() == seen[i].inEmit) seen[kept++] = seen[i];
        }
        n = kept;
        if (n == 0 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::yield();
    }
    __tsan_acquire(&emitsLeft);
}

// Held before a wake (tests only: widens the window between a post and its
// wake).
std::atomic<unsigned> wakeDelayMs{0};

// Runs a call into Qt that may post a queued call or wait for one's delivery.
template <class Call>
auto orderedAfterDeliveries(Call call) {
    InEmit inside;
    const unsigned long before = deliveredCount.load();
    auto result = call();
    if (deliveredCount.load() != before) __tsan_acquire(&deliveredCalls);
    return result;
}

}  // namespace

extern "C" void g_main_context_wakeup(void* context) {
    using Fn = void (*)(void*);
    static const Fn glib = qtFunction<Fn>("g_main_context_wakeup");
    if (const unsigned ms = wakeDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    void* const woken = context ? context : globalContext();
    __tsan_release(woken);
    if (Poster* p = thisThread.poster) {
        p->lastWoken.store(woken);
        p->lastWokenInEmit.store(p->inEmit.load());
    }
    glib(context);
}

extern "C" __attribute__((visibility("default"))) void ostrel_tsan_delay_wakeups(unsigned milliseconds) {
    wakeDelayMs.store(milliseconds);
}

extern "C" void g_main_context_push_thread_default(void* context) {
    using Fn = void (*)(void*);
    static const Fn glib = qtFunction<Fn>("g_main_context_push_thread_default");
    glib(context);
    __tsan_acquire(&signalsBeforeDispatchers);
}

extern "C" void g_main_context_pop_thread_default(void* context) {
    using Fn = void (*)(void*);
    static const Fn glib = qtFunction<Fn>("g_main_context_pop_thread_default");
    __tsan_release(QThread::currentThread());
    glib(context);
}

bool QThread::wait(QDeadlineTimer deadline) {
    using Fn = bool (*)(QThread*, QDeadlineTimer);
    static const Fn qt = qtFunction<Fn>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = qt(this, deadline);
    if (ended) __tsan_acquire(this);
    return ended;
}

namespace {

// Run by Qt before it delivers any event in any thread (data: the receiver,
// the event, the result); returns false, so that Qt delivers it as usual.
bool beforeDelivery(void** data) {
    const QEvent::Type type = static_cast<const QEvent*>(data[1])->type();
    if (type == QEvent::MetaCall || type == QEvent::DeferredDelete) {
        if (type == QEvent::MetaCall) waitForPostsInFlight();
        __tsan_acquire(threadContext());
        __tsan_acquire(QThread::currentThread());
    }
    return false;
}

// Registered as the library is loaded, before the program has threads.
[[maybe_unused]] const bool deliveriesSeen = [] {
    if (!QInternal::registerCallback(QInternal::EventNotifyCallback, beforeDelivery)) {
        std::fprintf(stderr, "ostrel_tsan_qt: Qt refused the callback before its deliveries\n");
        std::abort();
    }
    return true;
}();

}  // namespace

bool QObject::event(QEvent* e) {
    using Fn = bool (*)(QObject*, QEvent*);
    static const Fn qt = qtFunction<Fn>("_ZN7QObject5eventEP6QEvent");
    const bool metaCall = e->type() == QEvent::MetaCall;
    const bool handled = qt(this, e);
    if (metaCall) {
        __tsan_release(&deliveredCalls);
        deliveredCount.fetch_add(1);
    }
    return handled;
}

void QMetaObject::activate(QObject* sender, const QMetaObject* m, int localSignalIndex, void** argv) {
    using Fn = void (*)(QObject*, const QMetaObject*, int, void**);
    static const Fn qt = qtFunction<Fn>("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    __tsan_release(&signalsBeforeDispatchers);
    orderedAfterDeliveries([&] {
        qt(sender, m, localSignalIndex, argv);
        return 0;
    });
    __tsan_release(&signalsBeforeDispatchers);
}

bool QMetaObject::invokeMethod(QObject* object, const char* member, Qt::ConnectionType type,
                               QGenericReturnArgument ret, QGenericArgument a0, QGenericArgument a1,
                               QGenericArgument a2, QGenericArgument a3, QGenericArgument a4,
                               QGenericArgument a5, QGenericArgument a6, QGenericArgument a7,
                               QGenericArgument a8, QGenericArgument a9) {
    using Fn =
        bool (*)(QObject*, const char*, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                 QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                 QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);
    static const Fn qt = qtFunction<Fn>(
        "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericAr"
        "gumentS7_"
        "S7_S7_S7_S7_S7_S7_S7_S7_");
    if (object) __tsan_release(object->thread());
    return orderedAfterDeliveries(
        [&] { return qt(object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9); });
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret) {
    using Fn = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
    static const Fn qt = qtFunction<Fn>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    if (object) __tsan_release(object->thread());
    return orderedAfterDeliveries([&] { return qt(object, slot, type, ret); });
}
