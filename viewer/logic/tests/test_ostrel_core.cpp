// The registry: synchronisation groups keyed by identifier, the process-wide
// switches, the object generator; and the small utilities beside it.
#include <gtest/gtest.h>

#include <yimage/YColorTable.h>
#include <yimage/YMersenneTwister.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <thread>
#include <type_traits>

#include "model/ConfigFile.h"
#include "model/DebugMutex.h"
#include "model/MersenneTwister.h"
#include "model/ObjectGenerator.h"
#include "model/OstrelCore.h"
#include "test_ostrel_core_support.h"

using namespace ostrel;

// Drives the registry with small counting observers in place of real views: a test attaches
// members under a key, publishes through one, then reads counts and data from the others. Members
// are declared after the registry and so are destroyed before it; tests that attach them therefore
// detach them before returning. The generator, mutex and configuration tests stand apart and share
// no state with these.
static_assert(std::is_same_v<MersenneTwister, halvren::imglib::YMersenneTwister>);

namespace {

// Counts calls of virtualNotify(), so a test can tell a pushed value from a silent one.
template <class T>
class Member : public AbstractObserver<T> {
public:
    int notified = 0;

protected:
    void virtualNotify() override { ++notified; }
};

// Only the foreground varies, so contrast(5) built twice gives equal records and can serve as the
// expected value.
ContrastData contrast(double foreground) {
    return ContrastData(foreground, 1, &halvren::imglib::YColorTable::grey(), false);
}

template <class T>
std::size_t members(const OstrelCore::Groups<T>& groups, const std::string& key) {
    // A missing key counts as 0, the same as a group without observers; tests that care whether
    // the group itself is gone look at the map.
    auto it = groups.find(key);
    return it == groups.end() ? 0 : it->second->observers().size();
}

}  // namespace

TEST(OstrelCore, ColourTablesInOrderAndDefaultByName) {
    OstrelCore core;
    // Fatal on a mismatch, because the next lines index entries 0 to 3.
    ASSERT_EQ(core.colorTables().size(), 4);
    EXPECT_EQ(core.colorTables()[0]->identifier(), "High Dynamic Range");
    EXPECT_EQ(core.colorTables()[1]->identifier(), "Grey Scale");
    EXPECT_EQ(core.colorTables()[2]->identifier(), "Heat");
    EXPECT_EQ(core.colorTables()[3]->identifier(), "Rainbow");
    EXPECT_EQ(core.defaultColorTable(), nullptr);
    core.setDefaultColorTable("Grey Scale");
    EXPECT_EQ(core.defaultColorTable(), &halvren::imglib::YColorTable::grey());
    // The death runs in a child process, so this process's registry is untouched. The message must
    // contain the unknown name.
    EXPECT_DEATH(core.setDefaultColorTable("Sepia"), "Sepia");
}

TEST(OstrelCore, RecordTypesRegisteredUnderTheirNames) {
    OstrelCore core;
    for (const char* name :
         {"ViewportData", "ContrastData", "StatisticsData", "const StatisticsData*", "PeakData"})
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;
    // The name has to lead to the very type used in C++, not just to some valid one.
    EXPECT_EQ(QMetaType::fromName("ContrastData"), QMetaType::fromType<ContrastData>());
}

TEST(OstrelCore, ViewsOfOneIdentifierShareOneGroupPerKind) {
    OstrelCore core;
    Member<ContrastData> a, b, c;
    Member<ViewportData> va, vb;
    core.attach(&a, "1024_1024_7");
    core.attach(&b, "1024_1024_7");
    core.attach(&c, "512_1024_7");
    // Same key as a and b, but another record type: it goes into the viewport map and leaves the
    // contrast group at two members.
    core.attach(&va, "1024_1024_7");
    core.attach(&vb, "1024_1024_8");
    EXPECT_EQ(core.contrastGroups().size(), 2u);
    EXPECT_EQ(members(core.contrastGroups(), "1024_1024_7"), 2u);
    EXPECT_EQ(members(core.contrastGroups(), "512_1024_7"), 1u);
    EXPECT_EQ(core.viewportGroups().size(), 2u);
    // No group exists for a kind until a member of that kind is attached.
    EXPECT_TRUE(core.statisticsGroups().empty());
    EXPECT_TRUE(core.peakGroups().empty());

    a.publish(contrast(5));
    EXPECT_EQ(b.notified, 1);
    EXPECT_EQ(b.data(), contrast(5));
    EXPECT_EQ(c.notified, 0);
    // The publisher is not told of its own value.
    EXPECT_EQ(a.notified, 0);
    core.detach(&a);
    core.detach(&b);
    core.detach(&c);
    core.detach(&va);
    core.detach(&vb);
}

