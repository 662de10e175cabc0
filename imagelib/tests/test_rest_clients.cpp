// The detector, monitor and file-writer clients against the detector
// simulator: paths, bodies, version discovery, replies and their errors, live
// TIFF frames, downloads and aborts.

#include <gtest/gtest.h>
#include <json/value.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <halvren/YException.h>
#include <yimage/YBrenkDetector.h>
#include <yimage/YBrenkFileWriter.h>
#include <yimage/YBrenkMonitor.h>
#include <yimage/YBrenkTools.h>
#include "DetectorSim.h"
#include "file_size_limit.h"
#include "image_test_util.h"

namespace fs = std::filesystem;
using namespace halvren;
using namespace halvren::imglib;
using halvren::testing::DetectorSim;
using halvren::testing::simPattern;

namespace {

// Flattens the log to "METHOD path" strings in the order of arrival, query string included, so a
// whole conversation can be compared with one vector.
std::vector<std::string> paths(const std::vector<DetectorSim::Request>& log) {
    std::vector<std::string> out;
    for (const auto& r : log) out.push_back(r.method + " " + r.path);
    return out;
}

using testutil::errorOf;
using testutil::secondsSince;
using testutil::TempDir;

// Every test gets its own simulator and a lowered abort flag. Both die with the fixture, so a
// thread that uses them has to be joined before the test body ends.
class ClientTest : public ::testing::Test {
protected:
    DetectorSim sim;
    // The flag handed to each client call. Some tests raise it from a second thread while a call
    // is waiting, which is why it is atomic.
    std::atomic<bool> abort{false};
};

}  // namespace

// --- detector control --------------------------------------------------------

TEST_F(ClientTest, DetectorCommandsAndSettersOnTheWire) {
    YBrenkDetector det(sim.host(), sim.port());
    EXPECT_EQ(det.host(), sim.host());
    EXPECT_EQ(det.port(), sim.port());
    const std::string p = "/detector/api/1.0.0/";
    // The order of these calls is part of the test: the log is compared with the expected list by
    // index. The argument abort is the fixture's flag, while det.abort sends the detector's own
    // abort command.
    det.initialize(abort);
    det.arm(abort);
    det.disarm(abort);
    det.abort(abort);
    det.setCountTime(0.25, abort);
    det.setFrameTime(0.5, abort);
    det.setPhotonEnergy(12400, abort);
    det.setThresholdEnergy(6200.5, abort);
    // The call throws, yet its request stays in the log as the entry config/nimages with value 0,
    // which shows that the client sent it unchecked.
    EXPECT_THROW(det.setNImages(0, abort), YHttpException);  // refused by the detector, not by the client
    det.setElement("Mo", abort);
    det.setTriggerMode("exts", abort);
    det.setCalibrationType("fast", abort);
    det.setCountrateCorrectionBunchMode("all", abort);
    det.setAutoSummation(false, abort);
    det.setFlatfieldCorrectionApplied(true, abort);
    det.setCountrateCorrectionApplied(false, abort);
    det.setPixelMaskApplied(true, abort);
    det.setVirtualPixelCorrectionApplied(false, abort);
    const auto log = sim.log();
    // Path ending and exact body for each call. An empty body marks a command. Setter bodies are
    // compared to the byte: the closing newline counts, and 12400 must appear without a fraction.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"command/initialize", ""},
        {"command/arm", ""},
        {"command/disarm", ""},
        {"command/abort", ""},
        {"config/count_time", "{\"value\":0.25}\n"},
        {"config/frame_time", "{\"value\":0.5}\n"},
        {"config/photon_energy", "{\"value\":12400}\n"},
        {"config/threshold_energy", "{\"value\":6200.5}\n"},
        {"config/nimages", "{\"value\":0}\n"},
        {"config/element", "{\"value\":\"Mo\"}\n"},
        {"config/trigger_mode", "{\"value\":\"exts\"}\n"},
        {"config/calibration_type", "{\"value\":\"fast\"}\n"},
        {"config/countrate_correction_bunch_mode", "{\"value\":\"all\"}\n"},
        {"config/auto_summation", "{\"value\":false}\n"},
        {"config/flatfield_correction_applied", "{\"value\":true}\n"},
        {"config/countrate_correction_applied", "{\"value\":false}\n"},
        {"config/pixel_mask_applied", "{\"value\":true}\n"},
        {"config/virtual_pixel_correction_applied", "{\"value\":false}\n"},
    };
    // Has to stop the test on a mismatch, because the loop indexes the log by the length of the
    // expected list.
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log[i].method, "PUT");
        EXPECT_EQ(log[i].path, p + expected[i].first);
        EXPECT_EQ(log[i].body, expected[i].second) << expected[i].first;
        // A content type goes out exactly when there is a body, so commands must not carry one.
        EXPECT_EQ(log[i].hasHeader("content-type"), !expected[i].second.empty()) << expected[i].first;
    }
}

// A refused request surfaces as YHttpException, with the HTTP status in status() and the reply
// body as the message, whether the refusal comes from the simulator's own range check or from a
// prepared reply.
TEST_F(ClientTest, DetectorRefusalsAndCommandReplies) {
    YBrenkDetector det(sim.host(), sim.port());
    try {
        det.setNImages(0, abort);
        FAIL();
    } catch (const YHttpException& e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_STREQ(e.what(), "value out of range");
    }
    // The closing 1 limits the prepared reply to a single request, so the next arm meets the next
    // reply. A 204 without a body counts as success.
    sim.reply("PUT", "/detector/api/1.0.0/command/arm", 204, "", nullptr, 1);
    EXPECT_NO_THROW(det.arm(abort));
    sim.reply("PUT", "/detector/api/1.0.0/command/arm", 400, "armed twice", "text/plain", 1);
    try {
        det.arm(abort);
        FAIL();
    } catch (const YHttpException& e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_STREQ(e.what(), "armed twice");
    }
    // A 408 has its own exception type: it arrives as YTimeoutException, so callers can tell a
    // timeout from a refusal.
    sim.reply("PUT", "/detector/api/1.0.0/command/initialize", 408, "", nullptr, 1);
    EXPECT_THROW(det.initialize(abort), YTimeoutException);
}

