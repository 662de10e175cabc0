// The detector service against the detector simulator: the state record,
// host and settings, initialisation, parameter requests with their retries
// and range checks, the parameter table against the signals, slots and the
// detector, the state poll, and the access permission.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "BoundedWait.h"
#include "DetectorSim.h"
#include "detector/BrenkAsync.h"
#include "detector/BrenkParameters.h"
#include "detector/BrenkService.h"
#include "detector/BrenkState.h"
#include "detector/GlobalSettings.h"
#include "test_brenk_service_support.h"

using halvren::testing::DetectorSim;
using namespace ostrel;
using namespace ostrel::test;

namespace {

// As each test gets a new fixture object, the settings one test stores in its sandbox are not
// carried into the next. Several tests also use the sandbox for its directory, to prepare system
// settings that cannot be written.
class BrenkServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        brenkApplication();
        registerBrenkMetaTypes();
    }
    SettingsSandbox sandbox;
};

// Ranges are written as value, minimum, maximum, and a choice as value and allowed set. The record
// is built anew on each call, so a test can change one copy and compare it with an untouched one.
BrenkState fullRecord() {
    BrenkState s;
    s.state = BrenkState::Ready;
    s.description = "desc";
    s.detectorNumber = "D-1";
    s.frameTime = BrenkState::DoubleRange{0.5, 0.1, 10.0};
    s.countTime = BrenkState::DoubleRange{0.4, 0.1, 10.0};
    s.photonEnergy = BrenkState::DoubleRange{8000.0, 2000.0, 40000.0};
    s.thresholdEnergy = BrenkState::DoubleRange{4000.0, 1000.0, 20000.0};
    s.triggerMode = BrenkState::Choice{"ints", {"a", "b", "c", "ints"}};
    s.nImages = BrenkState::IntRange{1, 1, 100};
    s.flatfieldCorrectionApplied = true;
    s.pixelMaskApplied = false;
    return s;
}

// The index must be below spy.count(), so callers first wait for the signal or check the count.
std::string firstArg(const QSignalSpy& spy, int i = 0) { return spy.at(i).at(0).toString().toStdString(); }

}  // namespace

// --- the state record ------------------------------------------------------

TEST(BrenkStateRecord, OverrideCopiesOnlyPresentFields) {
    // The call goes from source to target, and the result tells whether the target was changed. A
    // source without fields returns false and leaves both a blank and a filled target as they
    // were.
    const BrenkState empty;
    BrenkState target;
    EXPECT_FALSE(empty.override(target));
    EXPECT_EQ(target, BrenkState());
    BrenkState full = fullRecord();
    EXPECT_FALSE(empty.override(full));
    EXPECT_EQ(full, fullRecord());

    // With one field set in the source, exactly that field may change in the target. Comparing the
    // whole record with an expected copy also catches a field that was cleared by mistake.
    BrenkState error;
    error.state = BrenkState::Error;
    EXPECT_TRUE(error.override(full));
    BrenkState expected = fullRecord();
    expected.state = BrenkState::Error;
    EXPECT_EQ(full, expected);

    // The trigger mode's value and allowed set are replaced together.
    BrenkState trigger;
    // The target held the allowed set a, b, c, ints. Finding just exte and exts afterwards shows
    // that the set is replaced and not merged.
    trigger.triggerMode = BrenkState::Choice{"exte", {"exte", "exts"}};
    EXPECT_TRUE(trigger.override(full));
    EXPECT_EQ(std::get<0>(*full.triggerMode), "exte");
    EXPECT_EQ(std::get<1>(*full.triggerMode), (std::set<std::string>{"exte", "exts"}));

    // An empty text is still a present field.
    BrenkState blank;
    blank.description = "";
    // The target has no description at first, so the later check distinguishes a present but empty
    // text from an absent one.
    BrenkState into;
    EXPECT_TRUE(blank.override(into));
    ASSERT_TRUE(into.description);
    EXPECT_EQ(*into.description, "");

    // Copies are independent values.
    auto copy = std::make_unique<BrenkState>(full);
    EXPECT_EQ(*copy, full);
    // Destroying the copy must leave the set inside the original readable, which would fail if the
    // two shared storage.
    copy.reset();
    EXPECT_EQ(std::get<0>(*full.triggerMode), "exte");
}

TEST(BrenkStateRecord, StatusTexts) {
    using S = BrenkState::State;
    EXPECT_EQ(BrenkState::stateText(boost::none), "Not Available");
    // The value 7 is none of the five states listed before it and falls back to the text that is
    // also used for an absent state.
    const std::vector<std::pair<int, const char*>> table = {{0, "Not Available"}, {1, "Initializing"},
                                                            {2, "Ready"},         {3, "Acquiring"},
                                                            {4, "Error"},         {7, "Not Available"}};
    for (const auto& [value, text] : table)
        EXPECT_EQ(BrenkState::stateText(static_cast<S>(value)), QString(text)) << value;
}

