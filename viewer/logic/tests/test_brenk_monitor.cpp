// The live monitor of a view against the detector simulator: one image on its
// way at a time, the minimum pause between requests, failures one per cycle
// with a pause, aborted requests, bounded destruction, and the stored
// defaults.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <yimage/YImage.h>

#include "BrenkMonitorPeer.h"
#include "DetectorSim.h"
#include "detector/BrenkMonitor.h"
#include "metatypes/MetaTypes.h"

using halvren::imglib::YImage;
using halvren::testing::DetectorSim;
using ostrel::BrenkMonitor;

namespace {

std::filesystem::path settingsDir() {
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ostrel_brenk_monitor_" + std::to_string(::getpid()));
    return dir;
}

QCoreApplication* application() {
    static int argc = 1;
    static char name[] = "test_viewer_brenk_monitor";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        auto* a = new QCoreApplication(argc, argv);
        QCoreApplication::setOrganizationName("HALVREN");
        QCoreApplication::setApplicationName("OSTREL");
        const QString dir = QString::fromStdString(settingsDir().string());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir + "/user");
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir + "/system");
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir + "/user");
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir + "/system");
        return a;
    }();
    return app;
}

class BrenkMonitorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        application();
        ostrel::registerMetaTypes();
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(settingsDir(), ignored);
    }
};

// Processes events until spy has seen at least n signals. (QSignalSpy::wait
// misses a signal emitted by another thread just before it starts waiting.)
bool waitFor(const QSignalSpy& spy, qsizetype n, int ms) {
    return QTest::qWaitFor([&] { return spy.count() >= n; }, ms);
}

// The images a monitor hands over, as this thread receives them. The monitor
// emits them on its worker thread, where a QSignalSpy would record them while
// this thread reads its count: a data race.
class Received {
public:
    explicit Received(BrenkMonitor* monitor) {
        QObject::connect(
            monitor, &BrenkMonitor::newImage, &_context,
            [this](const YImage& image) { images.push_back(image); }, Qt::QueuedConnection);
    }
    qsizetype count() const { return qsizetype(images.size()); }
    std::vector<YImage> images;

private:
    QObject _context;
};

bool waitFor(const Received& received, qsizetype n, int ms) {
    return QTest::qWaitFor([&] { return received.count() >= n; }, ms);
}

int countRequests(const std::vector<DetectorSim::Request>& log, const std::string& part) {
    return int(std::count_if(log.begin(), log.end(), [&](const DetectorSim::Request& r) {
        return r.path.find(part) != std::string::npos;
    }));
}

// Seconds between successive entries.
std::vector<double> gaps(const std::vector<double>& seconds) {
    std::vector<double> out;
    for (std::size_t i = 1; i < seconds.size(); ++i) out.push_back(seconds[i] - seconds[i - 1]);
    return out;
}

// The pause is kept from one request start to the next, both read from the
// same clock; only the rounding of the sum start + pause is allowed for.
constexpr double clockRounding = 1e-9;

Json::Value hang() {
    Json::Value action;
    action["type"] = "hang";
    action["max_seconds"] = 60;
    return action;
}

}  // namespace

TEST_F(BrenkMonitorTest, DefaultsAndStoredValues) {
    QSettings().clear();
    EXPECT_EQ(BrenkMonitor::defaultHost(), "0.0.0.0");
    EXPECT_EQ(BrenkMonitor::defaultPort(), 80);
    EXPECT_EQ(BrenkMonitor::defaultMinPause(), 0.0);
    BrenkMonitor::setDefaultHost("detector.example");
    BrenkMonitor::setDefaultPort(8080);
    BrenkMonitor::setDefaultMinPause(0.25);
    EXPECT_EQ(BrenkMonitor::defaultHost(), "detector.example");
    EXPECT_EQ(BrenkMonitor::defaultPort(), 8080);
    EXPECT_EQ(BrenkMonitor::defaultMinPause(), 0.25);
    EXPECT_EQ(QSettings().value("BrenkHost").toString(), "detector.example");
    EXPECT_EQ(QSettings().value("BrenkPort").toInt(), 8080);
    QSettings().clear();
}

