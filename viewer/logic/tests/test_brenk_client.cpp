// The per-view client of the detector service: calls forwarded, signals
// relayed, live frames only to the client that started the series, and the
// shared ownership of the service.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QSignalSpy>
#include <QTest>

#include <yimage/YImage.h>

#include "DetectorSim.h"
#include "detector/BrenkClient.h"
#include "detector/BrenkService.h"
#include "test_brenk_service_support.h"

using halvren::imglib::YImage;
using halvren::testing::DetectorSim;
using namespace ostrel;
using namespace ostrel::test;

namespace {

// GoogleTest builds a new fixture object for each test, so a test starts with its own sandbox,
// while the application object and the meta types are set up once for the suite. Both have to be
// in place before a test spies on signals.
class BrenkClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        brenkApplication();
        registerBrenkMetaTypes();
    }
    SettingsSandbox sandbox;
};

// The six equal pixels fill the 3 by 2 image exactly; the pixel count and the two dimensions have
// to change together. The value serves as a mark by which a test recognises the image.
YImage smallImage(int value) {
    std::vector<std::int32_t> pixels(6, value);
    return YImage(YImage::ImageData(pixels.data(), 3, 2));
}

}  // namespace

TEST_F(BrenkClientTest, EverySignalOfTheServiceIsRelayed) {
    auto service = std::make_shared<BrenkService>(fastTiming());
    BrenkClient client(service);
    QSignalSpy permission(&client, &BrenkClient::permissionSignal);
    QSignalSpy finished(&client, &BrenkClient::finished);
    QSignalSpy state(&client, &BrenkClient::stateChanged);
    QSignalSpy config(&client, &BrenkClient::configChanged);
    QSignalSpy fileName(&client, &BrenkClient::fileNameChanged);
    QSignalSpy mode(&client, &BrenkClient::modeChanged);
    QSignalSpy init(&client, &BrenkClient::finishedInitialize);
    QSignalSpy series(&client, &BrenkClient::finishedSeries);
    QSignalSpy aborted(&client, &BrenkClient::finishedAbort);
    QSignalSpy frames(&client, &BrenkClient::newFrame);
    QSignalSpy errors(&client, &BrenkClient::error);

    // The signals are emitted on the service directly, so no detector is needed. No event loop
    // runs before the counts are read, which means the relay has to deliver within the emit
    // itself.
    emit service->permissionSignal(false);
    emit service->finished();
    emit service->stateChanged(false);
    emit service->configChanged(true);
    emit service->fileNameChanged();
    emit service->modeChanged();
    emit service->finishedInitialize(false, "init");
    emit service->finishedSeries(false, "series");
    emit service->finishedAbort(true, "");
    emit service->newFrame(smallImage(3).imageData(), 4, 5);
    emit service->error("failure");

    // A count is asserted wherever an argument is read after it, because at(0) on an empty spy is
    // out of range.
    ASSERT_EQ(permission.count(), 1);
    EXPECT_FALSE(permission.at(0).at(0).toBool());
    EXPECT_EQ(finished.count(), 1);
    ASSERT_EQ(state.count(), 1);
    EXPECT_FALSE(state.at(0).at(0).toBool());
    ASSERT_EQ(config.count(), 1);
    EXPECT_EQ(fileName.count(), 1);
    EXPECT_EQ(mode.count(), 1);
    ASSERT_EQ(init.count(), 1);
    EXPECT_EQ(init.at(0).at(1).toString(), "init");
    ASSERT_EQ(series.count(), 1);
    EXPECT_EQ(series.at(0).at(1).toString(), "series");
    ASSERT_EQ(aborted.count(), 1);
    EXPECT_TRUE(aborted.at(0).at(0).toBool());
    ASSERT_EQ(frames.count(), 1);
    // The two numbers differ, 4 and 5, so a relay that swapped them would fail here.
    EXPECT_EQ(frames.at(0).at(1).toInt(), 4);
    EXPECT_EQ(frames.at(0).at(2).toInt(), 5);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), "failure");
}

TEST_F(BrenkClientTest, LiveFramesGoOnlyToTheAddressedClient) {
    auto service = std::make_shared<BrenkService>(fastTiming());
    BrenkClient a(service), b(service);
    QSignalSpy liveA(&a, &BrenkClient::monitorSignal);
    QSignalSpy liveB(&b, &BrenkClient::monitorSignal);
    // The first argument selects the receiver: image 7 is meant for a, while image 8 carries a
    // null address and must reach neither client. liveA therefore stays at one entry and liveB at
    // none.
    emit service->monitorSignal(&a, smallImage(7));
    emit service->monitorSignal(nullptr, smallImage(8));
    ASSERT_EQ(liveA.count(), 1);
    EXPECT_EQ(liveB.count(), 0);
    const YImage got = liveA.at(0).at(0).value<YImage>();
    // The pixels are read as the 32-bit integers that smallImage wrote; 7 shows that the image
    // addressed to a arrived and not the one marked 8.
    EXPECT_EQ(reinterpret_cast<const std::int32_t*>(got.data())[0], 7);
}