// --- host and stored settings ----------------------------------------------

TEST_F(BrenkServiceTest, HostTextAndStoredSettings) {
    {
        // The inner block ends this service before the second one is built, so whatever the second
        // one reports can only have come from the stored settings.
        BrenkService service(fastTiming());
        // With port 80 the host text leaves the port out; with 8080 below it is appended after a
        // colon.
        EXPECT_EQ(service.host(), "0.0.0.0");
        EXPECT_EQ(service.port(), 80);

        QSignalSpy errors(&service, &BrenkService::error);
        EXPECT_TRUE(service.setHost("detector.example:8080"));
        EXPECT_EQ(service.host(), "detector.example:8080");
        EXPECT_EQ(service.hostName(), "detector.example");
        EXPECT_EQ(service.port(), 8080);
        EXPECT_EQ(QSettings().value("BrenkHost").toString(), "detector.example");
        EXPECT_EQ(QSettings().value("BrenkPort").toInt(), 8080);

        // Not a URL at all, and a URL without a host name (the port out of range).
        EXPECT_FALSE(service.setHost("[::1"));
        EXPECT_FALSE(service.setHost("detector:99999"));
        // Each refused text gives one error during the call itself, since no event loop runs here.
        // The checks after it show that a refusal changes neither the host in use nor the stored
        // one.
        EXPECT_EQ(errors.count(), 2);
        EXPECT_EQ(firstArg(errors, 1), "Invalid host: detector:99999");
        EXPECT_EQ(service.host(), "detector.example:8080");
        EXPECT_EQ(QSettings().value("BrenkHost").toString(), "detector.example");
    }
    // A stored port other than 80 comes back with the host.
    BrenkService again(fastTiming());
    EXPECT_EQ(again.host(), "detector.example:8080");
    EXPECT_EQ(again.port(), 8080);
}

// --- disconnected ----------------------------------------------------------

TEST_F(BrenkServiceTest, NothingIsSentBeforeAConnection) {
    DetectorSim sim;
    auto service = connectedService(sim);
    // The reads of the set-up end first, so that the log holds all of them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->openRequests() == 0; }, 10000));
    service->setConnected(false);
    EXPECT_FALSE(service->connected());
    // The log is emptied after the disconnect, so an entry found later must stem from the calls
    // below.
    sim.clearLog();

    // The cache still holds values, but a disconnected service shows none.
    EXPECT_FALSE(service->nImages(true));
    // The argument true lets a getter send a read when its value is absent. While disconnected it
    // must neither return a value nor send that read.
    EXPECT_FALSE(service->state(true));
    EXPECT_FALSE(service->triggerMode(true));
    service->setNImages(5);
    service->setFrameTime(0.1);
    service->startDetector(nullptr);
    service->abortDetector();
    QSignalSpy finished(service.get(), &BrenkService::finished);
    // The wait runs the event loop for 300 ms, which gives a request queued by mistake time to
    // reach the simulator. The expected result is false: the time passes without a finished
    // signal.
    EXPECT_FALSE(finished.wait(300));
    EXPECT_TRUE(sim.log().empty());
    EXPECT_EQ(service->openRequests(), 0);
}

// --- initialisation --------------------------------------------------------

TEST_F(BrenkServiceTest, InitialisationOfAHealthyDetectorReadsEverythingAndSendsNoInitialize) {
    DetectorSim sim;
    // The service is built by hand here and not through connectedService, because the spies and
    // the ticket recorders must be attached before the first connection starts.
    auto service = std::make_shared<BrenkService>(fastTiming());
    ASSERT_TRUE(service->setHost(hostOf(sim)));
    std::vector<unsigned> ids;
    // Only the tickets of the initialisation and of the state query are collected; the numbers
    // checked at the end refer to these two.
    QObject::connect(service.get(), &BrenkService::initDetector,
                     [&](BrenkService::AsyncTicket t) { ids.push_back(t.id); });
    QObject::connect(service.get(), &BrenkService::stateSignal,
                     [&](BrenkService::AsyncTicket t) { ids.push_back(t.id); });
    QSignalSpy init(service.get(), &BrenkService::finishedInitialize);
    QSignalSpy config(service.get(), &BrenkService::configChanged);
    service->setConnected(true);
    EXPECT_FALSE(service->connected());  // not while the first initialisation runs
    ASSERT_TRUE(init.wait(10000));
    EXPECT_TRUE(init.at(0).at(0).toBool());
    EXPECT_EQ(init.at(0).at(1).toString(), "");
    // The parameter values can arrive after finishedInitialize, so the test waits until a
    // configuration signal has come and nImages is cached before it reads the fields.
    ASSERT_TRUE(QTest::qWaitFor([&] { return config.count() >= 1 && service->nImages(false); }, 10000));

    EXPECT_TRUE(service->connected());
    EXPECT_EQ(*service->state(false), BrenkState::Ready);
    EXPECT_EQ(*service->detectorDescription(false), "Simulated detector");
    EXPECT_EQ(*service->detectorNumber(false), "SIM-0001");
    EXPECT_EQ(*service->nImages(false), (BrenkState::IntRange{1, 1, 1000000}));
    EXPECT_EQ(*service->frameTime(false), (BrenkState::DoubleRange{0.5, 1e-7, 3600.0}));
    EXPECT_EQ(*service->photonEnergy(false), (BrenkState::DoubleRange{8041.0, 2500.0, 40000.0}));
    // The allowed values are held in a set, so they compare equal in whatever order the detector
    // lists them.
    EXPECT_EQ(*service->triggerMode(false), (BrenkState::Choice{"ints", {"exte", "exts", "inte", "ints"}}));
    EXPECT_TRUE(*service->flatfieldCorrectionApplied(false));
    EXPECT_TRUE(*service->pixelMaskApplied(false));
    for (const auto& r : sim.log()) EXPECT_NE(r.path, "/detector/api/1.0.0/command/initialize");

    // Tickets count from 1, one per request.
    service->setHost(hostOf(sim));  // empties the cache
    // With the cache empty this call has to emit stateSignal at once. No event loop runs between
    // it and the check, so the second id belongs to this query.
    service->state(true);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 2u);
}

