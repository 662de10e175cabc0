// Series through the detector service against the detector simulator: the
// requests of a start in automatic and manual mode, the local file read back
// by h5py in a separate process, the throttled live frames, aborts, and the
// destruction of a service whose detector hangs.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "DetectorSim.h"
#include "PythonOracle.h"
#include "detector/BrenkClient.h"
#include "detector/BrenkService.h"
#include "test_brenk_service_support.h"

using halvren::imglib::YImage;
using halvren::testing::DetectorSim;
using namespace ostrel;
using namespace ostrel::test;

namespace {

const std::string D = "/detector/api/1.0.0/";
const std::string M = "/monitor/api/1.8.0/";
const std::string F = "/filewriter/api/1.8.0/";

class BrenkSeriesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        brenkApplication();
        registerBrenkMetaTypes();
    }
    SettingsSandbox sandbox;
};

// h5py in its own process: frames, dtype, first filter id, and how many
// frames differ from the simulator's frames 0 .. n - 1.
const char* const readBack = R"(
import sys
import numpy as np
import bitshuffle.h5
import h5py
path, seed, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
with h5py.File(path, 'r') as f:
    d = f['/entry/data/data_000001']
    filt = d.id.get_create_plist().get_filter(0)[0]
    bad = 0
    for k in range(d.shape[0]):
        i = np.arange(w * h, dtype=np.uint64)
        expected = ((i + seed + 7919 * k) % (1 << 32)).astype(np.uint32).reshape(h, w)
        if d[k].shape != expected.shape or not np.array_equal(d[k], expected):
            bad += 1
    print(d.shape[0], d.dtype.name, filt, bad)
)";

// The detector and file-writer requests of a series start, in order, from
// the moment the start was sent.
std::vector<std::string> startRequests(DetectorSim& sim) {
    std::vector<std::string> out;
    for (const std::string& line : requestLines(sim.log()))
        if (line.find(D + "config/description") != std::string::npos)
            break;  // the state read after it
        else
            out.push_back(line);
    return out;
}

// Configures a series of n frames of frameTime seconds through the service.
void configure(BrenkService& service, int n, double frameTime) {
    QSignalSpy config(&service, &BrenkService::configChanged);
    service.setNImages(n);
    service.setFrameTime(frameTime);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return service.nImages(false) && std::get<0>(*service.nImages(false)) == n &&
                   std::get<0>(*service.frameTime(false)) == frameTime;
        },
        5000));
}

}  // namespace