TEST_F(BrenkMonitorTest, OneImageOnItsWayAtATime) {
    DetectorSim sim;
    sim.setFrame(6, 5, "uint16", 9);
    sim.pushFrames(1);
    BrenkMonitor monitor;
    Received images(&monitor);
    QSignalSpy errors(&monitor, &BrenkMonitor::errorSignal);
    monitor.start(sim.host(), sim.port(), 0.0);
    ASSERT_TRUE(waitFor(images, 1, 10000));
    const YImage first = images.images.at(0);
    EXPECT_EQ(first.width(), 6u);
    EXPECT_EQ(first.size(), 30u);

    // The view has not taken it: nothing more arrives, and the worker holds
    // at most one more image instead of asking on.
    QTest::qWait(500);
    EXPECT_EQ(images.count(), 1);
    std::vector<DetectorSim::Request> log = sim.log();
    EXPECT_EQ(countRequests(log, "/config/mode"), 1);
    EXPECT_LE(countRequests(log, "/images/monitor"), 2);
    EXPECT_EQ(log.front().method, "GET");  // the version, then the mode switch
    EXPECT_EQ(log.at(1).method, "PUT");
    EXPECT_NE(log.at(1).path.find("/config/mode"), std::string::npos);

    monitor.newImageSlot();
    ASSERT_TRUE(waitFor(images, 2, 5000));
    EXPECT_EQ(images.count(), 2);
    EXPECT_EQ(errors.count(), 0);
}

TEST_F(BrenkMonitorTest, RequestsKeepTheMinimumPause) {
    DetectorSim sim;
    sim.setFrame(4, 4, "uint32", 0);
    sim.pushFrames(1);
    BrenkMonitor monitor;
    int arrivals = 0;
    QObject::connect(&monitor, &BrenkMonitor::newImage, &monitor, [&](const YImage&) {
        ++arrivals;
        monitor.newImageSlot();  // a view that takes each image at once
    });
    monitor.start(sim.host(), sim.port(), 0.3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrivals >= 5; }, 20000));
    monitor.stop();
    // The pause is a rule of the sender: it is checked where the requests
    // start (when they arrive depends on how busy the machine is).
    const std::vector<double> starts = ostrel::test::BrenkMonitorPeer(monitor).requestStarts();
    ASSERT_GE(starts.size(), 5u);
    for (double gap : gaps(starts)) EXPECT_GE(gap, 0.3 - clockRounding);
    EXPECT_GE(countRequests(sim.log(), "/images/monitor"), 5);
}

TEST_F(BrenkMonitorTest, UnreachableDetectorOneErrorPerCycleWithAPause) {
    struct Case {
        double minPause;
        double shortestGap;
    };
    for (const Case& c : {Case{0.0, BrenkMonitor::Worker::minFailurePause}, Case{0.3, 0.3}}) {
        SCOPED_TRACE(c.minPause);
        BrenkMonitor monitor;
        QSignalSpy errors(&monitor, &BrenkMonitor::errorSignal);
        monitor.start("127.0.0.1", DetectorSim::closedPort(), c.minPause);
        ASSERT_TRUE(waitFor(errors, 3, 20000));
        monitor.stop();
        // One error per cycle, each cycle a pause after the failure before.
        const std::vector<double> starts = ostrel::test::BrenkMonitorPeer(monitor).requestStarts();
        ASSERT_GE(starts.size(), 3u);
        for (double gap : gaps(starts)) EXPECT_GE(gap, c.shortestGap - clockRounding);
        QCoreApplication::processEvents();
        EXPECT_LE(errors.count(), qsizetype(starts.size()));
        EXPECT_GE(errors.count(), qsizetype(starts.size()) - 1);
    }
}

TEST_F(BrenkMonitorTest, TimeoutAnswersAreSilent) {
    DetectorSim sim;
    sim.setFrame(4, 4, "uint8", 0);
    sim.pushFrames(1);
    sim.reply("GET", "/monitor/api/1.8.0/images/monitor", 408, "no image", "text/plain", 3);
    BrenkMonitor monitor;
    Received images(&monitor);
    QSignalSpy errors(&monitor, &BrenkMonitor::errorSignal);
    monitor.start(sim.host(), sim.port(), 0.0);
    ASSERT_TRUE(waitFor(images, 1, 10000));
    EXPECT_EQ(errors.count(), 0);
    // Three time-outs asked again at once, then the image (and perhaps the
    // next one, held for the view).
    const int requests = countRequests(sim.log(), "/images/monitor");
    EXPECT_GE(requests, 4);
    EXPECT_LE(requests, 5);
}