TEST_F(BrenkServiceTest, InitialisationOfADetectorInErrorSendsInitializeOnce) {
    DetectorSim sim;
    // The simulator is put into the error state before the service connects, so the first
    // initialisation already finds it there.
    sim.command(R"({"cmd": "state", "value": "error", "state": "error"})");
    auto service = connectedService(sim);
    int sent = 0;
    for (const auto& r : sim.log())
        if (r.method == "PUT" && r.path == "/detector/api/1.0.0/command/initialize") ++sent;
    // One command is enough to bring the simulator back to ready. A second one would mean that the
    // service had initialised a detector that no longer needed it.
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(*service->state(false), BrenkState::Ready);
}

TEST_F(BrenkServiceTest, InitialisationOfADeadDetectorFailsAfterRetries) {
    auto service = std::make_shared<BrenkService>(fastTiming());
    ASSERT_TRUE(service->setHost("127.0.0.1:" + QString::number(DetectorSim::closedPort())));
    QSignalSpy init(service.get(), &BrenkService::finishedInitialize);
    QSignalSpy errors(service.get(), &BrenkService::error);
    QSignalSpy states(service.get(), &BrenkService::stateChanged);
    // Standard output is captured only around the wait. The capture is ended before the first
    // assertion, since an assertion that returned earlier would leave the output of later tests
    // captured.
    testing::internal::CaptureStdout();
    service->setConnected(true);
    const bool answered = init.wait(15000);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answered);
    EXPECT_FALSE(init.at(0).at(0).toBool());
    // The first 20 characters are exactly the fixed prefix; the reason that follows depends on the
    // network and is left open.
    EXPECT_EQ(init.at(0).at(1).toString().left(20), "Http request failed:");
    // The error-state read and the state query after it: four retries each.
    EXPECT_EQ(countOf(out, "Retrying\n"), 8) << out;
    ASSERT_GE(errors.count(), 1);
    EXPECT_EQ(firstArg(errors), "Detector not connected");
    EXPECT_FALSE(service->connected());
}

// --- parameter requests ----------------------------------------------------

TEST_F(BrenkServiceTest, AReadThatFailsFiveTimesReportsItsRetriesAndItsError) {
    DetectorSim sim;
    auto service = connectedService(sim);
    Json::Value drop;
    drop["type"] = "drop";
    // The fault has to outlast all five attempts, hence the -1. The hanging test below passes 1
    // instead, so that its retry gets through.
    sim.fault("GET", "/detector/api/1.0.0/config/nimages", drop, -1);
    service->setHost(hostOf(sim));  // empties the cache
    sim.clearLog();

    QSignalSpy errors(service.get(), &BrenkService::error);
    QSignalSpy config(service.get(), &BrenkService::configChanged);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The call returns at once with nothing, as the cache is empty, and starts the read; its
    // outcome comes later through the signals.
    EXPECT_FALSE(service->nImages(true));
    const bool reported = errors.wait(10000);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reported);
    // Searching backwards from position 0 can match only at the start of the text, so a result of
    // 0 means that the text begins with this prefix.
    EXPECT_EQ(firstArg(errors).rfind("Error requesting number of images: Http request failed:", 0), 0u)
        << firstArg(errors);
    // The failure signal of the configuration comes before the error, so it is already recorded
    // when the wait for the error ends.
    ASSERT_GE(config.count(), 1);
    EXPECT_FALSE(config.last().at(0).toBool());
    EXPECT_EQ(countOf(out, "Retrying\n"), 4) << out;
    EXPECT_EQ(countOf(err, "Aborting after 4 trials\n"), 1) << err;
    // One first attempt and four retries make five attempts. The time-out and the network warning
    // are therefore printed five times, the retry line four times, and the final abort once.
    EXPECT_EQ(countOf(err, " timed out after 0.5 seconds\n"), 5) << err;
    EXPECT_EQ(countOf(err, "Warning: Network may be slow or unstable\n"), 5) << err;
    int gets = 0;
    for (const auto& r : sim.log())
        if (r.path == "/detector/api/1.0.0/config/nimages") ++gets;
    EXPECT_EQ(gets, 5);
    // A failed read leaves the field absent; no default takes its place.
    EXPECT_FALSE(service->nImages(false));
}