TEST_F(BrenkSeriesTest, AutomaticSeriesSendsItsRequestsInOrderAndWritesTheFramesLocally) {
    DetectorSim sim;
    const int w = 33, h = 21, n = 6;
    const long long seed = 4294967296LL - 700;  // wraps within the first frames
    sim.setFrame(w, h, "uint32", seed);
    sim.command(R"({"cmd": "state", "value": "idle", "state": "normal"})");
    auto service = connectedService(sim);
    configure(*service, n, 0.02);
    service->setFileNamePattern(QString::fromStdString(sandbox.path("series")));
    const std::string fileName = sandbox.path("series_master.h5");
    ASSERT_EQ(service->fileName().toStdString(), fileName);

    BrenkClient client(service);
    BrenkClient other(service);
    client.setMonitorMinPause(1.0);
    QSignalSpy series(&client, &BrenkClient::finishedSeries);
    QSignalSpy frames(&client, &BrenkClient::newFrame);
    QSignalSpy live(&client, &BrenkClient::monitorSignal);
    QSignalSpy otherLive(&other, &BrenkClient::monitorSignal);
    QSignalSpy errors(service.get(), &BrenkService::error);
    sim.clearLog();
    client.startDetector();
    ASSERT_TRUE(series.wait(10000));
    EXPECT_TRUE(series.at(0).at(0).toBool()) << series.at(0).at(1).toString().toStdString();
    EXPECT_EQ(series.at(0).at(1).toString(), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count() == n; }, 5000));

    const std::vector<std::string> expected = {
        "PUT " + M + "config/mode {\"value\":\"enabled\"}",
        "PUT " + M + "config/buffer_size {\"value\":100}",
        "PUT " + M + "command/clear",
        "PUT " + D + "config/auto_summation {\"value\":true}",
        "PUT " + D + "config/calibration_type {\"value\":\"standard\"}",
        "PUT " + D + "config/countrate_correction_applied {\"value\":true}",
        "PUT " + D + "config/countrate_correction_bunch_mode {\"value\":\"continuous\"}",
        "PUT " + D + "config/virtual_pixel_correction_applied {\"value\":true}",
        "PUT " + D + "config/trigger_mode {\"value\":\"ints\"}",
        "PUT " + D + "config/flatfield_correction_applied {\"value\":true}",
        "PUT " + D + "config/pixel_mask_applied {\"value\":true}",
        "PUT " + D + "config/nimages {\"value\":6}",
        "PUT " + D + "config/count_time {\"value\":0.02}",
        "PUT " + D + "config/frame_time {\"value\":0.02}",
        "PUT " + D + "config/photon_energy {\"value\":8041}",
        "GET " + D + "config/pixel_mask_applied",
        "GET " + D + "config/flatfield_correction_applied",
        "GET " + D + "config/trigger_mode",
        "GET " + D + "config/threshold_energy",
        "GET " + D + "config/photon_energy",
        "GET " + D + "config/count_time",
        "GET " + D + "config/frame_time",
        "GET " + D + "config/nimages",
        "GET " + D + "config/frame_time",
        "GET " + F + "config/mode",
        "PUT " + F + "config/mode {\"value\":\"disabled\"}",
        "PUT " + D + "command/arm",
        "PUT " + D + "command/trigger",
        "PUT " + F + "config/mode {\"value\":\"enabled\"}",
    };
    // The file writer is put back after the outcome was sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logHas(sim, "GET", D + "config/description"); }, 5000));
    EXPECT_EQ(startRequests(sim), expected);

    // Every frame goes out through newFrame; the live frames to the view
    // that started the series are throttled to the newest one per interval.
    ASSERT_TRUE(QTest::qWaitFor([&] { return live.count() >= 2; }, 5000));
    // The spy counts where the timer emits: at most one per interval (a
    // coarse timer may be 5 % early) in the time measured here.
    const qsizetype liveBefore = live.count();
    QElapsedTimer window;
    window.start();
    QTest::qWait(1100);
    EXPECT_LE(live.count() - liveBefore, window.elapsed() / 950 + 1);
    bool secondTimer = false;  // the emit timer runs at the minimum pause
    for (const QTimer* timer : service->findChildren<QTimer*>()) secondTimer |= timer->interval() == 1000;
    EXPECT_TRUE(secondTimer);
    EXPECT_EQ(otherLive.count(), 0);
    const int seriesId = frames.at(0).at(1).toInt();
    for (int k = 0; k < n; ++k) EXPECT_EQ(frames.at(k).at(2).toInt(), k);
    const YImage last = live.last().at(0).value<YImage>();
    ASSERT_TRUE(last.optionalData().imageDescription());
    EXPECT_EQ(*last.optionalData().imageDescription(),
              "Series: " + std::to_string(seriesId) + "   Image: " + std::to_string(n - 1));
    EXPECT_EQ(int(last.width()), w);
    EXPECT_EQ(errors.count(), 0);

    // The service's end closes everything; then h5py reads the file.
    service.reset();
    PythonOracle oracle;
    const auto words =
        oracle.run(readBack, {fileName, std::to_string(seed), std::to_string(w), std::to_string(h)});
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], std::to_string(n));
    EXPECT_EQ(words[1], "uint32");
    EXPECT_EQ(words[2], "32004");
    EXPECT_EQ(words[3], "0");
}

