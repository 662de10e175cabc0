// The view modes: movie mode steps through a series, watch-series mode follows
// a series that another process extends, monitor mode shows a detector's live
// frames.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BrenkMonitorPeer.h"
#include "DetectorSim.h"
#include "detector/BrenkMonitor.h"
#include "loader/ImageLoader.h"
#include "model/AutoLoader.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"
#include "test_ostrel_core_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

struct Shown {
    int index;
    qint64 ms;  // since the recorder was built
    halvren::imglib::YImage image;
};

// Records every image a view shows, with its index and time.
class Recorder {
public:
    explicit Recorder(OstrelService* service) : _service(service) {
        _clock.start();
        QObject::connect(service, &OstrelService::newImageSignal, &_context, [this] {
            shown.push_back({_service->imageIndex(), _clock.elapsed(), _service->image()});
        });
    }
    std::vector<Shown> shown;

private:
    OstrelService* _service;
    QElapsedTimer _clock;
    QObject _context;
};

class ViewModes : public ::testing::Test {
protected:
    void SetUp() override {
        core = std::make_unique<OstrelCore>();
        core->setDefaultColorTable("Grey Scale");
        view = core->newService("1");
    }
    void TearDown() override {
        core->deleteService(view);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        core.reset();
    }
    bool open(const std::string& path) {
        QSignalSpy shown(view, &OstrelService::newImageSignal);
        view->openImage(path.c_str());
        return waitUntil([&] { return shown.count() > 0; });
    }

    std::unique_ptr<OstrelCore> core;
    OstrelService* view = nullptr;
};

}  // namespace

TEST_F(ViewModes, MovieModeStepsAtMostFivePerSecondAndWaitsAtTheEnd) {
    CbfSeries series;
    for (int n = 1; n <= 10; ++n) series.write(n);
    ASSERT_TRUE(open(series.path(1)));
    ASSERT_EQ(view->imageIndex(), 1);
    ASSERT_EQ(view->lastIndex(), 10);

    Recorder recorder(view);
    // The stepping thread's requests, timed in that thread as they go out.
    auto* stepper = view->findChild<AutoLoader*>();
    ASSERT_NE(stepper, nullptr);
    std::mutex requestsMutex;
    std::vector<std::chrono::steady_clock::time_point> requests;
    QObject context;
    QObject::connect(
        stepper, &AutoLoader::nextImageSignal, &context,
        [&](int, bool) {
            const auto t = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> lock(requestsMutex);
            requests.push_back(t);
        },
        Qt::DirectConnection);
    QSignalSpy movie(view, &OstrelService::movieModeSignal);
    view->setMovieModeStep(4);
    EXPECT_EQ(view->movieModeStep(), 4);
    view->setMovieMode(true);
    ASSERT_EQ(movie.count(), 1);
    EXPECT_TRUE(movie[0][0].toBool());
    // Steps of 4, the last one cut to what is left: 5, 9, 10.
    ASSERT_TRUE(waitUntil([&] { return view->imageIndex() == 10; }));
    std::vector<int> indices;
    for (const Shown& s : recorder.shown) indices.push_back(s.index);
    EXPECT_EQ(indices, (std::vector<int>{5, 9, 10}));
    for (const Shown& s : recorder.shown) EXPECT_TRUE(isSeriesImage(s.image, 48, 32, s.index)) << s.index;
    // One request per 200 ms at most, from request to request where they are
    // made (when the images are shown depends on how busy the machine is).
    {
        std::lock_guard<std::mutex> lock(requestsMutex);
        ASSERT_EQ(requests.size(), 3u);
        for (std::size_t i = 1; i < requests.size(); ++i)
            EXPECT_GE(requests[i] - requests[i - 1], std::chrono::milliseconds(200)) << i;
    }

    // On the last image the thread waits; the series growing wakes it.
    spin(400);
    EXPECT_EQ(recorder.shown.size(), 3u);
    series.write(11);
    ASSERT_TRUE(waitUntil([&] { return view->imageIndex() == 11; }));
    EXPECT_TRUE(isSeriesImage(view->image(), 48, 32, 11));

    view->setMovieMode(false);
    EXPECT_FALSE(view->movieMode());
    series.write(12);
    spin(400);
    EXPECT_EQ(view->imageIndex(), 11);
}