TEST_F(BrenkServiceTest, AHangingAttemptIsCutByItsTimerAndTheRetrySucceeds) {
    DetectorSim sim;
    auto service = connectedService(sim);
    Json::Value hang;
    hang["type"] = "hang";
    // The hang lasts longer than the 10 seconds the test waits, so a success cannot come from the
    // hang ending by itself.
    hang["max_seconds"] = 30;
    sim.fault("GET", "/detector/api/1.0.0/config/nimages", hang, 1);
    service->setHost(hostOf(sim));
    QSignalSpy config(service.get(), &BrenkService::configChanged);
    QElapsedTimer clock;
    clock.start();
    service->nImages(true);
    ASSERT_TRUE(config.wait(10000));
    EXPECT_TRUE(config.last().at(0).toBool());
    // The first attempt is cut after about 0.5 seconds. The bound of 400 ms leaves some tolerance
    // and still shows that the hanging attempt took place before the retry.
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_EQ(*service->nImages(false), (BrenkState::IntRange{1, 1, 1000000}));
    sim.release();
}

TEST_F(BrenkServiceTest, SettersCheckTheRangeBeforeSendingAndReadBackWhatChanged) {
    DetectorSim sim;
    auto service = connectedService(sim);
    QSignalSpy config(service.get(), &BrenkService::configChanged);
    QSignalSpy errors(service.get(), &BrenkService::error);
    // Two separate spies cannot tell which of their signals came first, so both kinds are written
    // into one list.
    std::vector<std::string> order;  // configChanged and error in arrival order
    QObject::connect(service.get(), &BrenkService::configChanged,
                     [&](bool ok) { order.push_back(ok ? "config true" : "config false"); });
    QObject::connect(service.get(), &BrenkService::error, [&](QString) { order.push_back("error"); });
    sim.clearLog();

    // The maximum is allowed, one above it is refused without a PUT.
    service->setNImages(1000000);
    ASSERT_TRUE(config.wait(5000));
    EXPECT_EQ(std::get<0>(*service->nImages(false)), 1000000);
    order.clear();
    service->setNImages(1000001);
    ASSERT_TRUE(errors.wait(5000));
    EXPECT_EQ(firstArg(errors), "Error setting number of images: Not within range [1,1000000]\n");
    EXPECT_EQ(order, (std::vector<std::string>{"config false", "error"}));
    // An accepted set takes three requests: a read of the present range, the PUT, and a read back.
    // The refused 1000001 adds one read of the range and nothing more, which makes four lines in
    // all.
    EXPECT_EQ(requestLines(sim.log()),
              (std::vector<std::string>{"GET /detector/api/1.0.0/config/nimages",
                                        "PUT /detector/api/1.0.0/config/nimages {\"value\":1000000}",
                                        "GET /detector/api/1.0.0/config/nimages",
                                        "GET /detector/api/1.0.0/config/nimages"}));

    service->setTriggerMode("bogus");
    ASSERT_TRUE(errors.wait(5000));
    // The range message above ends in a line break and this one does not; both are compared in
    // full. The allowed values appear sorted, as they come from a set.
    EXPECT_EQ(firstArg(errors, 1), "Error setting trigger mode: Not within [exte, exts, inte, ints]");

    // Automatic mode sets the count time with the frame time; manual mode not.
    sim.clearLog();
    config.clear();
    service->setFrameTime(0.25);
    ASSERT_TRUE(config.wait(5000));
    std::vector<std::string> puts;
    for (const auto& line : requestLines(sim.log()))
        if (line.rfind("PUT", 0) == 0) puts.push_back(line);
    // The order matters as well: the count time is sent before the frame time, both with 0.25.
    EXPECT_EQ(puts, (std::vector<std::string>{"PUT /detector/api/1.0.0/config/count_time {\"value\":0.25}",
                                              "PUT /detector/api/1.0.0/config/frame_time {\"value\":0.25}"}));
    service->setMode(BrenkService::Manual);
    sim.clearLog();
    config.clear();
    service->setFrameTime(0.5);
    ASSERT_TRUE(config.wait(5000));
    puts.clear();
    for (const auto& line : requestLines(sim.log()))
        if (line.rfind("PUT", 0) == 0) puts.push_back(line);
    EXPECT_EQ(puts, (std::vector<std::string>{"PUT /detector/api/1.0.0/config/frame_time {\"value\":0.5}"}));
    // The count time keeps the 0.25 of the automatic step although the frame time is now 0.5.
    EXPECT_EQ(std::get<0>(*service->countTime(false)), 0.25);

    // The photon energy brings the threshold along.
    config.clear();
    service->setPhotonEnergy(10000.0);
    ASSERT_TRUE(config.wait(5000));
    // Only the photon energy was set. The threshold of 5000, half of 10000, must have reached the
    // cache through the reads after the set, before configChanged was emitted.
    EXPECT_EQ(std::get<0>(*service->thresholdEnergy(false)), 5000.0);
}