TEST_F(ClientTest, DetectorGetters) {
    YBrenkDetector det(sim.host(), sim.port());
    EXPECT_EQ(det.version(abort), "1.0.0");
    EXPECT_EQ(det.description(abort), "Simulated detector");
    EXPECT_EQ(det.detectorNumber(abort), "SIM-0001");
    EXPECT_TRUE(det.flatfieldCorrectionApplied(abort));
    det.setPixelMaskApplied(false, abort);
    EXPECT_FALSE(det.pixelMaskApplied(abort));
    // Replaces the simulator's record for the key. The getter returns its members as the tuple
    // (value, min, max).
    sim.command(R"({"cmd":"config","key":"count_time","record":{"value":0.5,"min":0.0001,"max":1000}})");
    EXPECT_EQ(det.countTime(abort), std::make_tuple(0.5, 0.0001, 1000.0));
    det.setPhotonEnergy(10000, abort);
    EXPECT_EQ(std::get<0>(det.photonEnergy(abort)), 10000.0);
    // The threshold was not set here: in the simulator it follows the photon energy at half its
    // value, 10000 giving 5000.
    EXPECT_EQ(std::get<0>(det.thresholdEnergy(abort)), 5000.0);
    EXPECT_EQ(det.frameTime(abort), std::make_tuple(0.5, 1e-7, 3600.0));
    // Any JSON number serves an integer parameter.
    sim.command(R"({"cmd":"config","key":"nimages","record":{"value":3.0,"min":1,"max":1e6}})");
    EXPECT_EQ(det.nImages(abort), std::make_tuple(3, 1, 1000000));
    // The allowed values come back as a std::set, so neither their order in the reply nor repeats
    // matter; further down, Cu, Cu, Ag becomes the two entries Ag and Cu.
    EXPECT_EQ(det.triggerMode(abort),
              std::make_tuple(std::string("ints"), std::set<std::string>{"exte", "exts", "inte", "ints"}));
    sim.command(R"({"cmd":"config","key":"element","record":{"value":"Cu","allowed_values":[]}})");
    EXPECT_EQ(det.element(abort), std::make_tuple(std::string("Cu"), std::set<std::string>{}));
    sim.command(
        R"({"cmd":"config","key":"element","record":{"value":"Cu","allowed_values":["Cu","Cu","Ag"]}})");
    EXPECT_EQ(std::get<1>(det.element(abort)), (std::set<std::string>{"Ag", "Cu"}));
    // The log also holds the PUT requests of the setters above, which are not asked about their
    // accept header.
    for (const auto& r : sim.log()) {
        if (r.method != "GET") continue;
        EXPECT_EQ(r.header("accept"), "application/json") << r.path;
    }
    // Wrong JSON types.
    sim.command(R"({"cmd":"config","key":"frame_time","record":{"value":"0.5","min":0,"max":1}})");
    // A value of the wrong type is refused, not converted: the string "0.5" is no number here, a
    // bare string is no list of allowed values, and 1 is no boolean.
    EXPECT_EQ(errorOf([&] { det.frameTime(abort); }), "Error while parsing json string");
    sim.command(R"({"cmd":"config","key":"trigger_mode","record":{"value":"ints","allowed_values":"ints"}})");
    EXPECT_EQ(errorOf([&] { det.triggerMode(abort); }), "Error while parsing json string");
    sim.command(R"({"cmd":"config","key":"pixel_mask_applied","record":{"value":1}})");
    EXPECT_EQ(errorOf([&] { det.pixelMaskApplied(abort); }), "Error while parsing json string");
}

// Both calls read the same resource, status/state, but status takes its member "value" and isError
// its member "state". Each therefore works on a reply that lacks the other's member and fails on
// one that lacks its own.
TEST_F(ClientTest, StatusAndIsErrorReadDifferentMembers) {
    YBrenkDetector det(sim.host(), sim.port());
    // Nothing but the exact word "normal" means no error. Other spellings, and even an empty word,
    // are reported as an error.
    const struct {
        const char* state;
        bool error;
    } words[] = {{"normal", false}, {"Normal", true}, {"", true}, {"error", true}};
    for (const auto& w : words) {
        Json::Value cmd;
        cmd["cmd"] = "state";
        cmd["value"] = "idle";
        cmd["state"] = w.state;
        sim.command(cmd);
        EXPECT_EQ(det.isError(abort), w.error) << w.state;
        EXPECT_EQ(det.status(abort), "idle");
    }
    const std::string path = "/detector/api/1.0.0/status/state";
    // Given without a count, this reply serves both calls below and stays until clearFaults
    // removes it.
    sim.reply("GET", path, 200, R"({"state": "normal"})", "application/json");
    EXPECT_FALSE(det.isError(abort));
    EXPECT_EQ(errorOf([&] { det.status(abort); }), "Error while parsing json string");
    sim.clearFaults();
    sim.reply("GET", path, 200, R"({"value": "ready"})", "application/json");
    EXPECT_EQ(det.status(abort), "ready");
    EXPECT_EQ(errorOf([&] { det.isError(abort); }), "Error while parsing json string");
}