TEST_F(ViewModes, SwitchingOffAndOnQuicklyKeepsTheThread) {
    CbfSeries series;
    for (int n = 1; n <= 40; ++n) series.write(n);
    ASSERT_TRUE(open(series.path(1)));
    Recorder recorder(view);
    for (int round = 0; round < 5; ++round) {
        view->setMovieMode(true);
        view->setMovieMode(false);
    }
    view->setMovieMode(true);
    ASSERT_TRUE(view->movieMode());
    // Still stepping after the quick switches.
    ASSERT_TRUE(waitUntil([&] { return recorder.shown.size() >= 3; }));
    std::size_t shown = recorder.shown.size();
    ASSERT_TRUE(waitUntil([&] { return recorder.shown.size() > shown; }));
}

TEST_F(ViewModes, AStartRightAfterAStopRunsTheThreadAgain) {
    CbfSeries series;
    for (int n = 1; n <= 40; ++n) series.write(n);
    ASSERT_TRUE(open(series.path(1)));
    Recorder recorder(view);
    AutoLoader loader(view);
    loader.setStepSize(2);
    EXPECT_EQ(loader.stepSize(), 2);
    // No wait between stop and start: the start finds the thread still
    // ending, waits for it and starts it again.
    for (int round = 0; round < 5; ++round) {
        loader.startLoading(AutoLoader::Movie);
        loader.stopLoading();
    }
    loader.startLoading(AutoLoader::Movie);
    // A step an ended round had on its way is dropped: every image shown is
    // the last round's, two further than the one before it, from the first.
    ASSERT_TRUE(waitUntil([&] { return recorder.shown.size() >= 3; }));
    EXPECT_TRUE(loader.isRunning());
    loader.stopLoading();
    EXPECT_EQ(recorder.shown[0].index, 3);
    for (std::size_t i = 1; i < recorder.shown.size(); ++i)
        EXPECT_EQ(recorder.shown[i].index - recorder.shown[i - 1].index, 2) << "image " << i;
    EXPECT_TRUE(loader.wait(10000));
}

TEST_F(ViewModes, WatchSeriesFollowsASeriesThatFabioExtends) {
    CbfSeries series;
    series.write(1);
    series.write(2);
    ASSERT_TRUE(open(series.path(1)));
    Recorder recorder(view);
    QSignalSpy watch(view, &OstrelService::watchSeriesModeSignal);
    view->setWatchSeriesMode(true);
    ASSERT_EQ(watch.count(), 1);
    EXPECT_TRUE(view->watchSeriesMode());
    // The newest image of the series is shown at once.
    ASSERT_TRUE(waitUntil([&] { return view->imageIndex() == 2; }));

    // Another process writes three more images with fabio and renames them
    // into place one right after the other.
    const char* script = R"(
import os, sys, numpy, fabio.cbfimage
folder, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
staged = []
for n in (3, 4, 5):
    data = (numpy.arange(width * height, dtype=numpy.int64) + 1000 * n).astype(numpy.int32).reshape(height, width)
    path = os.path.join(folder, '.fabio_%d.cbf' % n)
    fabio.cbfimage.CbfImage(data=data).write(path)
    staged.append((path, os.path.join(folder, 'scan_%05d.cbf' % n)))
for source, target in staged:
    os.rename(source, target)
)";
    const std::size_t before = recorder.shown.size();
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script, series.dir(), "48", "32"});
    ASSERT_TRUE(python.waitForFinished(15000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return view->imageIndex() == 5; }));
    spin(300);
    EXPECT_TRUE(isSeriesImage(view->image(), 48, 32, 5));

    // The burst is followed by its newest image, shown once; not file by file.
    std::vector<int> after;
    for (std::size_t i = before; i < recorder.shown.size(); ++i) after.push_back(recorder.shown[i].index);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), 5);
    EXPECT_EQ(std::count(after.begin(), after.end(), 5), 1);
    EXPECT_LE(after.size(), 2u);
    for (std::size_t i = before; i < recorder.shown.size(); ++i)
        EXPECT_TRUE(isSeriesImage(recorder.shown[i].image, 48, 32, recorder.shown[i].index));

    // Watching ends with the mode.
    view->setWatchSeriesMode(false);
    EXPECT_FALSE(view->watchSeriesMode());
    series.write(6);
    spin(400);
    EXPECT_EQ(view->imageIndex(), 5);
}