// --- the parameter table ---------------------------------------------------

namespace {

// A row of the parameter table as the tests see it, with typed calls of the
// service made from the row; values travel as the simulator's JSON.
struct ParameterRow {
    // name is the stem of the setter, read the name of the getter, and key the last part of the
    // path below config. arg and slotArg are the parameter names declared in the signal and in the
    // slot, and setText is the wording used in error messages.
    std::string name, read, arg, slotArg, key, requestSignal, setText;
    QMetaType type;
    // This decides which valid value and which refused value the detector test makes up for the
    // row.
    BrenkCheck check;
    // False for a row that can be set but has no read request of its own; its get is then empty
    // and must not be called.
    bool requested;
    // Taking JSON hides the value type, so one loop can drive rows of different types.
    std::function<void(BrenkService&, const Json::Value&)> set;
    std::function<Json::Value(BrenkService&, bool query)> get;  // null when absent; requested rows only
};

// The branches are chosen at compile time because their return types do not convert into each
// other: for T = int the text branch would not compile. Any type other than int, double and bool
// is treated as QString.
template <class T>
T fromJson(const Json::Value& v) {
    if constexpr (std::is_same_v<T, int>)
        return v.asInt();
    else if constexpr (std::is_same_v<T, double>)
        return v.asDouble();
    else if constexpr (std::is_same_v<T, bool>)
        return v.asBool();
    else
        return QString::fromStdString(v.asString());
}

// The value of a cached field (without its range or allowed values).
template <class F>
Json::Value cachedValue(const boost::optional<F>& field) {
    // An absent field becomes JSON null, which the test of the emptied cache relies on to tell
    // that nothing was cached.
    if (!field) return Json::Value();
    // A bool field is the value itself, while ranges and choices are tuples with the value in
    // first place.
    if constexpr (std::is_same_v<F, bool>)
        return Json::Value(*field);
    else
        return Json::Value(std::get<0>(*field));
}

// JsonCpp's own comparison also compares the stored type, so an integer 12 and a real 12.0 would
// count as different. Numbers are therefore compared as doubles, while a bool is kept apart so
// that true does not equal 1.
bool sameValue(const Json::Value& a, const Json::Value& b) {
    if (a.isNumeric() && b.isNumeric() && !a.isBool() && !b.isBool()) return a.asDouble() == b.asDouble();
    return a == b;
}

std::vector<ParameterRow> parameterRows() {
    std::vector<ParameterRow> rows;
// The table macro applies this macro to each of its rows. Name, read and request serve both as
// text and as code: set##Name becomes the setter call, and OSTREL_BRENK_IF supplies a getter
// lambda just for requested rows. Columns this test does not need end up in the variable
// arguments.
#define OSTREL_TEST_ROW(Name, read, Type, request, requestSignal, arg, slotArg, ...)               \
    rows.push_back({#Name, #read, #arg, #slotArg, brenkParameterRow(BrenkParameter::Name).key,     \
                    #requestSignal, brenkParameterRow(BrenkParameter::Name).setText,               \
                    QMetaType::fromType<Type>(), brenkParameterRow(BrenkParameter::Name).check,    \
                    std::string(#request) == "Requested",                                          \
                    [](BrenkService& s, const Json::Value& v) { s.set##Name(fromJson<Type>(v)); }, \
                    std::function<Json::Value(BrenkService&, bool)>(OSTREL_BRENK_IF(               \
                        request, [](BrenkService& s, bool query) { return cachedValue(s.read(query)); }))});
    OSTREL_BRENK_PARAMETERS(OSTREL_TEST_ROW)
#undef OSTREL_TEST_ROW
    return rows;
}

// The method of that signature, checked to be of that kind and to carry
// those parameter names.
void expectMethod(const QMetaObject& meta, const std::string& signature, QMetaMethod::MethodType kind,
                  const std::vector<std::string>& names, QMetaType valueType) {
    SCOPED_TRACE(std::string(meta.className()) + "::" + signature);
    // Qt looks a method up by its normalised signature, so the text is normalised first. A type
    // spelled otherwise than in the declaration is not found and gives -1.
    const int index = meta.indexOfMethod(QMetaObject::normalizedSignature(signature.c_str()));
    ASSERT_GE(index, 0);
    const QMetaMethod method = meta.method(index);
    EXPECT_EQ(method.methodType(), kind);
    EXPECT_EQ(method.access(), QMetaMethod::Public);
    // This assertion protects names[i] in the loop below. On failure it leaves this helper only;
    // the calling test goes on with its next check.
    ASSERT_EQ(method.parameterCount(), int(names.size()));
    for (int i = 0; i < method.parameterCount(); ++i)
        EXPECT_EQ(method.parameterNames().at(i).toStdString(), names[i]);
    // Two names mean a value followed by the ticket. With one name there is just the ticket, and
    // valueType is not looked at, so callers pass an empty one.
    if (names.size() == 2) {
        EXPECT_EQ(method.parameterMetaType(0), valueType);
    }
    EXPECT_EQ(method.parameterMetaType(method.parameterCount() - 1),
              QMetaType::fromType<BrenkService::AsyncTicket>());
}

// The names of the methods of that kind that carry a ticket.
std::set<std::string> ticketMethods(const QMetaObject& meta, QMetaMethod::MethodType kind) {
    std::set<std::string> out;
    // Starting at methodOffset leaves out what the class inherits, such as the signals and slots
    // of QObject.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod m = meta.method(i);
        if (m.methodType() != kind) continue;
        // The ticket is looked for in every position. Only the bare name is kept, so overloads of
        // one name count once.
        for (int p = 0; p < m.parameterCount(); ++p)
            if (m.parameterMetaType(p) == QMetaType::fromType<BrenkService::AsyncTicket>())
                out.insert(m.name().toStdString());
    }
    return out;
}

}  // namespace

TEST_F(BrenkServiceTest, EveryRowOfTheParameterTableIsASignalOfTheServiceAndASlotOfTheWorker) {
    const QString ticket = QStringLiteral("ostrel::BrenkService::AsyncTicket");
    // Both lists begin with the four requests that are not rows of the parameter table; the loop
    // adds the names derived from the rows. The state query is called stateSignal on the service
    // and state on the worker.
    std::set<std::string> signalNames = {"stateSignal", "initDetector", "startSeries", "abortSeries"};
    std::set<std::string> slotNames = {"state", "initDetector", "startSeries", "abortSeries"};
    for (const ParameterRow& row : parameterRows()) {
        // A row X of type int gives the signature
        // setXSignal(int,ostrel::BrenkService::AsyncTicket) for the signal, and the same without
        // the word Signal for the slot.
        const std::string value = std::string(row.type.name()) + ",";
        expectMethod(BrenkService::staticMetaObject,
                     "set" + row.name + "Signal(" + value + ticket.toStdString() + ")", QMetaMethod::Signal,
                     {row.arg, "ticket"}, row.type);
        expectMethod(BrenkAsync::staticMetaObject,
                     "set" + row.name + "(" + value + ticket.toStdString() + ")", QMetaMethod::Slot,
                     {row.slotArg, "ticket"}, row.type);
        signalNames.insert("set" + row.name + "Signal");
        slotNames.insert("set" + row.name);
        if (!row.requested) continue;
        expectMethod(BrenkService::staticMetaObject,
                     row.requestSignal + "Signal(" + ticket.toStdString() + ")", QMetaMethod::Signal,
                     {"ticket"}, {});
        // The slot that reads a value has the name of the getter, while the signal that asks for
        // it is named by the row's requestSignal.
        expectMethod(BrenkAsync::staticMetaObject, row.read + "(" + ticket.toStdString() + ")",
                     QMetaMethod::Slot, {"ticket"}, {});
        signalNames.insert(row.requestSignal + "Signal");
        slotNames.insert(row.read);
    }
    // And the table holds every parameter request there is.
    EXPECT_EQ(ticketMethods(BrenkService::staticMetaObject, QMetaMethod::Signal), signalNames);
    // Comparing whole sets works in both directions: a ticket slot without a row fails here just
    // as a row without its slot does.
    EXPECT_EQ(ticketMethods(BrenkAsync::staticMetaObject, QMetaMethod::Slot), slotNames);
}

TEST_F(BrenkServiceTest, EveryRowOfTheParameterTableReachesTheDetectorUnderItsKey) {
    DetectorSim sim;
    auto service = connectedService(sim);
    const std::vector<ParameterRow> rows = parameterRows();
    const std::string config = "/detector/api/1.0.0/config/";
    QSignalSpy changed(service.get(), &BrenkService::configChanged);
    QSignalSpy errors(service.get(), &BrenkService::error);
    // A new snapshot is taken on each call, so a comparison sees the simulator as it is at that
    // moment.
    auto simRecord = [&](const std::string& key) { return sim.snapshot()["config"][key]; };
    // Every cached value agrees with the detector: the reads after a set
    // cover what the detector changed with it.
    auto expectCacheAsDetector = [&] {
        for (const ParameterRow& other : rows) {
            if (!other.requested) continue;
            // The getter is called with false, so the comparison sends nothing and the request log
            // stays as the set left it.
            const Json::Value cached = other.get(*service, false), held = simRecord(other.key)["value"];
            EXPECT_TRUE(sameValue(cached, held))
                << other.name << ": " << cached.toStyledString() << " against " << held.toStyledString();
        }
    };

    for (const ParameterRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A valid value other than the present one.
        const Json::Value record = simRecord(row.key);
        Json::Value value, refused;
        switch (row.check) {
            case BrenkCheck::Range:
                // The maximum is taken unless it is the present value, then the minimum. A record
                // with value 1 and range 1 to 1000000 gives 1000000 as the new value and 1000001
                // as the refused one.
                value = record["value"] == record["max"] ? record["min"] : record["max"];
                refused = record["max"].asDouble() + 1;
                break;
            case BrenkCheck::Allowed:
                // The loop does not stop at the first match, so the last allowed value that
                // differs from the present one is used.
                for (const auto& v : record["allowed_values"])
                    if (v != record["value"]) value = v;
                refused = "bogus";
                break;
            case BrenkCheck::Unchecked:
                // Rows without a check are treated as switches and inverted; there is no value to
                // refuse, so refused stays null.
                value = !record["value"].asBool();
                break;
        }
        sim.clearLog();
        // The spy is emptied so that last() below belongs to this row and not to the one before.
        changed.clear();
        row.set(*service, value);
        ASSERT_TRUE(changed.wait(5000));
        EXPECT_TRUE(changed.last().at(0).toBool());
        EXPECT_TRUE(logHas(sim, "PUT", config + row.key));
        // This looks at the simulator itself, which shows that the value arrived under the right
        // key and not merely that the cache took it over.
        EXPECT_TRUE(sameValue(simRecord(row.key)["value"], value)) << simRecord(row.key).toStyledString();
        // The whole cache is compared, not just this row, because one set can change other values
        // too, as the photon energy does with the threshold.
        expectCacheAsDetector();

        // A value outside the check is refused before anything is sent.
        if (row.check != BrenkCheck::Unchecked) {
            sim.clearLog();
            errors.clear();
            row.set(*service, refused);
            ASSERT_TRUE(errors.wait(5000));
            const std::string text = firstArg(errors);
            // Only the start of the message is fixed here; the limits or allowed values that
            // follow differ from row to row.
            const std::string expected = "Error setting " + row.setText + ": Not within " +
                                         (row.check == BrenkCheck::Range ? "range [" : "[");
            EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
            // The check is limited to the PUT, since a refused set may still read the present
            // range from the detector.
            EXPECT_FALSE(logHas(sim, "PUT", config + row.key));
        }
    }

    // With the cache emptied, each getter asks for its own key.
    service->setHost(hostOf(sim));
    for (const ParameterRow& row : rows) {
        if (!row.requested) continue;
        SCOPED_TRACE(row.name);
        sim.clearLog();
        changed.clear();
        // Null shows that the cache was empty for this row, and the argument true starts the read
        // that the following wait expects.
        EXPECT_TRUE(row.get(*service, true).isNull());
        ASSERT_TRUE(changed.wait(5000));
        EXPECT_TRUE(changed.last().at(0).toBool());
        // The exact comparison requires one single GET: a getter must not fetch other parameters
        // along with its own.
        EXPECT_EQ(requestLines(sim.log()), std::vector<std::string>{"GET " + config + row.key});
        EXPECT_TRUE(sameValue(row.get(*service, false), simRecord(row.key)["value"]));
    }
}

// --- state poll ------------------------------------------------------------

TEST_F(BrenkServiceTest, ThePollNoticesALostDetector) {
    DetectorSim sim;
    auto timing = fastTiming();
    // The interval is shortened so that several polls fit into the test; the wait at the end is
    // sized to it.
    timing.pollIntervalMs = 100;
    auto service = connectedService(sim, timing);
    sim.clearLog();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int polls = 0;
            for (const auto& r : sim.log(false))
                if (r.path == "/detector/api/1.0.0/status/state") ++polls;
            return polls >= 4;  // two polls, two reads each
        },
        5000));

    QSignalSpy errors(service.get(), &BrenkService::error);
    // The simulator still answers, but reports an error state. The poll has to treat this as a
    // lost connection, drop the connected flag and stop showing a state.
    sim.command(R"({"cmd": "state", "value": "error", "state": "error"})");
    ASSERT_TRUE(errors.wait(5000));
    EXPECT_EQ(firstArg(errors), "Lost connection to detector");
    EXPECT_FALSE(service->connected());
    EXPECT_FALSE(service->state(false));
    // At 100 ms per poll, 300 ms leave room for about three more. The count staying at 1 shows
    // that the loss is reported once and not again with each interval.
    QTest::qWait(300);
    EXPECT_EQ(errors.count(), 1);
}