TEST_F(BrenkSeriesTest, ManualSeriesSendsTheUsersValuesAndTheThreshold) {
    DetectorSim sim;
    sim.command(R"({"cmd": "state", "value": "idle", "state": "normal"})");
    auto service = connectedService(sim);
    service->setMode(BrenkService::Manual);
    configure(*service, 2, 0.05);  // the detector lowers the count time with it
    QSignalSpy config(service.get(), &BrenkService::configChanged);
    service->setTriggerMode("exts");
    ASSERT_TRUE(config.wait(5000));
    service->setFileNamePattern(QString::fromStdString(sandbox.path("manual_07.h5")));
    EXPECT_EQ(service->fileName().toStdString(), sandbox.path("manual_07_master.h5"));

    service->setMonitorMinPaus(0.0001);
    QSignalSpy series(service.get(), &BrenkService::finishedSeries);
    QSignalSpy frames(service.get(), &BrenkService::newFrame);
    sim.clearLog();
    service->startDetector(nullptr);
    ASSERT_TRUE(series.wait(10000));
    EXPECT_TRUE(series.at(0).at(0).toBool()) << series.at(0).at(1).toString().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count() == 2; }, 5000));
    bool oneMillisecond = false;  // 0.1 ms is rounded up to the timer's 1 ms
    for (const QTimer* timer : service->findChildren<QTimer*>()) oneMillisecond |= timer->interval() == 1;
    EXPECT_TRUE(oneMillisecond);

    std::vector<std::string> settings;
    for (const std::string& line : startRequests(sim))
        if (line.rfind("PUT " + D + "config/", 0) == 0 && line.find("correction") == std::string::npos &&
            line.find("summation") == std::string::npos && line.find("calibration") == std::string::npos)
            settings.push_back(line);
    EXPECT_EQ(settings, (std::vector<std::string>{
                            "PUT " + D + "config/trigger_mode {\"value\":\"exts\"}",
                            "PUT " + D + "config/pixel_mask_applied {\"value\":true}",
                            "PUT " + D + "config/nimages {\"value\":2}",
                            "PUT " + D + "config/count_time {\"value\":0.05}",
                            "PUT " + D + "config/frame_time {\"value\":0.05}",
                            "PUT " + D + "config/photon_energy {\"value\":8041}",
                            "PUT " + D + "config/threshold_energy {\"value\":4020.5}",
                        }));
}

TEST_F(BrenkSeriesTest, AnAbortBeforeTheTriggerSkipsItAndPutsTheFileWriterBack) {
    DetectorSim sim;
    sim.command(R"({"cmd": "state", "value": "idle", "state": "normal"})");
    auto timing = fastTiming();
    timing.attemptTimeout = 30.0;  // also the limit of the file-writer calls: longer than the hold
    auto service = connectedService(sim, timing);
    configure(*service, 3, 0.05);
    // Switching the detector's file writer off is answered once the abort
    // has been asked for: the series is still before its arm then.
    Json::Value hold;
    hold["type"] = "hold";
    hold["max_seconds"] = 60;
    sim.fault("PUT", F + "config/mode", hold, 1);

    QSignalSpy series(service.get(), &BrenkService::finishedSeries);
    QSignalSpy aborted(service.get(), &BrenkService::finishedAbort);
    sim.clearLog();
    service->startDetector(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logHas(sim, "PUT", F + "config/mode"); }, 10000));
    service->abortDetector();
    sim.release();
    ASSERT_TRUE(series.wait(10000));
    EXPECT_FALSE(series.at(0).at(0).toBool());
    EXPECT_EQ(series.at(0).at(1).toString(), "Series Aborted");
    ASSERT_TRUE(QTest::qWaitFor([&] { return aborted.count() == 1; }, 5000));
    EXPECT_TRUE(aborted.at(0).at(0).toBool());

    // The file writer is put back after the outcome was sent.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int puts = 0;
            for (const auto& r : sim.log(false))
                if (r.method == "PUT" && r.path == F + "config/mode") ++puts;
            return puts == 2;
        },
        5000));
    const auto lines = requestLines(sim.log());
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_FALSE(has("PUT " + D + "command/arm"));
    EXPECT_FALSE(has("PUT " + D + "command/trigger"));
    EXPECT_TRUE(has("PUT " + D + "command/abort"));
    EXPECT_TRUE(has("PUT " + F + "config/mode {\"value\":\"enabled\"}"));
    EXPECT_EQ(sim.snapshot()["filewriter_mode"].asString(), "enabled");
}