TEST_F(ClientTest, TriggerBlocksUntilTheSeriesEndsAndAbortEndsIt) {
    YBrenkDetector det(sim.host(), sim.port());
    det.initialize(abort);
    det.setNImages(3, abort);
    det.setFrameTime(0.2, abort);
    det.arm(abort);
    auto t0 = std::chrono::steady_clock::now();
    det.trigger(abort);
    // Three images of 0.2 s make a series of about 0.6 s; the bound sits a little lower to allow
    // for timer tolerance.
    EXPECT_GE(secondsSince(t0), 0.55);
    EXPECT_EQ(sim.snapshot()["buffered"].asInt(), 3);

    // A detector abort from another client ends a long series early: sent
    // once the trigger has reached the detector (an abort before it would
    // leave nothing to trigger).
    det.setNImages(1000, abort);
    det.arm(abort);
    const std::string trigger = "/detector/api/1.0.0/command/trigger";
    // Counted before the thread starts. Counting inside the thread could already include the new
    // trigger, and the thread would then wait for one more that does not come.
    const int longTrigger = sim.requests("PUT", trigger) + 1;
    std::thread other([&] {
        sim.waitForRequests("PUT", trigger, longTrigger);
        // A separate client with its own flag, because det is still blocked inside trigger at this
        // point.
        YBrenkDetector second(sim.host(), sim.port());
        std::atomic<bool> never{false};
        second.abort(never);
    });
    t0 = std::chrono::steady_clock::now();
    det.trigger(abort);
    other.join();
    // Left alone, 1000 images of 0.2 s would take 200 s, so returning within 10 s shows that the
    // abort ended the series.
    EXPECT_LT(secondsSince(t0), 10.0);
    EXPECT_EQ(det.status(abort), "idle");

    // The caller's flag ends a waiting trigger (raised once the trigger has
    // reached the detector); the client stays usable.
    det.arm(abort);
    // The count is taken afresh, since the two triggers before it are in the log as well.
    const int waitingTrigger = sim.requests("PUT", trigger) + 1;
    std::thread raiser([&] {
        sim.waitForRequests("PUT", trigger, waitingTrigger);
        abort = true;
    });
    t0 = std::chrono::steady_clock::now();
    const std::string what = errorOf([&] { det.trigger(abort); });
    raiser.join();
    // The prefix alone is compared; what follows it is the detail of the failed transfer.
    EXPECT_EQ(what.rfind("Http request failed: ", 0), 0u) << what;
    EXPECT_LT(secondsSince(t0), 5.0);
    // The flag is the caller's to lower. The detector abort that follows is passed the same flag,
    // so it has to be down before that request starts.
    abort = false;
    det.abort(abort);
}

TEST_F(ClientTest, DeadDetectorEndsWithinTheTimeBound) {
    YBrenkDetector det(sim.host(), sim.port());
    // One second for the client against a hang of up to 60 s in the simulator: an end within 5 s
    // can come from the client's bound, not from the server giving up.
    det.setTimeout(1.0);
    Json::Value hang;
    hang["type"] = "hang";
    hang["max_seconds"] = 60;
    sim.fault("GET", "/detector/api/1.0.0/status/state", hang);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(det.status(abort), YRuntimeException);
    EXPECT_LT(secondsSince(t0), 5.0);
    sim.release();
    // With nothing listening, the failure carries the same prefix as the other transport errors.
    YBrenkDetector closed(sim.host(), DetectorSim::closedPort());
    EXPECT_EQ(errorOf([&] { closed.version(abort); }).rfind("Http request failed: ", 0), 0u);
}

// --- monitor -----------------------------------------------------------------

TEST_F(ClientTest, MonitorAsksForTheVersionBeforeEveryCall) {
    sim.setFrame(5, 4, "uint16", 0);
    // Frames must be waiting before the image calls below, otherwise those would run into their
    // timeout.
    sim.pushFrames(2);
    YBrenkMonitor mon(sim.host(), sim.port());
    EXPECT_EQ(mon.version(abort), "1.8.0");
    mon.setEnabled(true, abort);
    EXPECT_TRUE(mon.enabled(abort));
    mon.setBufferSize(7, abort);
    EXPECT_EQ(mon.bufferSize(abort), 7);
    mon.nextAll(500, abort);
    mon.monitor(0, abort);
    // A negative wait reaches the wire unchanged, as timeout=-1.
    mon.monitor(-1, abort);
    mon.clear(abort);
    mon.setEnabled(false, abort);
    const auto log = sim.log();
    const std::string v = "GET /monitor/api/version/";
    const std::vector<std::string> expected = {
        v,
        v,
        "PUT /monitor/api/1.8.0/config/mode",
        v,
        "GET /monitor/api/1.8.0/config/mode",
        v,
        "PUT /monitor/api/1.8.0/config/buffer_size",
        v,
        "GET /monitor/api/1.8.0/config/buffer_size",
        v,
        "GET /monitor/api/1.8.0/images/next?timeout=500",
        v,
        "GET /monitor/api/1.8.0/images/monitor?timeout=0",
        v,
        "GET /monitor/api/1.8.0/images/monitor?timeout=-1",
        v,
        "PUT /monitor/api/1.8.0/command/clear",
        v,
        "PUT /monitor/api/1.8.0/config/mode",
    };
    EXPECT_EQ(paths(log), expected);
    // The list comparison above lets the test run on after a mismatch, so the length is checked
    // again before log is indexed up to 18.
    ASSERT_EQ(log.size(), expected.size());
    EXPECT_EQ(log[2].body, "{\"value\":\"enabled\"}\n");
    EXPECT_EQ(log[6].body, "{\"value\":7}\n");
    EXPECT_EQ(log[10].header("accept"), "image/tiff, application/tiff");
    EXPECT_EQ(log[16].body, "");
    EXPECT_FALSE(log[16].hasHeader("content-type"));
    EXPECT_EQ(log[18].body, "{\"value\":\"disabled\"}\n");
}

