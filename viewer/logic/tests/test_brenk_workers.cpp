// The series monitor worker and the local series writer, in threads of their
// own and wired as the detector service wires them, against the detector
// simulator; the local file is read back by h5py in a separate process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <halvren/YBasicImage.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

#include "DetectorSim.h"
#include "PythonOracle.h"
#include "detector/AbstractWorker.h"
#include "detector/BrenkFileWriterWorker.h"
#include "detector/BrenkMonitorWorker.h"
#include "metatypes/MetaTypes.h"

using halvren::imglib::YImage;
using halvren::testing::DetectorSim;
using ostrel::BrenkFileWriterWorker;
using ostrel::BrenkMonitorWorker;

namespace {

QCoreApplication* application() {
    static int argc = 1;
    static char name[] = "test_viewer_brenk_workers";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

// Records the emissions of one signal with their arguments in the thread
// that emits, as QSignalSpy does, but under a lock: a worker emits in its
// thread while the test reads in its own (QSignalSpy's list has no lock).
class EmissionSpy {
public:
    template <class Sender, class... Args>
    EmissionSpy(const Sender* sender, void (Sender::*signal)(Args...)) : _calls(std::make_shared<Calls>()) {
        // No receiver object: called in the emitting thread. The slot keeps
        // the list for a call still running when the spy goes.
        _connection = QObject::connect(sender, signal, [calls = _calls](std::decay_t<Args>... args) {
            QList<QVariant> call{QVariant::fromValue(args)...};
            std::lock_guard<std::mutex> lock(calls->mutex);
            calls->list.push_back(std::move(call));
        });
    }
    ~EmissionSpy() { QObject::disconnect(_connection); }
    EmissionSpy(const EmissionSpy&) = delete;
    EmissionSpy& operator=(const EmissionSpy&) = delete;

    qsizetype count() const {
        std::lock_guard<std::mutex> lock(_calls->mutex);
        return _calls->list.size();
    }
    QList<QVariant> at(qsizetype i) const {
        std::lock_guard<std::mutex> lock(_calls->mutex);
        return _calls->list.at(i);
    }

private:
    struct Calls {
        std::mutex mutex;
        QList<QList<QVariant>> list;
    };
    std::shared_ptr<Calls> _calls;
    QMetaObject::Connection _connection;
};

// Processes events until spy has seen at least n signals.
bool waitFor(const EmissionSpy& spy, qsizetype n, int ms) {
    return QTest::qWaitFor([&] { return spy.count() >= n; }, ms);
}

// A private temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> serial{0};
        _path = std::filesystem::temp_directory_path() /
                ("ostrel_brenk_workers_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        std::filesystem::create_directories(_path);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    std::string file(const std::string& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

// Both workers in threads of their own, connected as the detector service
// connects them.
class SeriesThreads {
public:
    SeriesThreads() {
        monitor = new BrenkMonitorWorker;
        writer = new BrenkFileWriterWorker;
        monitor->setFailurePause(0.2);
        monitor->moveToThread(&monitorThread);
        writer->moveToThread(&writerThread);
        QObject::connect(&monitorThread, &QThread::finished, monitor, &QObject::deleteLater);
        QObject::connect(&writerThread, &QThread::finished, writer, &QObject::deleteLater);
        QObject::connect(monitor, &BrenkMonitorWorker::newSeries, writer, &BrenkFileWriterWorker::initSeries);
        QObject::connect(monitor, &BrenkMonitorWorker::newFrame, writer, &BrenkFileWriterWorker::add);
        QObject::connect(monitor, &BrenkMonitorWorker::finished, writer, &BrenkFileWriterWorker::finish);
        monitorThread.start();
        writerThread.start();
    }
    // As the detector worker's destructor.
    ~SeriesThreads() { ostrel::endSeriesThreads(monitor, &monitorThread, writer, &writerThread); }
    // The series start's order: the writer first, then the monitor.
    void start(const std::string& fileName, int nImages, const DetectorSim& sim, double timeout) {
        QMetaObject::invokeMethod(writer, "start", Qt::QueuedConnection,
                                  Q_ARG(QString, QString::fromStdString(fileName)), Q_ARG(int, nImages));
        QMetaObject::invokeMethod(monitor, "startMonitor", Qt::QueuedConnection,
                                  Q_ARG(QString, QString::fromStdString(sim.host())), Q_ARG(int, sim.port()),
                                  Q_ARG(double, timeout));
    }

    QThread monitorThread;
    QThread writerThread;
    BrenkMonitorWorker* monitor;
    BrenkFileWriterWorker* writer;
};

// h5py in its own process: number of frames, dtype, first filter id, and how
// many frames differ from the simulator's frames first .. first + n - 1.
const char* const readBack = R"(
import sys
import numpy as np
import bitshuffle.h5
import h5py
path, seed, first, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
with h5py.File(path, 'r') as f:
    d = f['/entry/data/data_000001']
    filt = d.id.get_create_plist().get_filter(0)[0]
    bad = 0
    for k in range(d.shape[0]):
        i = np.arange(w * h, dtype=np.uint64)
        expected = ((i + seed + 7919 * (first + k)) % (1 << 32)).astype(np.uint32).reshape(h, w)
        if d[k].shape != expected.shape or not np.array_equal(d[k], expected):
            bad += 1
    print(d.shape[0], d.dtype.name, filt, bad)
)";

std::vector<std::string> readFile(const std::string& path, long long seed, int first, int w, int h) {
    ostrel::test::PythonOracle oracle;
    return oracle.run(
        readBack, {path, std::to_string(seed), std::to_string(first), std::to_string(w), std::to_string(h)});
}

// The file at path holds n frames, each the simulator's frame of its number.
void expectSimFrames(const std::string& path, long long seed, int w, int h, int n) {
    const std::vector<std::string> words = readFile(path, seed, 0, w, h);
    ASSERT_EQ(words.size(), 4u) << path;
    EXPECT_EQ(words[0], std::to_string(n)) << path;
    EXPECT_EQ(words[3], "0") << path;
}

class BrenkWorkers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        application();
        ostrel::registerMetaTypes();
    }
};

}  // namespace

