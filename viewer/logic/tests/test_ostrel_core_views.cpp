// The registry with real view models: views of one size in one main window
// share their groups, others do not; deleteService gives a view back
// completely.
#include <gtest/gtest.h>

#include <yimage/YColorTable.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <cmath>

#include "detector/BrenkClient.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"
#include "test_ostrel_core_support.h"

using namespace ostrel;
using namespace ostrel::test;
using halvren::imglib::YColorTable;

namespace {

// Opens path in service and waits until it is shown.
bool openAndWait(OstrelService* service, const std::string& path) {
    QSignalSpy shown(service, &OstrelService::newImageSignal);
    service->openImage(path.c_str());
    return waitUntil([&] { return shown.count() > 0; });
}

template <class T>
std::size_t memberCount(const OstrelCore::Groups<T>& groups) {
    std::size_t n = 0;
    for (const auto& [key, group] : groups) n += group->observers().size();
    return n;
}

std::size_t allMembers(const OstrelCore& core) {
    return memberCount(core.contrastGroups()) + memberCount(core.viewportGroups()) +
           memberCount(core.statisticsGroups()) + memberCount(core.peakGroups());
}

}  // namespace

TEST(OstrelCoreViews, EqualSizeInOneWindowSharesGroupsOthersDoNot) {
    CbfSeries wide(64, 32), square(32, 32);
    wide.write(1);
    square.write(1);
    OstrelCore core;
    core.setDefaultColorTable("Grey Scale");
    OstrelService* a = core.newService("7");
    OstrelService* b = core.newService("7");
    OstrelService* otherWindow = core.newService("8");
    OstrelService* otherSize = core.newService("7");
    EXPECT_EQ(core.services().size(), 4u);
    EXPECT_EQ(a->defaultColorTable(), &YColorTable::grey());
    EXPECT_EQ(a->colorTables(), core.colorTables());
    // One detector service, shared by every view's client.
    ASSERT_NE(core.brenkService(), nullptr);
    for (OstrelService* s : {a, b, otherWindow, otherSize})
        EXPECT_EQ(s->brenkClient()->_getService(), core.brenkService().get());
    ASSERT_TRUE(openAndWait(a, wide.path(1)));
    ASSERT_TRUE(openAndWait(b, wide.path(1)));
    ASSERT_TRUE(openAndWait(otherWindow, wide.path(1)));
    ASSERT_TRUE(openAndWait(otherSize, square.path(1)));
    EXPECT_EQ(a->syncID(), "64_32_7");
    EXPECT_EQ(otherWindow->syncID(), "64_32_8");
    EXPECT_EQ(otherSize->syncID(), "32_32_7");
    ASSERT_EQ(core.contrastGroups().count("64_32_7"), 1u);
    EXPECT_EQ(core.contrastGroups().at("64_32_7")->observers().size(), 2u);
    EXPECT_EQ(core.peakGroups().size(), 3u);

    // A contrast set in one view arrives in the other.
    QSignalSpy bContrast(b, &OstrelService::newContrastSignal);
    QSignalSpy windowContrast(otherWindow, &OstrelService::newContrastSignal);
    QSignalSpy sizeContrast(otherSize, &OstrelService::newContrastSignal);
    const ContrastData contrast(250, 3, &YColorTable::heat(), false);
    a->setContrastData(contrast);
    ASSERT_EQ(bContrast.count(), 1);
    EXPECT_EQ(bContrast[0][0].value<ContrastData>(), contrast);
    EXPECT_EQ(b->contrastData(), contrast);
    EXPECT_EQ(windowContrast.count(), 0);
    EXPECT_EQ(sizeContrast.count(), 0);
    EXPECT_NE(otherWindow->contrastData(), contrast);

    // A region whose centre is unset (NaN), then given a number: the number
    // reaches the other view.
    StatisticsData shape;
    shape.defined = true;
    shape.selection = StatisticsData::Box;
    shape.beginX = 2;
    shape.beginY = 3;
    shape.endX = 10;
    shape.endY = 12;
    a->setStatisticsData(shape);
    EXPECT_EQ(b->statisticsData(), shape);
    EXPECT_TRUE(std::isnan(b->statisticsData().powderX));
    QSignalSpy bShape(b, &OstrelService::newStatisticsSignal);
    shape.powderX = 20.5;
    shape.powderY = 11.25;
    a->setStatisticsData(shape);
    ASSERT_EQ(bShape.count(), 1);
    EXPECT_EQ(b->statisticsData().powderX, 20.5);
    EXPECT_EQ(b->statisticsData().powderY, 11.25);
    EXPECT_TRUE(std::isnan(otherWindow->statisticsData().powderX));

    // Switched off, the groups keep still; switched on, b takes what a set last.
    core.synchronizeContrastSlot(false);
    const ContrastData later(99, 1, &YColorTable::hdr(), false);
    a->setContrastData(later);
    EXPECT_EQ(b->contrastData(), contrast);
    core.synchronizeContrastSlot(true);
    EXPECT_EQ(b->contrastData(), later);

    // Giving views back leaves their groups at once.
    core.deleteService(a);
    EXPECT_EQ(core.services().size(), 3u);
    EXPECT_EQ(core.contrastGroups().at("64_32_7")->observers().size(), 1u);
    for (OstrelService* s : {b, otherWindow, otherSize}) core.deleteService(s);
    EXPECT_EQ(allMembers(core), 0u);
    EXPECT_TRUE(core.contrastGroups().empty());
    EXPECT_TRUE(core.viewportGroups().empty());
    EXPECT_TRUE(core.statisticsGroups().empty());
    EXPECT_TRUE(core.peakGroups().empty());
    QSignalSpy gone(b, &QObject::destroyed);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(gone.count(), 1);
}