// An image chosen while watching stays over a frame written before the
// choice and moves on with the next frame. The frame before is one that a
// re-read had found and the watch had not yet followed when the choice was
// made (the watch asks for it while the chosen image loads), or one that
// only the choice's own read finds (the directory watcher tells of it next).
TEST_F(ViewModes, AnImageChosenWhileWatchingStaysOverFramesWrittenBeforeIt) {
    for (const bool rereadBefore : {true, false}) {
        SCOPED_TRACE(rereadBefore ? "frame 6 re-read before the choice" : "frame 6 found by the choice");
        CbfSeries series;
        for (int n = 1; n <= 5; ++n) series.write(n);
        ASSERT_TRUE(open(series.path(1)));
        view->setWatchSeriesMode(true);
        ASSERT_TRUE(waitUntil([&] { return view->imageIndex() == 5; }));

        // No event is taken from here to the choice: the watch learns of
        // frame 6 only after it.
        series.write(6);
        QDeadlineTimer reread(10000);
        while (rereadBefore && view->lastIndex() != 6 && !reread.hasExpired()) {
            view->scanImageContainer();  // at once once 100 ms have passed since the last
            QThread::msleep(5);
        }
        if (rereadBefore) {
            ASSERT_EQ(view->lastIndex(), 6);
        }
        Recorder recorder(view);
        view->openImage(3);
        ASSERT_TRUE(waitUntil([&] { return !recorder.shown.empty() && view->lastIndex() == 6; }));
        spin(300);  // time for the watch to ask for frame 6 if it would

        series.write(7);
        ASSERT_TRUE(waitUntil([&] { return view->imageIndex() == 7; }));
        std::vector<int> shown;
        for (const Shown& s : recorder.shown) shown.push_back(s.index);
        EXPECT_EQ(shown, (std::vector<int>{3, 7}));
        EXPECT_TRUE(isSeriesImage(view->image(), 48, 32, 7));
        view->setWatchSeriesMode(false);
    }
}

// The watch goes with the view: a series opened from another folder while
// the mode is on is the one followed, the folder of the first no more.
TEST_F(ViewModes, WatchSeriesFollowsTheSeriesOpenedNext) {
    CbfSeries first;
    first.write(1);
    ASSERT_TRUE(open(first.path(1)));
    view->setWatchSeriesMode(true);
    CbfSeries next(40, 24);
    next.write(1);
    next.write(2);
    ASSERT_TRUE(open(next.path(1)));
    ASSERT_TRUE(view->watchSeriesMode());
    // The newest image of the series opened.
    ASSERT_TRUE(waitUntil([&] { return view->imageIndex() == 2; }));
    spin(300);
    next.write(3);
    ASSERT_TRUE(waitUntil([&] { return view->imageIndex() == 3; }));
    spin(300);
    EXPECT_TRUE(isSeriesImage(view->image(), 40, 24, 3));
    // The first series' folder is watched no more.
    first.write(2);
    spin(400);
    EXPECT_TRUE(isSeriesImage(view->image(), 40, 24, 3));
    view->setWatchSeriesMode(false);
}

// A folder name is bytes: one that is not valid UTF-8 the directory watcher
// cannot take (it names folders by text), and the series in it is followed
// all the same, by re-reads on a timer.
TEST_F(ViewModes, WatchSeriesFollowsASeriesInAFolderOfAnyName) {
    for (const std::string folder : {"M\xc3\xa4rz", "bytes\xff\xfe"}) {
        SCOPED_TRACE(folder);
        CbfSeries series(48, 32, folder);
        series.write(1);
        ASSERT_TRUE(open(series.path(1)));
        view->setWatchSeriesMode(true);
        EXPECT_EQ(view->imageFolderUnwatched(), folder != "M\xc3\xa4rz");
        series.write(2);
        ASSERT_TRUE(waitUntil([&] { return view->imageIndex() == 2; }));
        EXPECT_TRUE(isSeriesImage(view->image(), 48, 32, 2));
        // Also once the series has been quiet for a while.
        spin(2500);
        series.write(3);
        ASSERT_TRUE(waitUntil([&] { return view->imageIndex() == 3; }));
        EXPECT_TRUE(isSeriesImage(view->image(), 48, 32, 3));
        view->setWatchSeriesMode(false);
        EXPECT_FALSE(view->imageFolderUnwatched());
    }
}