TEST_F(BrenkWorkers, SeriesOfNFramesReachesTheLocalFilePixelForPixel) {
    DetectorSim sim;
    const int w = 67, h = 45, n = 7;
    const long long seed = 4294967296LL - 5000;  // wraps within the first frames
    sim.setFrame(w, h, "uint32", seed);
    TempDir dir;
    const std::string path = dir.file("series_master.h5");

    SeriesThreads threads;
    EmissionSpy series(threads.monitor, &BrenkMonitorWorker::newSeries);
    EmissionSpy frames(threads.monitor, &BrenkMonitorWorker::newFrame);
    EmissionSpy monitorFinished(threads.monitor, &BrenkMonitorWorker::finished);
    EmissionSpy monitorErrors(threads.monitor, &BrenkMonitorWorker::error);
    EmissionSpy complete(threads.writer, &BrenkFileWriterWorker::seriesFinished);
    EmissionSpy writerErrors(threads.writer, &BrenkFileWriterWorker::error);

    threads.start(path, n, sim, 0.5);
    sim.pushFrames(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count() >= 3; }, 10000));
    sim.pushFrames(n - 3);
    ASSERT_TRUE(waitFor(complete, 1, 10000));
    // The spy hears of a frame after the writer has been handed it.
    ASSERT_TRUE(waitFor(frames, n, 10000));
    EXPECT_EQ(frames.count(), n);
    ASSERT_EQ(series.count(), 1);
    EXPECT_EQ(frames.at(0).at(2).toInt(), 0);
    EXPECT_EQ(frames.at(n - 1).at(2).toInt(), n - 1);
    EXPECT_EQ(frames.at(0).at(1).toInt(), series.at(0).at(1).toInt());
    // The frames that went elsewhere (to the service) are left raw by the writer.
    // (The pixel store has no default constructor, so it is read in place.)
    const QVariant first = frames.at(0).at(0);
    const auto& frame = *static_cast<const halvren::imglib::YImage::ImageData*>(first.constData());
    EXPECT_EQ(frame.filter(), halvren::image::YCompression::NONE);
    EXPECT_EQ(frame.usedBytes(), std::uint64_t(w) * h * 4);

    // The series is over: the next time-out ends the loop.
    testing::internal::CaptureStdout();
    threads.monitor->abortOnTimeout();
    const bool ended = waitFor(monitorFinished, 1, 5000);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_NE(out.find("Timeout after "), std::string::npos) << out;
    EXPECT_NE(out.find("seconds\n"), std::string::npos) << out;
    // finish() after the complete series: the signal again, no file to close.
    ASSERT_TRUE(QTest::qWaitFor([&] { return complete.count() == 2; }, 5000));
    EXPECT_EQ(monitorErrors.count(), 0);
    EXPECT_EQ(writerErrors.count(), 0);

    const std::vector<std::string> words = readFile(path, seed, 0, w, h);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], std::to_string(n));
    EXPECT_EQ(words[1], "uint32");
    EXPECT_EQ(words[2], "32004");
    EXPECT_EQ(words[3], "0");

    // The wait of each request: the time-out in whole milliseconds.
    bool sawWait = false;
    for (const DetectorSim::Request& r : sim.log())
        if (r.path.find("/images/next?timeout=500") != std::string::npos) sawWait = true;
    EXPECT_TRUE(sawWait);
}