TEST(OstrelCoreViews, DeleteServiceStopsAStepModeAndLeavesNoThread) {
    CbfSeries series;
    for (int n = 1; n <= 30; ++n) series.write(n);
    OstrelCore core;
    core.setDefaultColorTable("High Dynamic Range");
    OstrelService* view = core.newService("1");
    ASSERT_TRUE(openAndWait(view, series.path(1)));

    QSignalSpy shown(view, &OstrelService::newImageSignal);
    view->setMovieMode(true);
    ASSERT_TRUE(view->movieMode());
    ASSERT_TRUE(waitUntil([&] { return shown.count() >= 1; }));
    EXPECT_EQ(threadsNamed("AutoLoader"), 1);  // the stepping thread runs

    core.deleteService(view);
    EXPECT_EQ(allMembers(core), 0u);
    EXPECT_FALSE(view->movieMode());
    // The stepping thread has ended its run when deleteService returns; the
    // system thread under it leaves the process a moment later (Qt's and the
    // C library's last steps, slower under a sanitizer).
    EXPECT_TRUE(waitUntil([] { return threadsNamed("AutoLoader") == 0; }));
    // No further request: nothing more is shown before the model goes.
    const int count = shown.count();
    spin(450);
    EXPECT_EQ(shown.count(), count);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(core.services().empty());
}

TEST(OstrelCoreViews, DestroyingTheRegistryDeletesItsViews) {
    CbfSeries series;
    series.write(1);
    auto core = std::make_unique<OstrelCore>();
    core->setDefaultColorTable("Grey Scale");
    OstrelService* a = core->newService("1");
    OstrelService* b = core->newService("1");
    ASSERT_TRUE(openAndWait(a, series.path(1)));
    ASSERT_TRUE(openAndWait(b, series.path(1)));
    // b is given back, but the event loop does not run before the registry
    // goes: it goes with the registry, not later against a dead registry.
    core->deleteService(b);
    QSignalSpy aGone(a, &QObject::destroyed);
    QSignalSpy bGone(b, &QObject::destroyed);
    core.reset();
    EXPECT_EQ(aGone.count(), 1);
    EXPECT_EQ(bGone.count(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int main(int argc, char** argv) { return ostrel::test::runWithPrivateSettings(argc, argv); }