TEST(OstrelCore, LastMemberLeavingDeletesTheGroupAndItsKey) {
    OstrelCore core;
    Member<PeakData> a, b, stranger;
    core.attach(&a, "k");
    core.attach(&b, "k");
    PeakData peaks;
    // A value unlike the default, so that one surviving the group's deletion would show in the
    // comparison after rejoining.
    peaks.defined = true;
    peaks.peaks = 12;
    a.publish(peaks);
    core.detach(&stranger);  // in no group: nothing happens
    core.detach(&a);
    EXPECT_EQ(members(core.peakGroups(), "k"), 1u);
    core.detach(&b);
    EXPECT_TRUE(core.peakGroups().empty());
    core.detach(&b);  // twice: nothing happens

    // A new group under the same key starts from a default-built value.
    core.attach(&a, "k");
    EXPECT_EQ(a.data(), PeakData());
    EXPECT_EQ(a.notified, 0);  // joining is silent
    core.detach(&a);
}

TEST(OstrelCore, SwitchOffAndOnWithoutChangeSignalsTwicePushesNothing) {
    OstrelCore core;
    Member<ContrastData> a, b;
    core.attach(&a, "k");
    core.attach(&b, "k");
    QSignalSpy spy(&core, &OstrelCore::synchronizeContrastSignal);
    core.synchronizeContrastSlot(true);  // unchanged: no signal
    EXPECT_EQ(spy.count(), 0);
    core.synchronizeContrastSlot(false);
    // Repeats the current state, so off, off, on gives two signals rather than three.
    core.synchronizeContrastSlot(false);
    core.synchronizeContrastSlot(true);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_FALSE(spy[0][0].toBool());
    EXPECT_TRUE(spy[1][0].toBool());
    // Nothing was published while the switch was off, so switching on has nothing to hand over.
    EXPECT_EQ(a.notified + b.notified, 0);
    core.detach(&a);
    core.detach(&b);
}

TEST(OstrelCore, SwitchingOnAgainGivesEveryMemberTheValuePublishedLast) {
    OstrelCore core;
    Member<ViewportData> a, b, other;
    core.attach(&a, "k");
    core.attach(&b, "k");
    core.attach(&other, "j");
    core.synchronizeViewportSlot(false);
    EXPECT_FALSE(core.synchronizeViewport());
    // A group created while the switch is off starts disabled.
    Member<ViewportData> late;
    core.attach(&late, "late");
    EXPECT_FALSE(core.viewportGroups().at("late")->enabled());

    a.publish(ViewportData(1, 0, 0, 0, 0));
    b.publish(ViewportData(2, 0, 0, 0, 0));
    EXPECT_EQ(a.notified + b.notified, 0);
    // The last value published while off was b's 2. Member a still holds 1, so it takes 2 and is
    // notified once; b already holds it, and nothing was published under "j".
    core.synchronizeViewportSlot(true);
    EXPECT_EQ(a.data().offsetX, 2);
    EXPECT_EQ(a.notified, 1);
    EXPECT_EQ(b.notified, 0);
    EXPECT_EQ(other.notified, 0);
    EXPECT_TRUE(core.viewportGroups().at("late")->enabled());
    for (auto* m : {&a, &b, &other, &late}) core.detach(m);
}