// --- permission ------------------------------------------------------------

TEST_F(BrenkServiceTest, PermissionWithAWritableSystemScope) {
    BrenkService service(fastTiming());
    EXPECT_TRUE(service.permission());
    EXPECT_TRUE(service.userPermission());
    QSignalSpy permission(&service, &BrenkService::permissionSignal);
    service.setUserPermission(false);
    ASSERT_EQ(permission.count(), 1);
    // The signal carries the flag for ordinary users, which is now false. permission() answers for
    // the present user and can stay true beside it.
    EXPECT_FALSE(permission.at(0).at(0).toBool());
    EXPECT_FALSE(service.userPermission());
    EXPECT_TRUE(service.permission());  // whoever can write the scope may always
    // A separate settings object reads the flag, which shows that it was stored and not just kept
    // in the service.
    EXPECT_FALSE(GlobalSettings().value("BrenkAccessibleInUserMode").toBool());
}

TEST_F(BrenkServiceTest, PermissionWithASystemScopeThatCannotBeWritten) {
    // Below a regular file nothing can be created, not even by root.
    const std::string blocker = sandbox.path("blocker");
    { std::ofstream(blocker) << "x"; }
    // The path has to change before the service and the settings objects are created, because
    // QSettings applies a new path only to objects made afterwards.
    SettingsSandbox::setSystemPath(blocker + "/system");
    BrenkService service(fastTiming());
    // This confirms the precondition: if the scope were writable after all, the checks below would
    // test the wrong case.
    EXPECT_FALSE(GlobalSettings().isWritable());
    EXPECT_TRUE(service.permission());  // the flag is absent: true
    QSignalSpy permission(&service, &BrenkService::permissionSignal);
    service.setUserPermission(false);
    ASSERT_EQ(permission.count(), 1);
    // The write of false cannot take place, so the flag is still absent and reads as true. The
    // signal is emitted all the same, with that value.
    EXPECT_TRUE(permission.at(0).at(0).toBool());  // what is stored, not what was asked
    EXPECT_TRUE(service.userPermission());
}