TEST_F(ClientTest, MonitorVersionFailureStopsEveryOperation) {
    // The version comes as a number where a string is needed. Each operation must then fail at its
    // first step, with no guessed version in a path.
    sim.reply("GET", "/monitor/api/version/", 200, R"({"value": 180})", "application/json");
    YBrenkMonitor mon(sim.host(), sim.port());
    const std::vector<std::function<void()>> ops = {
        [&] { mon.setEnabled(true, abort); },
        [&] { mon.enabled(abort); },
        [&] { mon.setBufferSize(1, abort); },
        [&] { mon.bufferSize(abort); },
        [&] { mon.clear(abort); },
        [&] { mon.nextAll(0, abort); },
        [&] { mon.monitor(0, abort); },
    };
    for (const auto& op : ops) EXPECT_EQ(errorOf(op), "Error while parsing json string");
    // Not a single request went beyond the version query, so no setting or command reached the
    // detector after the failure.
    for (const auto& r : sim.log()) EXPECT_EQ(r.path, "/monitor/api/version/");
}

TEST_F(ClientTest, MonitorModeWords) {
    YBrenkMonitor mon(sim.host(), sim.port());
    for (const char* word : {"enabled", "Enabled", "disabled", ""}) {
        sim.clearFaults();
        sim.reply("GET", "/monitor/api/1.8.0/config/mode", 200, std::string("{\"value\": \"") + word + "\"}",
                  "application/json");
        // The word has to match exactly: "Enabled" and the empty word read as not enabled, and
        // neither is an error.
        EXPECT_EQ(mon.enabled(abort), std::string(word) == "enabled") << word;
    }
}

TEST_F(ClientTest, MonitorImageErrors) {
    YBrenkMonitor mon(sim.host(), sim.port());
    // No image within the wait: 408.
    const auto t0 = std::chrono::steady_clock::now();
    try {
        // No frame has been pushed, so the simulator holds the request for the 300 ms and then
        // answers 408. The wait is given in milliseconds, while elapsed() is in seconds.
        mon.next(300, abort);
        FAIL();
    } catch (const YTimeoutException& e) {
        EXPECT_GE(e.elapsed(), 0.3);
        EXPECT_EQ(std::string(e.what()).rfind("Operation timed out after ", 0), 0u);
    }
    EXPECT_LT(secondsSince(t0), 5.0);
    // The prepared reply is keyed by the path without its query string, although image requests
    // carry a timeout there.
    sim.reply("GET", "/monitor/api/1.8.0/images/next", 404, "gone", "text/plain", 1);
    try {
        mon.next(0, abort);
        FAIL();
    } catch (const YHttpException& e) {
        EXPECT_EQ(e.status(), 404);
    }
    // The message names the image by its full address, again without the query string. The text
    // after this prefix is left unchecked.
    const std::string name = "Image http://" + sim.host() + ":" + std::to_string(sim.port()) +
                             "/monitor/api/1.8.0/images/next is corrupted. ";
    // The replies are all a 200 with an image content type, so the failure has to come from
    // decoding the body: a TIFF-like start, plain text, and nothing at all.
    for (const char* body : {"II*\x00garbage", "not a tiff at all", ""}) {
        sim.reply("GET", "/monitor/api/1.8.0/images/next", 200, body, "image/tiff", 1);
        try {
            mon.next(0, abort);
            FAIL() << body;
        } catch (const YImageCorruptedException& e) {
            EXPECT_EQ(std::string(e.what()).rfind(name, 0), 0u) << e.what();
        }
    }
    // A truncated frame: its header promises more pixels than follow.
    sim.setFrame(64, 64, "uint32", 0);
    sim.pushFrames(1);
    // A plain HTTP client fetches the frame undecoded, so its exact bytes can be shortened and
    // served again.
    YHttpClient raw(sim.host(), sim.port());
    const auto whole = raw.query("/monitor/api/1.8.0/images/monitor?timeout=0", YHttpClient::GET, {}, {});
    sim.replyBytes("GET", "/monitor/api/1.8.0/images/next", 200,
                   std::string(whole.body.cdata(), whole.body.size() - 1000), "image/tiff", 1);
    EXPECT_THROW(mon.next(0, abort), YImageCorruptedException);
}