TEST(OstrelCore, ANumberReplacingANaNPowderCentreReachesTheGroup) {
    OstrelCore core;
    Member<StatisticsData> a, b;
    core.attach(&a, "k");
    core.attach(&b, "k");
    StatisticsData shape;
    shape.defined = true;
    shape.selection = StatisticsData::CentredCircle;
    a.publish(shape);
    EXPECT_EQ(b.notified, 1);
    // A number replacing the unset (NaN) centre is a change and reaches the
    // other member; the same number again is none.
    shape.powderX = 100.5;
    shape.powderY = 99.5;
    a.publish(shape);
    EXPECT_EQ(b.notified, 2);
    EXPECT_EQ(b.data().powderX, 100.5);
    EXPECT_EQ(b.data().powderY, 99.5);
    a.publish(shape);
    EXPECT_EQ(b.notified, 2);
    core.detach(&a);
    core.detach(&b);
}

namespace {

// Records the thread virtualmake() runs in, which shows whether make() worked in place or handed
// the job over.
class ObjectMaker : public ObjectGenerator {
public:
    using ObjectGenerator::ObjectGenerator;
    QThread* madeIn = nullptr;

protected:
    QObject* virtualmake() override {
        madeIn = QThread::currentThread();
        return new QObject();
    }
};

}  // namespace

TEST(ObjectGenerator, MakesInTheRegistryThread) {
    OstrelCore core;
    {
        ObjectMaker here(&core);
        EXPECT_EQ(here.object(), nullptr);
        QObject* made = here.make();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(here.object(), made);
        EXPECT_EQ(here.madeIn, QThread::currentThread());
        // The caller of make() owns the object.
        delete made;
    }

    // From another thread: the main thread's event loop makes it. (A thread
    // of the standard library: ThreadSanitizer sees its accesses.)
    std::atomic<QObject*> made{nullptr};
    std::atomic<bool> done{false};
    std::thread caller([&] {
        ObjectMaker m(&core);
        made = m.make();
        EXPECT_EQ(m.object(), made.load());
        EXPECT_EQ(m.madeIn, core.thread());
        // Set last, so once the main thread sees it, the pointer is already stored.
        done = true;
    });
    QElapsedTimer waited;
    waited.start();
    // Joining straight away would deadlock: the caller waits in make() for this thread's event
    // loop.
    while (!done && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!done) caller.detach();  // still waiting for this thread: left to the process's end
    ASSERT_TRUE(done);
    caller.join();
    ASSERT_NE(made.load(), nullptr);
    // A QObject belongs to the thread that created it, which confirms the handover independently
    // of madeIn.
    EXPECT_EQ(made.load()->thread(), core.thread());
    delete made.load();
}

TEST(DebugMutex, RecursiveInOneThread) {
    DebugMutex mutex;
    mutex.lock();
    mutex.lock();
    // Two locks and this tryLock make a depth of three, hence three unlocks.
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
    mutex.unlock();
    mutex.unlock();
    // Held by another thread: tryLock fails without waiting.
    mutex.lock();
    // Starts true, so false can only come from tryLock().
    bool other = true;
    std::thread([&] { other = mutex.tryLock(); }).join();
    EXPECT_FALSE(other);
    mutex.unlock();
}

TEST(DebugMutexDeathTest, WrongThreadOrDestroyedWhileHeldStops) {
    // This style starts the program afresh for each death instead of only forking, which suits
    // statements that start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            DebugMutex mutex;
            mutex.lock();
            std::thread([&] { mutex.unlock(); }).join();
        },
        "_process == QThread::currentThreadId");
    EXPECT_DEATH(
        {
            auto* mutex = new DebugMutex;
            mutex->lock();
            delete mutex;
        },
        "_status == 0");
    EXPECT_DEATH(
        {
            DebugMutex mutex;
            mutex.unlock();
        },
        "_status > 0");
}

TEST(ConfigFile, KeepsThePathAndNeverFails) {
    const ConfigFile file("/nonexistent/ostrel.conf", '#');
    // A path that does not exist is still no failure.
    EXPECT_FALSE(file.fail());
    EXPECT_EQ(file.fileName(), "/nonexistent/ostrel.conf");
}

// Supplies the QCoreApplication whose event loop the generator test runs, and keeps settings out
// of the user's own directory.
int main(int argc, char** argv) { return ostrel::test::runWithPrivateSettings(argc, argv); }