TEST_F(BrenkClientTest, CallsAreForwardedToTheSharedService) {
    DetectorSim sim;
    auto service = std::make_shared<BrenkService>(fastTiming());
    BrenkClient client(service);
    EXPECT_EQ(client._getService(), service.get());

    client.setMode(BrenkService::Manual);
    EXPECT_EQ(service->mode(), BrenkService::Manual);
    EXPECT_EQ(client.mode(), BrenkService::Manual);
    client.setMonitorMinPause(0.75);
    // 0.75 has an exact binary form, so comparing for equality is sound after the value has passed
    // through the client and the service.
    EXPECT_EQ(service->monitorMinPause(), 0.75);
    EXPECT_EQ(client.monitorMinPause(), 0.75);
    client.setFileNamePattern(QString::fromStdString(sandbox.path("run_0042_master.h5")));
    EXPECT_EQ(service->fileNamePattern(), client.fileNamePattern());
    EXPECT_EQ(client.fileName().toStdString(), sandbox.path("run_0042_master.h5"));
    EXPECT_TRUE(client.permission());
    EXPECT_TRUE(client.userPermission());

    ASSERT_TRUE(client.setHost(hostOf(sim)));
    EXPECT_EQ(client.host(), service->host());
    QSignalSpy init(&client, &BrenkClient::finishedInitialize);
    QSignalSpy config(&client, &BrenkClient::configChanged);
    client.setConnected(true);
    ASSERT_TRUE(init.wait(10000));
    // The end of the initialisation does not by itself show that the parameters have been read, so
    // the wait also covers nImages(false), which looks at the cached value without sending a
    // request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.connected() && client.nImages(false); }, 10000));
    EXPECT_EQ(*client.detectorDescription(false), "Simulated detector");
    config.clear();
    // The set runs asynchronously. configChanged marks its end, and after that the client and the
    // service must both show 12, since they read the same cache.
    client.setNImages(12);
    ASSERT_TRUE(config.wait(5000));
    EXPECT_EQ(std::get<0>(*client.nImages(false)), 12);
    EXPECT_EQ(std::get<0>(*service->nImages(false)), 12);
    client.setConnected(false);
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(client.nImages(false));
}

TEST_F(BrenkClientTest, TheServiceLivesAsLongAsItsLastOwner) {
    auto service = std::make_shared<BrenkService>(fastTiming());
    // The weak pointer observes the service without owning it. Three strong owners exist once both
    // clients are built, and the resets below take the count from 3 to 2, to 1 and to 0.
    std::weak_ptr<BrenkService> watch = service;
    auto a = std::make_unique<BrenkClient>(service);
    auto b = std::make_unique<BrenkClient>(service);
    service.reset();  // the registry lets go first
    EXPECT_FALSE(watch.expired());
    a.reset();
    EXPECT_FALSE(watch.expired());
    b.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(BrenkClientTest, TheTypesOfQueuedSignalsAreRegisteredUnderTheirNames) {
    // QMetaType::fromName finds a type by its registered spelling, so these strings must match the
    // registration exactly, including which of them carry a namespace.
    for (const char* name : {"BrenkState", "BrenkService::Mode", "BrenkService::AsyncTicket", "BrenkClient*",
                             "halvren::imglib::YImage", "halvren::imglib::YImage::ImageData",
                             "halvren::imglib::YImage::OptionalData"})
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;

    // A ticket crosses threads with all its fields.
    BrenkService::AsyncTicket ticket;
    ticket.host = "det";
    ticket.port = 8081;
    ticket.mode = BrenkService::Manual;
    // 4000000000 lies above 2147483647, the largest signed 32-bit value, so an id narrowed to int
    // on the way would not come back equal.
    ticket.id = 4000000000u;
    const QVariant copy = QVariant::fromValue(ticket);
    const auto back = copy.value<BrenkService::AsyncTicket>();
    EXPECT_EQ(back.host, "det");
    EXPECT_EQ(back.port, 8081);
    EXPECT_EQ(back.mode, BrenkService::Manual);
    EXPECT_EQ(back.id, 4000000000u);
}