TEST_F(BrenkWorkers, WaitIsTheTimeoutTruncatedToMilliseconds) {
    DetectorSim sim;
    sim.setFrame(4, 3, "uint16", 0);
    sim.pushFrames(1);
    TempDir dir;
    SeriesThreads threads;
    EmissionSpy frames(threads.monitor, &BrenkMonitorWorker::newFrame);
    EmissionSpy finished(threads.monitor, &BrenkMonitorWorker::finished);
    threads.start(dir.file("wait_master.h5"), 1, sim, 10.0009);
    ASSERT_TRUE(waitFor(frames, 1, 10000));
    threads.monitor->abort();
    ASSERT_TRUE(waitFor(finished, 1, 10000));
    std::vector<std::string> waits;
    for (const DetectorSim::Request& r : sim.log())
        if (r.path.find("/images/next") != std::string::npos)
            waits.push_back(r.path.substr(r.path.find('?')));
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.front(), "?timeout=10000");
}

TEST_F(BrenkWorkers, AbortEndsTheLoopAndClosesTheFile) {
    DetectorSim sim;
    const int w = 16, h = 9;
    sim.setFrame(w, h, "uint32", 11);
    TempDir dir;
    const std::string path = dir.file("aborted_master.h5");

    SeriesThreads threads;
    EmissionSpy frames(threads.monitor, &BrenkMonitorWorker::newFrame);
    EmissionSpy monitorErrors(threads.monitor, &BrenkMonitorWorker::error);
    EmissionSpy monitorFinished(threads.monitor, &BrenkMonitorWorker::finished);
    EmissionSpy closed(threads.writer, &BrenkFileWriterWorker::seriesFinished);
    threads.start(path, 10, sim, 30.0);  // a long wait: only the abort ends it
    sim.pushFrames(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count() == 2; }, 10000));

    QElapsedTimer clock;
    clock.start();
    threads.monitor->abort();
    ASSERT_TRUE(waitFor(monitorFinished, 1, 5000));
    EXPECT_LT(clock.elapsed(), 5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 5000));
    EXPECT_EQ(monitorErrors.count(), 0);

    expectSimFrames(path, 11, w, h, 2);
}

// The threads end while the frames the monitor handed over still wait in the
// writer's queue (the writer is held until the monitor's thread has ended):
// every one of them reaches the file, which is closed when the writer goes.
TEST_F(BrenkWorkers, FramesQueuedForTheWriterWhenTheThreadsEndReachTheFile) {
    DetectorSim sim;
    const int w = 12, h = 7, n = 3;
    sim.setFrame(w, h, "uint32", 21);
    TempDir dir;
    const std::string path = dir.file("ended_master.h5");
    {
        SeriesThreads threads;
        EmissionSpy frames(threads.monitor, &BrenkMonitorWorker::newFrame);
        threads.start(path, 10, sim, 30.0);  // a long wait: the end cuts it
        QThread* monitorThread = &threads.monitorThread;
        QMetaObject::invokeMethod(
            threads.writer, [monitorThread] { monitorThread->wait(QDeadlineTimer(60000)); },
            Qt::QueuedConnection);
        sim.pushFrames(n);
        ASSERT_TRUE(waitFor(frames, n, 10000));
    }
    expectSimFrames(path, 21, w, h, n);
}

TEST_F(BrenkWorkers, DetectorGoneMidSeriesReportsPausesAndEndsAfterTheSeries) {
    auto sim = std::make_unique<DetectorSim>();
    const int w = 8, h = 8;
    sim->setFrame(w, h, "uint32", 3);
    TempDir dir;
    const std::string path = dir.file("cut_master.h5");

    SeriesThreads threads;
    threads.monitor->setFailurePause(0.3);
    EmissionSpy frames(threads.monitor, &BrenkMonitorWorker::newFrame);
    EmissionSpy errors(threads.monitor, &BrenkMonitorWorker::error);
    EmissionSpy monitorFinished(threads.monitor, &BrenkMonitorWorker::finished);
    EmissionSpy closed(threads.writer, &BrenkFileWriterWorker::seriesFinished);
    threads.start(path, 5, *sim, 30.0);
    sim->pushFrames(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count() == 3; }, 10000));

    QElapsedTimer clock;
    clock.start();
    sim.reset();  // the detector goes away while the series runs
    // Failures go on, each followed by the pause: not asked again in a tight
    // loop. The spy counts where the errors are emitted, so the count in the
    // time measured here is bounded by the pause however busy the machine.
    ASSERT_TRUE(waitFor(errors, 2, 10000));
    QTest::qWait(1000);
    const auto count = errors.count();
    EXPECT_LE(count, 1 + clock.elapsed() / 300 + 1);
    EXPECT_EQ(monitorFinished.count(), 0);
    EXPECT_EQ(closed.count(), 0);

    // The series start ends (its trigger failed): the next failure ends it.
    threads.monitor->abortOnTimeout();
    ASSERT_TRUE(waitFor(monitorFinished, 1, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 5000));

    expectSimFrames(path, 3, w, h, 3);
}