TEST_F(BrenkMonitorTest, NewTargetAbortsTheRequestInProgressWithoutError) {
    DetectorSim hanging;
    hanging.fault("GET", "/monitor/api/1.8.0/images/monitor", hang());
    DetectorSim sim;
    sim.setFrame(3, 3, "uint16", 1);
    sim.pushFrames(1);

    BrenkMonitor monitor;
    Received images(&monitor);
    QSignalSpy errors(&monitor, &BrenkMonitor::errorSignal);
    monitor.start(hanging.host(), hanging.port(), 0.0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return countRequests(hanging.log(false), "/images/monitor") > 0; }, 5000));
    QElapsedTimer clock;
    clock.start();
    monitor.start(sim.host(), sim.port(), 0.0);
    ASSERT_TRUE(waitFor(images, 1, 10000));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(errors.count(), 0);
    const std::vector<DetectorSim::Request> log = sim.log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.at(1).method, "PUT");  // the new target's monitor is switched on first
    hanging.release();
}

TEST_F(BrenkMonitorTest, StopWhileWaitingForTheViewHandsOverOneMoreThenIdles) {
    DetectorSim sim;
    sim.setFrame(4, 4, "uint16", 0);
    sim.pushFrames(1);
    BrenkMonitor monitor;
    Received images(&monitor);
    monitor.start(sim.host(), sim.port(), 0.0);
    ASSERT_TRUE(waitFor(images, 1, 10000));
    // The worker fetches the next image and waits for the view.
    ASSERT_TRUE(QTest::qWaitFor([&] { return countRequests(sim.log(false), "/images/monitor") >= 2; }, 5000));
    // The answer is immediate: the worker takes it and waits for the view.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ostrel::test::BrenkMonitorPeer(monitor).holdsAnImage(); }, 10000));
    monitor.stop();
    sim.clearLog();
    monitor.newImageSlot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return images.count() == 2; }, 5000));
    monitor.newImageSlot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ostrel::test::BrenkMonitorPeer(monitor).idles(); }, 10000));
    QCoreApplication::processEvents();  // an image handed over before, still queued
    EXPECT_EQ(images.count(), 2);
    EXPECT_EQ(countRequests(sim.log(), "/images/"), 0);
}

TEST_F(BrenkMonitorTest, AStartAfterAStopWaitsForNoImageOfTheRunBefore) {
    // A view that dropped the image handed over (its load queue emptied when
    // monitor mode went off) never takes it; the worker holds the next.
    const std::int64_t seed = 5;
    DetectorSim sim;
    sim.setFrame(4, 4, "uint16", seed);
    sim.pushFrames(1);
    BrenkMonitor monitor;
    Received images(&monitor);
    monitor.start(sim.host(), sim.port(), 0.0);
    ASSERT_TRUE(waitFor(images, 1, 10000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ostrel::test::BrenkMonitorPeer(monitor).holdsAnImage(); }, 10000));
    monitor.stop();
    sim.pushFrames(1);

    // On again: the first image comes without the view taking any, and it is
    // the detector's latest (the one held from before, frame 0, is dropped).
    monitor.start(sim.host(), sim.port(), 0.0);
    ASSERT_TRUE(waitFor(images, 2, 10000)) << "the new run waits for the image the view dropped";
    const YImage& live = images.images.at(1);
    ASSERT_EQ(live.size(), 16u);
    std::uint16_t first = 0;
    std::memcpy(&first, live.cdata(), sizeof first);
    EXPECT_EQ(first, halvren::testing::simPattern(0, seed, 1, 16));
    // One image on its way at a time again: the next is held for the view.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ostrel::test::BrenkMonitorPeer(monitor).holdsAnImage(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(images.count(), 2);
}

TEST_F(BrenkMonitorTest, DestructionWithAHangingRequestIsPrompt) {
    DetectorSim sim;
    sim.fault("GET", "/monitor/api/1.8.0/images/monitor", hang());
    QElapsedTimer clock;
    {
        BrenkMonitor monitor;
        QSignalSpy errors(&monitor, &BrenkMonitor::errorSignal);
        monitor.start(sim.host(), sim.port(), 0.0);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return countRequests(sim.log(false), "/images/monitor") > 0; }, 5000));
        clock.start();
    }
    EXPECT_LT(clock.elapsed(), 5000);
    sim.release();
}

TEST_F(BrenkMonitorTest, DestructionWhileWaitingForTheViewOrIdleIsPrompt) {
    DetectorSim sim;
    sim.setFrame(4, 4, "uint16", 0);
    sim.pushFrames(1);
    QElapsedTimer clock;
    {
        BrenkMonitor idle;
        BrenkMonitor waiting;
        Received images(&waiting);
        waiting.start(sim.host(), sim.port(), 30.0);  // long pause after each image
        ASSERT_TRUE(waitFor(images, 1, 10000));
        clock.start();
    }
    EXPECT_LT(clock.elapsed(), 2000);
}