TEST_F(BrenkSeriesTest, AnAbortDuringTheTriggerEndsTheSeriesOnTheDetector) {
    DetectorSim sim;
    sim.command(R"({"cmd": "state", "value": "idle", "state": "normal"})");
    auto service = connectedService(sim);
    configure(*service, 200, 0.05);  // ten seconds

    QSignalSpy series(service.get(), &BrenkService::finishedSeries);
    QSignalSpy aborted(service.get(), &BrenkService::finishedAbort);
    QElapsedTimer clock;
    clock.start();
    service->startDetector(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logHas(sim, "PUT", D + "command/trigger"); }, 10000));
    service->abortDetector();
    ASSERT_TRUE(series.wait(8000));
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_FALSE(series.at(0).at(0).toBool());
    EXPECT_EQ(series.at(0).at(1).toString(), "Operation aborted");
    ASSERT_TRUE(QTest::qWaitFor([&] { return aborted.count() == 1; }, 5000));
    EXPECT_TRUE(aborted.at(0).at(0).toBool());
    EXPECT_TRUE(logHas(sim, "PUT", D + "command/abort"));
    EXPECT_EQ(sim.snapshot()["state"]["value"].asString(), "idle");
}

TEST_F(BrenkSeriesTest, AStartWaitsForOpenRequestsAndGoesToTheLastClient) {
    DetectorSim sim;
    sim.command(R"({"cmd": "state", "value": "idle", "state": "normal"})");
    auto service = connectedService(sim);
    configure(*service, 1, 0.02);
    Json::Value delay;
    delay["type"] = "delay";
    delay["seconds"] = 0.5;
    sim.fault("GET", D + "config/photon_energy", delay, 1);

    BrenkClient a(service), b(service);
    QSignalSpy liveA(&a, &BrenkClient::monitorSignal);
    QSignalSpy liveB(&b, &BrenkClient::monitorSignal);
    QSignalSpy series(service.get(), &BrenkService::finishedSeries);
    std::vector<unsigned> starts;
    QObject::connect(service.get(), &BrenkService::startSeries,
                     [&](BrenkService::AsyncTicket t, BrenkState, QString) { starts.push_back(t.id); });
    service->setHost(hostOf(sim));  // empties the cache
    service->photonEnergy(true);    // an open request
    a.startDetector();
    b.startDetector();
    EXPECT_TRUE(starts.empty());
    ASSERT_TRUE(series.wait(10000));
    EXPECT_EQ(starts.size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return liveB.count() == 1; }, 5000));
    EXPECT_EQ(liveA.count(), 0);
}

TEST_F(BrenkSeriesTest, DestructionEndsPromptlyWhenTheDetectorHangs) {
    DetectorSim sim;
    sim.command(R"({"cmd": "state", "value": "idle", "state": "normal"})");
    auto timing = fastTiming();
    timing.attemptTimeout = 10.0;  // the product's limits: only the abort can end the waits
    timing.monitorMargin = 10.0;
    auto service = connectedService(sim, timing);
    configure(*service, 2, 0.05);
    Json::Value hang;
    hang["type"] = "hang";
    hang["max_seconds"] = 60;
    sim.fault("PUT", D + "command/trigger", hang);
    sim.fault("GET", D + "config/description", hang);

    service->startDetector(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logHas(sim, "PUT", D + "command/trigger"); }, 10000));
    service->setHost(hostOf(sim));  // empties the cache: the state query hangs too
    service->state(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logHas(sim, "GET", D + "config/description"); }, 10000));

    QElapsedTimer clock;
    clock.start();
    service.reset();
    EXPECT_LT(clock.elapsed(), 5000);
    sim.release();
}