// Files that come faster than the series may be re-read: at most one re-read
// per 100 ms, and the view ends on the newest image.
TEST_F(ViewModes, WatchSeriesRereadsAtMostOncePer100Ms) {
    CbfSeries series;
    series.write(1);
    ASSERT_TRUE(open(series.path(1)));
    QSignalSpy rereads(view, &OstrelService::imageContainerChangedSignal);
    QElapsedTimer watching;
    watching.start();
    view->setWatchSeriesMode(true);
    const char* script = R"(
import os, sys, numpy, fabio.cbfimage
folder = sys.argv[1]
for n in range(2, 62):
    data = numpy.full((32, 48), n, dtype=numpy.int32)
    path = os.path.join(folder, '.fabio.cbf')
    fabio.cbfimage.CbfImage(data=data).write(path)
    os.rename(path, os.path.join(folder, 'scan_%05d.cbf' % n))
)";
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script, series.dir()});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return view->imageIndex() == 61; }));
    view->setWatchSeriesMode(false);
    EXPECT_LE(rereads.count(), watching.elapsed() / 100 + 1);
}

TEST_F(ViewModes, ModesWithoutImageDoNothing) {
    QSignalSpy movie(view, &OstrelService::movieModeSignal);
    QSignalSpy watch(view, &OstrelService::watchSeriesModeSignal);
    view->setMovieMode(true);
    view->setWatchSeriesMode(true);
    EXPECT_EQ(movie.count(), 0);
    EXPECT_EQ(watch.count(), 0);
    EXPECT_FALSE(view->movieMode());
    EXPECT_FALSE(view->watchSeriesMode());
}

TEST_F(ViewModes, WatchSeriesWhileMovieRunsSwitchesMovieOffFirst) {
    CbfSeries series;
    for (int n = 1; n <= 20; ++n) series.write(n);
    ASSERT_TRUE(open(series.path(1)));
    std::vector<QString> order;
    QObject::connect(view, &OstrelService::movieModeSignal, view,
                     [&](bool on) { order.push_back(QString("movie %1").arg(on)); });
    QObject::connect(view, &OstrelService::watchSeriesModeSignal, view,
                     [&](bool on) { order.push_back(QString("watch %1").arg(on)); });
    view->setMovieMode(true);
    view->setWatchSeriesMode(true);
    EXPECT_EQ(order, (std::vector<QString>{"movie 1", "movie 0", "watch 1"}));
    EXPECT_FALSE(view->movieMode());
    // Watching jumps to the newest image.
    ASSERT_TRUE(waitUntil([&] { return view->imageIndex() == 20; }));
}

namespace {

// Whether image is frame k of the simulator's 32-bit unsigned frames.
bool isSimFrame(const halvren::imglib::YImage& image, int width, int height, std::int64_t seed, int k) {
    if (image.width() != width || image.height() != height || image.dataSize() != 4) return false;
    for (int i = 0; i < width * height; ++i) {
        std::uint32_t value;
        std::memcpy(&value, image.data() + std::size_t(i) * 4, 4);
        if (value != halvren::testing::simPattern(std::uint64_t(i), seed, k, 32)) return false;
    }
    return true;
}

}  // namespace