TEST_F(BrenkWorkers, HangingDetectorIsLeftPromptlyOnAbortAndDestruction) {
    DetectorSim sim;
    Json::Value hang;
    hang["type"] = "hang";
    hang["max_seconds"] = 60;
    sim.fault("GET", "/monitor/api/1.8.0/images/next", hang);
    QElapsedTimer clock;
    {
        SeriesThreads threads;
        EmissionSpy errors(threads.monitor, &BrenkMonitorWorker::error);
        threads.start("", 3, sim, 30.0);
        // The image request hangs in the detector.
        ASSERT_TRUE(sim.waitForRequests("GET", "/monitor/api/1.8.0/images/next", 1));
        clock.start();
        // As the detector worker's destructor: abort, quit, wait.
    }
    EXPECT_LT(clock.elapsed(), 5000);
    sim.release();
}

TEST_F(BrenkWorkers, SeriesOverBeforeTheLoopBeganStillEndsIt) {
    // A short series whose trigger returns before the monitor thread has taken
    // its start: the loop must still end at its first time-out.
    DetectorSim sim;
    sim.setFrame(4, 4, "uint32", 0);
    sim.pushFrames(1);
    BrenkMonitorWorker monitor;
    monitor.abortOnTimeout();
    QSignalSpy frames(&monitor, &BrenkMonitorWorker::newFrame);
    QSignalSpy finished(&monitor, &BrenkMonitorWorker::finished);
    // In this thread: the slot returns once the loop has ended.
    monitor.startMonitor(QString::fromStdString(sim.host()), sim.port(), 0.2);
    EXPECT_EQ(frames.count(), 1);
    EXPECT_EQ(finished.count(), 1);

    // That request went with the loop: the next loop outlives its time-outs
    // (its third request follows two of them).
    TempDir dir;
    SeriesThreads threads;
    EmissionSpy ended(threads.monitor, &BrenkMonitorWorker::finished);
    sim.clearLog();
    threads.start(dir.file("next_master.h5"), 1, sim, 0.1);
    ASSERT_TRUE(sim.waitForRequests("GET", "/monitor/api/1.8.0/images/next", 3));
    EXPECT_EQ(ended.count(), 0);
    threads.monitor->abortOnTimeout();
    EXPECT_TRUE(waitFor(ended, 1, 5000));
}