TEST_F(BrenkServiceTest, WithoutPermissionTheDetectorIsNotConnected) {
    // The flag is false in a system-wide file this user cannot write; root
    // runs the check as the unprivileged user "nobody" in a child process.
    DetectorSim sim;
    namespace fs = std::filesystem;
    const fs::path system = sandbox.root() / "system";
    // The order counts: the settings file is written first and the modes are restricted after it.
    // With 0555 on both directories an unprivileged user can neither change the file nor put
    // another in its place.
    fs::create_directories(system / "HALVREN");
    { std::ofstream(system / "HALVREN" / "OSTREL.conf") << "[General]\nBrenkAccessibleInUserMode=false\n"; }
    ::chmod((system / "HALVREN" / "OSTREL.conf").c_str(), 0444);
    ::chmod((system / "HALVREN").c_str(), 0555);
    ::chmod(system.c_str(), 0555);
    // The child may run under another user id than the one that created the sandbox, so the
    // directories for its own data are opened to everyone.
    for (const char* dir : {"user", "data"}) {
        fs::create_directories(sandbox.root() / dir);
        ::chmod((sandbox.root() / dir).c_str(), 0777);
    }
    ::chmod(sandbox.root().c_str(), 0755);
    // The address is fetched before the fork, so the child works with a plain string and leaves
    // the simulator object to the parent.
    const QString host = hostOf(sim);

    // Only the calling thread continues in the child. The simulator goes on serving in the parent,
    // where its log is examined afterwards.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is given up before the user, because a process that is no longer root may not
        // change its group. The child leaves through _exit, so it runs neither exit handlers nor
        // the rest of the test program.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        // Each failed check sets its own bit: 1 for a writable scope, 2 for a permission granted,
        // 4 for a wrong error list, 8 for an initialisation that answered. An exit code of 5 would
        // mean a writable scope and a wrong error.
        int code = 0;
        {
            // The inner block lets the service be destroyed in the ordinary way, since _exit runs
            // no destructors.
            BrenkService service(fastTiming());
            service.setHost(host);
            QStringList errors;
            QObject::connect(&service, &BrenkService::error, [&](QString e) { errors << e; });
            if (GlobalSettings().isWritable()) code |= 1;
            if (service.permission() || service.userPermission()) code |= 2;
            service.setConnected(true);
            // The refusal must be reported within setConnected itself, as the list is read before
            // any event loop runs.
            if (errors.size() != 1 || errors.at(0) != "The detector controls are not accessible to this user")
                code |= 4;
            QSignalSpy init(&service, &BrenkService::finishedInitialize);
            // Here a time-out is the good outcome: for half a second no initialisation may report
            // a result.
            if (init.wait(500)) code |= 8;
        }
        ::_exit(code);
    }
    const int status = waitBounded(child);
    // The wait has a time limit, so a child that hangs makes the test fail and does not block the
    // whole run.
    ASSERT_NE(status, -1) << "the unprivileged check did not end in time";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The log belongs to the parent's simulator and would show any request the child had sent,
    // which the exit code alone cannot prove.
    EXPECT_TRUE(sim.log().empty());
    ::chmod(system.c_str(), 0755);
    ::chmod((system / "HALVREN").c_str(), 0755);
}