namespace {

// Computes each pixel of the simulator's pattern again and compares bits. seed and frame must be
// those the frame was served with; frame is the simulator's running count over the whole test, not
// the number within one setFrame.
template <class T>
void expectFrame(const YImage& img, int w, int h, std::int64_t seed, int frame) {
    // The size is asserted first, because the loop reads w * h pixels from the image. A failure
    // returns from this helper alone, and the calling test goes on.
    ASSERT_EQ(img.width(), w);
    ASSERT_EQ(img.height(), h);
    EXPECT_EQ(img.type(), datatypes::YElement<T>::type);
    EXPECT_EQ(img.typeBits(), datatypes::YElement<T>::bits);
    const T* p = reinterpret_cast<const T*>(img.cdata());
    // Wrong pixels are counted, so a bad frame gives one failure with its extent and not thousands
    // of messages.
    std::uint64_t wrong = 0;
    for (std::uint64_t i = 0; i < std::uint64_t(w) * h; ++i) {
        T expected;
        if constexpr (std::is_floating_point_v<T>) {
            // Quarter steps of a 16-bit value, exact in a float: 65001 becomes 16250.25.
            expected = T(double(simPattern(i, seed, frame, 16)) * 0.25);
        } else {
            // The pattern has as many bits as T, and its low bytes are taken as they stand. For a
            // 16-bit signed pixel, 65535 is thus expected as -1.
            const std::uint64_t u = simPattern(i, seed, frame, int(sizeof(T) * 8));
            std::memcpy(&expected, &u, sizeof(T));  // little-endian host
        }
        if (std::memcmp(&p[i], &expected, sizeof(T)) != 0) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace

TEST_F(ClientTest, LiveFramesDecodeToTheServedPixels) {
    YBrenkMonitor mon(sim.host(), sim.port());
    // Seeds near the top of each range, so the frames wrap through the
    // largest values and, for signed types, through negative ones.
    sim.setFrame(97, 61, "uint16", 65536 - 3000);
    sim.pushFrames(1);
    const YImage first = mon.next(0, abort);
    expectFrame<unsigned short>(first, 97, 61, 65536 - 3000, 0);
    // The decoded image records the address it came from as its description, without the timeout
    // query.
    EXPECT_EQ(first.optionalData().imageDescription().value_or("<none>"),
              "http://" + sim.host() + ":" + std::to_string(sim.port()) + "/monitor/api/1.8.0/images/next");
    sim.setFrame(97, 61, "uint32", 4294967296LL - 3000, 7);
    sim.pushFrames(1);
    // The last argument is 1 because frames are counted on across setFrame calls: each push in
    // this test takes the next number, up to 7.
    expectFrame<unsigned int>(mon.next(0, abort), 97, 61, 4294967296LL - 3000, 1);
    sim.setFrame(33, 20, "int32", 2147483648LL - 100, 3, true);  // big-endian, several strips
    sim.pushFrames(1);
    expectFrame<int>(mon.next(0, abort), 33, 20, 2147483648LL - 100, 2);
    sim.setFrame(40, 30, "int16", 32768 - 50);
    sim.pushFrames(1);
    expectFrame<short>(mon.next(0, abort), 40, 30, 32768 - 50, 3);
    sim.setFrame(16, 8, "uint8", 200);
    sim.pushFrames(1);
    expectFrame<unsigned char>(mon.next(0, abort), 16, 8, 200, 4);
    // The seed is a signed 64-bit number, so the top of the uint64 range is reached from below
    // zero: modulo 2^64, -50 is 2^64 - 50.
    sim.setFrame(16, 8, "uint64", -50);
    sim.pushFrames(1);
    expectFrame<unsigned long long>(mon.next(0, abort), 16, 8, -50, 5);
    sim.setFrame(50, 10, "float32", 65000);
    sim.pushFrames(1);
    expectFrame<float>(mon.next(0, abort), 50, 10, 65000, 6);
    // A text/plain content type does not matter to an image.
    sim.setFrame(10, 10, "uint16", 1);
    sim.pushFrames(1);
    YHttpClient raw(sim.host(), sim.port());
    // Fetches the frame as raw bytes and hands them back under another content type, so the
    // decoder sees the same TIFF with a different label.
    const auto tif = raw.query("/monitor/api/1.8.0/images/monitor?timeout=0", YHttpClient::GET, {}, {});
    sim.replyBytes("GET", "/monitor/api/1.8.0/images/monitor", 200,
                   std::string(tif.body.cdata(), tif.body.size()), "text/plain", 1);
    expectFrame<unsigned short>(mon.monitor(0, abort), 10, 10, 1, 7);
}

TEST_F(ClientTest, FramesOfOneClientAreNumberedAsOneSeries) {
    sim.setFrame(4, 4, "uint32", 0);
    sim.pushFrames(3);
    YBrenkMonitor mon(sim.host(), sim.port());
    // The tuple holds the image, the number of its series and its number within that series,
    // counted from 0.
    const auto [a, s0, f0] = mon.nextAll(0, abort);
    const auto [b, s1, f1] = mon.nextAll(0, abort);
    const auto [c, s2, f2] = mon.nextAll(0, abort);
    EXPECT_EQ(std::make_tuple(f0, f1, f2), std::make_tuple(0, 1, 2));
    EXPECT_EQ(s0, s1);
    EXPECT_EQ(s1, s2);
    // Series numbers are positive, and frames fetched by one client share one until clear.
    EXPECT_GT(s0, 0);
    expectFrame<unsigned int>(c, 4, 4, 0, 2);  // images come in acquisition order
    // A failed request takes no number.
    EXPECT_THROW(mon.nextAll(0, abort), YTimeoutException);
    sim.pushFrames(1);
    EXPECT_EQ(std::get<2>(mon.nextAll(0, abort)), 3);
    // clear() and a fresh client start new series.
    mon.clear(abort);
    sim.pushFrames(1);
    const auto [d, s3, f3] = mon.nextAll(0, abort);
    EXPECT_EQ(f3, 0);
    // The cleared client must not go back to its former number, or its new frame 0 could be taken
    // for the first one.
    EXPECT_NE(s3, s0);
    // A second client while mon still exists: its numbering starts at 0 as well, so the series
    // number is what keeps the two apart.
    YBrenkMonitor other(sim.host(), sim.port());
    sim.pushFrames(1);
    const auto [e, s4, f4] = other.nextAll(0, abort);
    EXPECT_EQ(f4, 0);
    EXPECT_NE(s4, s3);
}

TEST_F(ClientTest, MonitorWaitIsAddedToTheTimeBound) {
    YBrenkMonitor mon(sim.host(), sim.port());
    mon.setTimeout(1.0);
    // The detector holds the request for its 2.5 s wait: no stall failure.
    const auto t0 = std::chrono::steady_clock::now();
    // With the wait added, the bound is 2.5 + 1.0 = 3.5 s. Without it, the client would give up
    // after 1 s, before the detector's 408 that becomes YTimeoutException.
    EXPECT_THROW(mon.next(2500, abort), YTimeoutException);
    EXPECT_GE(secondsSince(t0), 2.5);
    // The addition applies to the one request; the configured timeout must read as before.
    EXPECT_DOUBLE_EQ(mon.timeout(), 1.0);
}

// --- file writer ---------------------------------------------------------------

TEST_F(ClientTest, FileWriterModeAndFileList) {
    YBrenkFileWriter fw(sim.host(), sim.port());
    EXPECT_EQ(fw.version(abort), "1.8.0");
    fw.setEnabled(false, abort);
    EXPECT_FALSE(fw.enabled(abort));
    fw.setEnabled(true, abort);
    EXPECT_TRUE(fw.enabled(abort));
    EXPECT_TRUE(fw.listFiles(abort).empty());
    // Added as b, a and expected as a, b, so the listing does not follow the order of adding.
    sim.command(R"({"cmd":"add_file","name":"b.h5","size":10})");
    sim.command(R"({"cmd":"add_file","name":"a.h5","size":10})");
    EXPECT_EQ(fw.listFiles(abort), (std::vector<std::string>{"a.h5", "b.h5"}));
    const auto log = sim.log();
    const std::string v = "GET /filewriter/api/version/";
    // Like the monitor, the file writer asks for its version before each operation, which puts the
    // first mode change at index 2.
    EXPECT_EQ(paths(log),
              (std::vector<std::string>{
                  v, v, "PUT /filewriter/api/1.8.0/config/mode", v, "GET /filewriter/api/1.8.0/config/mode",
                  v, "PUT /filewriter/api/1.8.0/config/mode", v, "GET /filewriter/api/1.8.0/config/mode", v,
                  "GET /filewriter/api/1.8.0/files/", v, "GET /filewriter/api/1.8.0/files/"}));
    EXPECT_EQ(log[2].body, "{\"value\":\"disabled\"}\n");
    // One entry that is no string spoils the whole list; the valid name beside it is not returned.
    sim.reply("GET", "/filewriter/api/1.8.0/files/", 200, R"({"value": ["a", 2]})", "application/json", 1);
    EXPECT_EQ(errorOf([&] { fw.listFiles(abort); }), "Error while parsing json string");
    sim.reply("GET", "/filewriter/api/1.8.0/config/mode", 200, R"({"value": "ENABLED"})", "application/json",
              1);
    EXPECT_FALSE(fw.enabled(abort));
    sim.reply("GET", "/filewriter/api/version/", 500, "down", "text/plain", 1);
    // Empties the log, so that its final size of 1 counts the failed version query of listFiles
    // and shows that no file request followed.
    sim.clearLog();
    EXPECT_THROW(fw.listFiles(abort), YHttpException);
    EXPECT_EQ(sim.log().size(), 1u);
}

TEST_F(ClientTest, DownloadAndRemoveDataFiles) {
    TempDir dir;
    YBrenkFileWriter fw(sim.host(), sim.port());
    sim.command(R"({"cmd":"add_file","name":"a.h5","size":3000,"seed":5})");
    sim.command(R"({"cmd":"add_file","name":"odd name?.h5","content_b64":"b2Rk"})");
    // The return value is the number of bytes stored. The name is used in two forms:
    // percent-encoded in the request path, with %20 for the space and %3F for the question mark,
    // and unchanged as the local file name.
    EXPECT_EQ(fw.download("a.h5", dir.path.string(), abort), 3000);
    EXPECT_EQ(fw.download("odd name?.h5", dir.path.string(), abort), 3);
    EXPECT_EQ(fs::file_size(dir.path / "a.h5"), 3000u);
    {
        std::ifstream f(dir.path / "a.h5", std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(f)), {});
        bool same = true;
        // The simulator fills the file with (i + seed) % 256. With seed 5, byte 0 is 5 and byte
        // 251 is 0 again. The size was checked before, so an empty file cannot pass here.
        for (size_t i = 0; i < content.size(); ++i) same = same && (unsigned char)content[i] == (i + 5) % 256;
        EXPECT_TRUE(same);
    }
    EXPECT_TRUE(fs::exists(dir.path / "odd name?.h5"));
    fw.remove("odd name?.h5", abort);
    auto log = sim.log();
    EXPECT_EQ(paths(log), (std::vector<std::string>{"GET /data/a.h5", "GET /data/odd%20name%3F.h5",
                                                    "DELETE /data/odd%20name%3F.h5"}));
    EXPECT_EQ(log[2].body, "");
    // Two files were added and one was removed, so the deletion took effect in the simulator and
    // was not merely answered.
    EXPECT_EQ(sim.snapshot()["files"].size(), 1u);

    // Errors: a missing file, and names that cannot be a local file.
    try {
        fw.download("missing.h5", dir.path.string(), abort);
        FAIL();
    } catch (const YHttpException& e) {
        EXPECT_EQ(e.status(), 404);
        // The message is the reply body, and this 404 has none.
        EXPECT_STREQ(e.what(), "");
    }
    try {
        fw.remove("missing.h5", abort);
        FAIL();
    } catch (const YHttpException& e) {
        EXPECT_EQ(e.status(), 404);
    }
    // Names that are no plain name, refused alike by download and remove
    // before anything is sent, and a directory cut by a NUL byte.
    sim.clearLog();
    // The name with a NUL is built with its length, since the plain literal would end after the a.
    // "x..y" is refused too, although it holds no separator.
    for (const std::string& bad :
         {std::string(""), std::string("."), std::string(".."), std::string("../x"), std::string("a/b"),
          std::string("a\\b"), std::string("x..y"), std::string("a\0b", 3), std::string("../escape.h5")}) {
        EXPECT_THROW(fw.download(bad, dir.path.string(), abort), YBadParameterException) << bad;
        EXPECT_THROW(fw.remove(bad, abort), YBadParameterException) << bad;
    }
    // System calls that take a C string stop at the NUL, so such a path would name a different
    // directory from the one passed in.
    EXPECT_THROW(fw.download("a.h5", dir.path.string() + std::string("\0x", 2), abort),
                 YBadParameterException);
    EXPECT_TRUE(sim.log().empty());
}

TEST_F(ClientTest, DownloadContentLengthRules) {
    TempDir dir;
    YBrenkFileWriter fw(sim.host(), sim.port());
    // Serves a single reply whose Content-Length is the given text, letter for letter. The
    // simulator's own header is switched off, so an empty text means that no such header is sent.
    auto serve = [&](const std::string& length, const std::string& body) {
        Json::Value a;
        a["type"] = "reply";
        a["status"] = 200;
        a["body"] = body;
        a["content_type"] = "application/octet-stream";
        a["no_content_length"] = true;
        if (!length.empty()) {
            // Headers are passed as a list of [name, value] pairs, hence one array inside another.
            Json::Value h(Json::arrayValue), hs(Json::arrayValue);
            h.append("Content-Length");
            h.append(length);
            hs.append(h);
            a["headers"] = hs;
        }
        sim.clearFaults();
        sim.fault("GET", "/data/f", a, 1);
    };
    serve("1234", std::string(1234, 'x'));
    EXPECT_EQ(fw.download("f", dir.path.string(), abort), 1234);
    // Blanks before the digits are skipped.
    serve("   42", std::string(42, 'x'));
    EXPECT_EQ(fw.download("f", dir.path.string(), abort), 42);
    // Reading stops at the first character that is no digit, so this counts as 12, the true length
    // of the body.
    serve("12abc", std::string(12, 'x'));
    EXPECT_EQ(fw.download("f", dir.path.string(), abort), 12);
    serve("", "no length");
    EXPECT_EQ(errorOf([&] { fw.download("f", dir.path.string(), abort); }),
              "Missing content-length in http return header");
    // The body is kept even so: the status was a success.
    EXPECT_EQ(fs::file_size(dir.path / "f"), 9u);
}

namespace {

// Sorted because a directory is listed in no fixed order. Temporary files would appear here too,
// which is how a leftover is noticed.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as an empty string, so callers compare with content that is
// not empty.
std::string contentOf(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

}  // namespace

TEST_F(ClientTest, DownloadThatCannotBeStoredNamesTheTemporaryFile) {
    // A full disk: files may not grow past 1000 bytes in the downloading
    // process. The earlier good file stays and no temporary file remains.
    TempDir dir;
    sim.command(R"({"cmd":"add_file","name":"a.h5","size":3000,"seed":1})");
    // The unnamed stream is closed at the end of this statement, so the old content is on disk
    // before the download starts.
    std::ofstream(dir.path / "a.h5") << "old";
    // The limit is set in a child process, where it cannot affect the rest of the tests. The
    // client is built there as well, and the error text is passed back as a string.
    const std::string result = testutil::inChildWithFileSizeLimit(1000, [&] {
        YBrenkFileWriter fw(sim.host(), sim.port());
        return errorOf([&] { fw.download("a.h5", dir.path.string(), abort); });
    });
    // The temporary file lies beside the target and is named after it, with six varying characters
    // before .tmp, hence a pattern. EFBIG is the error of a write past the file size limit.
    const std::regex expected("Writing data to " + (dir.path / "a\\.h5\\.[A-Za-z0-9]{6}\\.tmp").string() +
                              " failed with errno " + std::to_string(EFBIG));
    EXPECT_TRUE(std::regex_match(result, expected)) << result;
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"a.h5"});
    EXPECT_EQ(contentOf(dir.path / "a.h5"), "old");
}

TEST_F(ClientTest, DownloadNeverWritesThroughAPlantedLink) {
    // Links planted where the old client put its temporary file, and at the
    // target itself, point at a file of someone else's: whatever the reply,
    // that file keeps its content.
    sim.command(R"({"cmd":"add_file","name":"a.h5","content_b64":"bmV3"})");  // "new"
    // link is the name planted in the download directory, file the one requested, and found tells
    // whether the simulator has it.
    struct Case {
        const char* link;
        const char* file;
        bool found;
    };
    for (const Case c : {Case{"a.h5.tmp", "a.h5", true}, Case{"a.h5.tmp", "missing.h5", false},
                         Case{"a.h5", "a.h5", true}}) {
        // New directories for each case, so no link or file is carried over from the one before.
        TempDir dir, elsewhere;
        const fs::path victim = elsewhere.path / "victim";
        std::ofstream(victim) << "precious";
        fs::create_symlink(victim, dir.path / c.link);
        YBrenkFileWriter fw(sim.host(), sim.port());
        if (c.found) {
            EXPECT_EQ(fw.download(c.file, dir.path.string(), abort), 3) << c.link;
            // Where the target itself was the link, it must have been replaced by a regular file,
            // not opened and written through.
            EXPECT_FALSE(fs::is_symlink(dir.path / c.file)) << c.link;
            EXPECT_EQ(contentOf(dir.path / c.file), "new") << c.link;
        } else {
            EXPECT_THROW(fw.download(c.file, dir.path.string(), abort), YHttpException) << c.link;
        }
        EXPECT_EQ(contentOf(victim), "precious") << c.link << " " << c.file;
    }
}

TEST_F(ClientTest, EndlessReplyBodiesStopAtTheirCaps) {
    // A detector that sends a body without end, fast, or announces one
    // beyond the cap: the request ends with a clear error at the cap.
    Json::Value endless;
    endless["type"] = "endless";
    endless["content_type"] = "application/json";
    // The server's own bound, far above what the caps need even in a
    // sanitizer build on a loaded machine: the error text tells a cap from
    // the server giving up.
    endless["max_seconds"] = 120;
    // Two bytes of body under an announced length of 10000000000. The cap cannot be reached by
    // counting what arrives, so the announced length has to trigger the error.
    Json::Value huge;
    huge["type"] = "reply";
    huge["status"] = 200;
    huge["body"] = "{}";
    huge["content_type"] = "application/json";
    huge["no_content_length"] = true;
    huge["headers"] = Json::Value(Json::arrayValue);
    huge["headers"].append(Json::Value(Json::arrayValue));
    huge["headers"][0].append("Content-Length");
    huge["headers"][0].append("10000000000");
    // Two caps: 4194304 bytes (4 MiB) for JSON and command replies, and 268435456 bytes (256 MiB)
    // for images.
    const std::string json = "Http request failed: reply body exceeds 4194304 bytes";
    const std::string image = "Http request failed: reply body exceeds 268435456 bytes";
    YBrenkDetector det(sim.host(), sim.port());
    YBrenkMonitor mon(sim.host(), sim.port());
    YBrenkFileWriter fw(sim.host(), sim.port());
    const std::string d = "/detector/api/1.0.0/";
    const std::string m = "/monitor/api/1.8.0/";
    struct Case {
        std::string path;
        // Held by reference, so endless and huge must outlive the list; both are locals declared
        // before it.
        const Json::Value& action;
        std::function<void()> call;
        std::string error;
    };
    // Covers reads, setters, commands, images and file removal, because the reply to a PUT or
    // DELETE needs a cap as much as that to a GET.
    const std::vector<Case> cases = {
        {d + "status/state", endless, [&] { det.status(abort); }, json},
        {d + "config/frame_time", endless, [&] { det.setFrameTime(1.0, abort); }, json},
        {d + "config/count_time", huge, [&] { det.countTime(abort); }, json},
        {d + "command/arm", endless, [&] { det.arm(abort); }, json},
        {m + "images/monitor", endless, [&] { mon.monitor(0, abort); }, image},
        {m + "images/next", huge, [&] { mon.next(0, abort); }, image},
        {"/data/x.h5", endless, [&] { fw.remove("x.h5", abort); }, json},
    };
    for (const Case& c : cases) {
        sim.clearFaults();
        // The empty method lets the fault match whatever method the call uses, since the cases mix
        // GET, PUT and DELETE.
        sim.fault("", c.path, c.action, 1);
        EXPECT_EQ(errorOf(c.call), c.error) << c.path;
    }
    sim.clearFaults();
    // A client that has just run into its cap four times must still be able to make an ordinary
    // request.
    EXPECT_EQ(det.version(abort), "1.0.0");
}

TEST_F(ClientTest, DownloadPast2GiBKeepsItsLength) {
    TempDir dir;
    YBrenkFileWriter fw(sim.host(), sim.port());
    // 2^31 + 4099 = 2147487747 does not fit a signed 32-bit integer, so a length kept in one on
    // the way would show up as a wrong result.
    const std::int64_t size = (std::int64_t(1) << 31) + 4099;
    sim.command("{\"cmd\":\"add_file\",\"name\":\"big.h5\",\"size\":" + std::to_string(size) +
                ",\"seed\":3}");
    EXPECT_EQ(fw.download("big.h5", dir.path.string(), abort), size);
    const fs::path file = dir.path / "big.h5";
    ASSERT_EQ(std::int64_t(fs::file_size(file)), size);
    std::ifstream f(file, std::ios::binary);
    // Three probes instead of reading the whole file: the first byte, one past the 2^31 mark and
    // the last. At 2^31 + 5 the expected byte is (2^31 + 8) % 256 = 8.
    for (std::int64_t at : {std::int64_t(0), (std::int64_t(1) << 31) + 5, size - 1}) {
        f.seekg(at);
        char c = 0;
        f.read(&c, 1);
        EXPECT_EQ((unsigned char)c, (at + 3) % 256) << at;
    }
}

TEST_F(ClientTest, AbortedDownloadLeavesNoTarget) {
    TempDir dir;
    YBrenkFileWriter fw(sim.host(), sim.port());
    sim.command(R"({"cmd":"add_file","name":"a.h5","content_b64":"b2xk"})");
    // This first download succeeds and leaves the good file that the aborted one must not touch.
    fw.download("a.h5", dir.path.string(), abort);
    Json::Value hang;
    hang["type"] = "hang";
    hang["max_seconds"] = 30;
    sim.fault("GET", "/data/a.h5", hang);
    // Raised once the download hangs in the detector.
    const int hanging = sim.requests("GET", "/data/a.h5") + 1;
    std::thread raiser([&] {
        sim.waitForRequests("GET", "/data/a.h5", hanging);
        abort = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(fw.download("a.h5", dir.path.string(), abort), YRuntimeException);
    raiser.join();
    // Far below the 30 s of the hang, so it was the raised flag that ended the call.
    EXPECT_LT(secondsSince(t0), 5.0);
    std::ifstream f(dir.path / "a.h5");
    std::string content((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(content, "old");  // the earlier good file is untouched
    sim.release();
}