TEST_F(ViewModes, MonitorModeShowsTheDetectorsLiveFrames) {
    halvren::testing::DetectorSim sim;
    const int width = 40, height = 24;
    const std::int64_t seed = 17;
    sim.setFrame(width, height, "uint32", seed);

    QSignalSpy target(view, &OstrelService::brenkMonitorHostSignal);
    view->setBrenkMonitorHost(QString::fromStdString(sim.host()), sim.port(), 0);
    ASSERT_EQ(target.count(), 1);
    EXPECT_EQ(view->brenkMonitorPort(), sim.port());
    QSignalSpy mode(view, &OstrelService::brenkMonitorModeSignal);
    view->setBrenkMonitorMode(true);  // works without an image
    view->setBrenkMonitorMode(true);
    ASSERT_EQ(mode.count(), 1);
    EXPECT_TRUE(view->brenkMonitorMode());

    for (int k = 0; k < 3; ++k) {
        sim.pushFrames(1);
        ASSERT_TRUE(waitUntil([&] { return isSimFrame(view->image(), width, height, seed, k); }))
            << "frame " << k;
    }

    // Off: a later frame is not shown. The request under way when it went
    // off ends first; then the worker waits for a start, or holds the frame
    // it fetched before for the view.
    view->setBrenkMonitorMode(false);
    EXPECT_FALSE(view->brenkMonitorMode());
    ASSERT_EQ(mode.count(), 2);
    auto* monitor = view->findChild<BrenkMonitor*>();
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return test::BrenkMonitorPeer(*monitor).idles() || test::BrenkMonitorPeer(*monitor).holdsAnImage();
    }));
    sim.pushFrames(1);
    spin(500);
    EXPECT_TRUE(isSimFrame(view->image(), width, height, seed, 2));
}

TEST_F(ViewModes, MonitorModeOffAndOnAgainShowsTheLiveFramesAgain) {
    halvren::testing::DetectorSim sim;
    const int width = 40, height = 24;
    const std::int64_t seed = 23;
    sim.setFrame(width, height, "uint32", seed);
    sim.pushFrames(1);
    // Each live-frame request waits in the simulator until released.
    const std::string monitorPath = "/monitor/api/1.8.0/images/monitor";
    Json::Value hold;
    hold["type"] = "hold";
    hold["max_seconds"] = 60;
    sim.fault("GET", monitorPath, hold);
    view->setBrenkMonitorHost(QString::fromStdString(sim.host()), sim.port(), 0);
    auto* monitor = view->findChild<BrenkMonitor*>();
    auto* loader = view->findChild<ImageLoader*>();
    ASSERT_NE(monitor, nullptr);
    ASSERT_NE(loader, nullptr);

    // The load of the first live frame is held at its start until the
    // monitor, stopped, has ended its cycle. Monitor mode is being switched
    // off then: the stop is followed at once by the emptying of the loader's
    // queue, which drops the load, while the worker notices the stop only at
    // its request's next progress check.
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto tasks = std::make_shared<std::atomic<int>>(0);
    QObject::connect(
        loader, &ImageLoader::taskStarted, loader,
        [started, tasks, monitor] {
            if (tasks->fetch_add(1) > 0) return;
            started->store(true);
            QDeadlineTimer limit(30000);
            while (!test::BrenkMonitorPeer(*monitor).idles() && !limit.hasExpired()) QThread::msleep(1);
        },
        Qt::DirectConnection);
    Recorder shown(view);
    view->setBrenkMonitorMode(true);
    ASSERT_TRUE(sim.waitForRequests("GET", monitorPath, 1));
    sim.release();  // frame 0 goes to the view; the next request waits
    ASSERT_TRUE(sim.waitForRequests("GET", monitorPath, 2));
    ASSERT_TRUE(waitUntil([&] { return started->load(); }));
    view->setBrenkMonitorMode(false);
    ASSERT_TRUE(test::BrenkMonitorPeer(*monitor).idles());
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown.shown.empty()) << "the live frame's load was not dropped";

    // On again: the detector's frames are shown as they come.
    sim.clearFaults();
    sim.release();
    for (int k = 1; k <= 2; ++k) {
        sim.pushFrames(1);
        if (k == 1) view->setBrenkMonitorMode(true);
        ASSERT_TRUE(waitUntil([&] { return isSimFrame(view->image(), width, height, seed, k); }))
            << "frame " << k << ", " << shown.shown.size()
            << " images shown, the monitor holds one: " << test::BrenkMonitorPeer(*monitor).holdsAnImage();
    }
}

int main(int argc, char** argv) { return ostrel::test::runWithPrivateSettings(argc, argv); }