TEST_F(BrenkSeriesTest, ATriggerAnsweredWithTheTimeoutStatusReportsTheElapsedTime) {
    DetectorSim sim;
    sim.command(R"({"cmd": "state", "value": "idle", "state": "normal"})");
    auto service = connectedService(sim);
    configure(*service, 2, 0.05);
    sim.reply("PUT", D + "command/trigger", 408, "timed out", "text/plain", 1);

    QSignalSpy series(service.get(), &BrenkService::finishedSeries);
    QSignalSpy errors(service.get(), &BrenkService::error);
    sim.clearLog();
    service->startDetector(nullptr);
    ASSERT_TRUE(series.wait(10000));
    EXPECT_FALSE(series.at(0).at(0).toBool());
    ASSERT_GE(errors.count(), 1);
    const std::string error = errors.at(0).at(0).toString().toStdString();
    EXPECT_EQ(error.rfind("Connection timed out after ", 0), 0u) << error;
    EXPECT_EQ(error.substr(error.size() - 8), " seconds") << error;
    EXPECT_EQ(series.at(0).at(1).toString().left(24), "Operation timed out afte");
    // The file writer is still put back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logHas(sim, "GET", D + "config/description"); }, 5000));
    EXPECT_EQ(sim.snapshot()["filewriter_mode"].asString(), "enabled");
}

// The frames the simulator's monitor has handed out since the last arm of
// the detector, once every frame of the series has been taken from its
// buffer (the trigger has returned), else -1: what the loop of that series
// got. A request the previous loop left waiting was sent before the arm.
namespace {
int framesTakenSinceArm(DetectorSim& sim) {
    if (sim.snapshot()["buffered"].asInt() != 0) return -1;
    int taken = 0;
    for (const auto& r : sim.log(false))
        if (r.method == "PUT" && r.path == D + "command/arm")
            taken = 0;
        else if (r.image)
            ++taken;
    return taken;
}
}  // namespace

// A series started right after another, while the monitor loop of the first
// still waits for its time-out, gets a loop of its own: a new series number,
// frames from 0, and its own local file holding every frame it received. (The
// old loop's request in flight ends on our side at once; the detector may
// still hand it the first frame of the new series, which is then not seen.)
// The monitor's wait outlasts the test: the second loop still waits when the
// service goes, and the service's end closes the second file, whole.
TEST_F(BrenkSeriesTest, ASeriesStartedRightAfterAnotherGetsItsOwnMonitorAndFile) {
    DetectorSim sim;
    const int w = 17, h = 9, n = 3;
    sim.setFrame(w, h, "uint32", 5);
    sim.command(R"({"cmd": "state", "value": "idle", "state": "normal"})");
    BrenkService::Timing timing = fastTiming();
    timing.monitorMargin = 120.0;
    auto service = connectedService(sim, timing);
    configure(*service, n, 0.02);
    auto client = std::make_unique<BrenkClient>(service);
    QSignalSpy series(client.get(), &BrenkClient::finishedSeries);
    QSignalSpy frames(client.get(), &BrenkClient::newFrame);
    QSignalSpy errors(service.get(), &BrenkService::error);

    std::vector<std::string> files;
    for (const char* name : {"first", "second"}) {
        service->setFileNamePattern(QString::fromStdString(sandbox.path(name)));
        files.push_back(service->fileName().toStdString());
        const int before = frames.count();
        client->startDetector();
        ASSERT_TRUE(series.wait(10000));
        EXPECT_TRUE(series.last().at(0).toBool()) << series.last().at(1).toString().toStdString();
        // Every frame the simulator handed to this series' loop has arrived.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return frames.count() - before == framesTakenSinceArm(sim); }, 10000))
            << name;
        ASSERT_GE(frames.count(), before + n - 1) << name;
    }
    const int second = frames.count() - n;
    ASSERT_GE(second, n - 1);
    ASSERT_LE(second, n);
    EXPECT_NE(frames.at(0).at(1).toInt(), frames.at(n).at(1).toInt());
    for (int k = 0; k < second; ++k) EXPECT_EQ(frames.at(n + k).at(2).toInt(), k);
    EXPECT_EQ(errors.count(), 0);

    // The service goes with its last handle.
    client.reset();
    service.reset();
    PythonOracle oracle;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const auto words = oracle.run(
            "import sys, h5py\n"
            "with h5py.File(sys.argv[1], 'r') as f:\n"
            "    print(f['/entry/data/data_000001'].shape[0])\n",
            {files[f]});
        ASSERT_EQ(words.size(), 1u) << files[f];
        EXPECT_EQ(words[0], std::to_string(f == 0 ? n : second)) << files[f];
    }
}