// The writer's count of frames and its file, fed directly (frame numbers as
// a monitor could deliver them).
struct WriterCase {
    const char* name;
    int nImages;
    std::vector<int> frameIds;
    bool initSeries;
    std::vector<std::string> errors;  // in order
    int seriesFinishedAfterLast;      // signals seen after the last frame
    int framesInFile;                 // -1: no file
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class BrenkFileWriterCount : public BrenkWorkers, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(BrenkFileWriterCount, CountsLostFramesAndClosesWhenComplete) {
    const WriterCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("count_master.h5");
    BrenkFileWriterWorker writer;
    QSignalSpy errors(&writer, &BrenkFileWriterWorker::error);
    QSignalSpy finished(&writer, &BrenkFileWriterWorker::seriesFinished);
    writer.start(QString::fromStdString(path), c.nImages);
    halvren::imglib::YImage::OptionalData metadata;
    if (c.initSeries) writer.initSeries(metadata, 1);
    const int w = 5, h = 4;
    for (int id : c.frameIds) {
        std::vector<std::uint32_t> values(w * h);
        for (int i = 0; i < w * h; ++i) values[i] = std::uint32_t(i + 7919 * id);
        const halvren::imglib::YImage::ImageData pixels(values.data(), std::uint32_t(w), std::uint32_t(h));
        writer.add(pixels, 1, id);
    }
    std::vector<std::string> got;
    for (const QList<QVariant>& e : errors) got.push_back(e.at(0).toString().toStdString());
    EXPECT_EQ(got, c.errors);
    EXPECT_EQ(finished.count(), c.seriesFinishedAfterLast);
    writer.finish();
    EXPECT_EQ(finished.count(), c.seriesFinishedAfterLast + 1);
    if (c.framesInFile < 0) {
        EXPECT_FALSE(std::filesystem::exists(path));
    } else {
        ostrel::test::PythonOracle oracle;
        const std::vector<std::string> words = oracle.run(
            "import sys, bitshuffle.h5, h5py\n"
            "with h5py.File(sys.argv[1], 'r') as f: print(f['/entry/data/data_000001'].shape[0])\n",
            {path});
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(words[0], std::to_string(c.framesInFile));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BrenkFileWriterCount,
    ::testing::Values(
        WriterCase{"complete", 3, {0, 1, 2}, true, {}, 1, 3},
        WriterCase{"gap", 6, {0, 1, 4, 5}, true, {"Lost 2 frames"}, 1, 4},
        WriterCase{"startsAt5", 3, {5, 6, 7}, true, {}, 1, 3},
        WriterCase{"repeat", 4, {0, 1, 1, 2}, true, {"Lost -1 frames"}, 0, 4},
        WriterCase{"noFile", 2, {0}, false, {"Cannot add image before new file has been started"}, 0, -1},
        WriterCase{"pastTheEnd", 3, {0, 7}, true, {"Lost 6 frames"}, 1, 2},
        WriterCase{"afterComplete",
                   2,
                   {0, 1, 2},
                   true,
                   {"Cannot add image before new file has been started"},
                   1,
                   2}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

TEST_F(BrenkWorkers, SeriesFileIsCreatedOncePerStart) {
    TempDir dir;
    const std::string path = dir.file("once_master.h5");
    BrenkFileWriterWorker writer;
    QSignalSpy errors(&writer, &BrenkFileWriterWorker::error);
    writer.start(QString::fromStdString(path), 4);
    halvren::imglib::YImage::OptionalData metadata;
    writer.initSeries(metadata, 1);
    const std::vector<std::uint32_t> values(6, 1);
    const halvren::imglib::YImage::ImageData pixels(values.data(), 3u, 2u);
    writer.add(pixels, 1, 0);
    writer.add(pixels, 1, 1);
    // Another frame 0 must not truncate the frames written so far.
    writer.initSeries(metadata, 2);
    ASSERT_EQ(errors.count(), 1);
    writer.add(pixels, 1, 2);
    writer.finish();
    ostrel::test::PythonOracle oracle;
    const std::vector<std::string> words = oracle.run(
        "import sys, bitshuffle.h5, h5py\n"
        "with h5py.File(sys.argv[1], 'r') as f: print(f['/entry/data/data_000001'].shape[0])\n",
        {path});
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0], "3");
}

TEST_F(BrenkWorkers, UnwritableFileIsReportedNotThrown) {
    TempDir dir;
    const std::string blocker = dir.file("regular");
    { std::ofstream(blocker) << "x"; }
    BrenkFileWriterWorker writer;
    QSignalSpy errors(&writer, &BrenkFileWriterWorker::error);
    writer.start(QString::fromStdString(blocker + "/sub/series_master.h5"), 2);
    halvren::imglib::YImage::OptionalData metadata;
    writer.initSeries(metadata, 1);
    ASSERT_EQ(errors.count(), 1);
    const std::vector<std::uint32_t> values(6, 1);
    const halvren::imglib::YImage::ImageData pixels(values.data(), 3u, 2u);
    writer.add(pixels, 1, 0);
    EXPECT_EQ(errors.count(), 2);
}

namespace {

// run() reports through error(), or throws.
class FailingWorker : public ostrel::AbstractWorker {
public:
    explicit FailingWorker(bool throws) : _throws(throws) {}
    void run() override {
        if (_throws) throw halvren::YRuntimeException("run failed");
        emit error(QStringLiteral("reported"));
    }

private:
    bool _throws;
};

}  // namespace

TEST_F(BrenkWorkers, WorkerBaseFinishesAfterRunAlsoWhenItFailed) {
    for (bool throws : {false, true}) {
        FailingWorker worker(throws);
        std::vector<std::string> order;
        QObject::connect(&worker, &ostrel::AbstractWorker::error,
                         [&](const QString& m) { order.push_back("error " + m.toStdString()); });
        QObject::connect(&worker, &ostrel::AbstractWorker::finished, [&] { order.push_back("finished"); });
        worker.work();
        const std::vector<std::string> expected = {throws ? "error run failed" : "error reported",
                                                   "finished"};
        EXPECT_EQ(order, expected);
    }
}
