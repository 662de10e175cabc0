// The view model with the real registry, loader and files from our writers:
// synchronisation groups, quick opens, giving a view back, the header
// override along a series, saving read back by fabio and h5py, and the
// region statistics and peak search that run beside the GUI thread.

#include <QCoreApplication>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YColorTable.h>
#include <yimage/YPixelMask.h>

#include "OstrelServiceTestKit.h"
#include "detector/BrenkMonitor.h"
#include "loader/ImageLoader.h"
#include "model/AutoLoader.h"

using namespace ostrel;
using namespace ostrel::test;
using halvren::imglib::YColorTable;
using halvren::imglib::YImageWriter;

namespace {

// A CBF series name_00000.cbf .. of count images of one size; image i has
// the pixel base 100 i and the start angle 100 + i.
QStringList writeSeries(const QTemporaryDir& dir, const QString& name, int count, int width, int height) {
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        YImage image = rampImage(width, height, 100 * i);
        image.optionalData().set_rotation_angle(100.0f + i);
        image.optionalData().set_rotation_angle_step(1.0f);
        const QString path = dir.filePath(QString("%1_%2.cbf").arg(name).arg(i, 5, 10, QChar('0')));
        YImageWriter::write(image, QFile::encodeName(path).toStdString(), YImageWriter::CBF);
        paths << path;
    }
    return paths;
}

std::int32_t pixel(const YImage& image, int x, int y) {
    return reinterpret_cast<const std::int32_t*>(image.cdata())[std::size_t(y) * image.width() + x];
}

}  // namespace

TEST(OstrelService, ViewsOfOneSizeInOneWindowShareTheirGroups) {
    OstrelCore core;
    core.setDefaultColorTable("Grey Scale");
    OstrelService* a = core.newService("1");
    OstrelService* b = core.newService("1");
    OstrelService* otherSize = core.newService("1");
    OstrelService* otherWindow = core.newService("2");
    ASSERT_TRUE(takeAndWait(a, rampImage(100, 80)));
    ASSERT_TRUE(takeAndWait(b, rampImage(100, 80, 5)));
    ASSERT_TRUE(takeAndWait(otherSize, rampImage(90, 80)));
    ASSERT_TRUE(takeAndWait(otherWindow, rampImage(100, 80)));
    EXPECT_EQ(a->syncID(), "100_80_1");
    EXPECT_EQ(otherWindow->syncID(), "100_80_2");
    // A view that takes its first image gets the default colour table.
    EXPECT_EQ(b->contrastData().colorTable, &YColorTable::grey());

    QSignalSpy toB(b, &OstrelService::newContrastSignal);
    QSignalSpy toOtherSize(otherSize, &OstrelService::newContrastSignal);
    QSignalSpy toOtherWindow(otherWindow, &OstrelService::newContrastSignal);
    a->setContrastData(ContrastData(500, 10, &YColorTable::heat(), false));
    ASSERT_EQ(toB.count(), 1);
    EXPECT_EQ(toB.first().first().value<ContrastData>().foreground, 500);
    EXPECT_EQ(b->contrastData().colorTable, &YColorTable::heat());
    EXPECT_EQ(toOtherSize.count(), 0);
    EXPECT_EQ(toOtherWindow.count(), 0);

    // A centred circle whose centre is still NaN, then a number: the number
    // reaches the other view, whose header takes it as beam centre.
    StatisticsData ring;
    ring.defined = true;
    ring.regionDrawn = true;
    ring.selection = StatisticsData::CentredCircle;
    ring.innerRadius = 2;
    ring.outerRadius = 20;
    a->setStatisticsData(ring);
    EXPECT_TRUE(std::isnan(b->statisticsData().powderX));
    QSignalSpy headerOfB(b, &OstrelService::headerChangedSignal);
    ring.powderX = 50;
    ring.powderY = 40;
    a->setStatisticsData(ring);
    EXPECT_EQ(b->statisticsData().powderX, 50);
    EXPECT_EQ(b->statisticsData().powderY, 40);
    EXPECT_EQ(headerOfB.count(), 1);
    ASSERT_TRUE(b->optionalData().beam_center_x());
    EXPECT_EQ(*b->optionalData().beam_center_x(), 50.0f);
    // The other view's region result follows the shape it now draws.
    EXPECT_EQ(b->roiStatistics().area, a->roiStatistics().area);
    EXPECT_GT(b->roiStatistics().area, 0);
    EXPECT_TRUE(std::isnan(otherWindow->statisticsData().powderX));
}

TEST(OstrelService, TheNewestOfThreeQuickOpensIsShown) {
    QTemporaryDir dir;
    const QStringList paths = writeSeries(dir, "quick", 3, 64, 48);
    ViewFixture f;
    auto* loader = f.view->findChild<ImageLoader*>();
    ASSERT_NE(loader, nullptr);
    // The first open is held at its start while the other two are asked for:
    // the third replaces the second, which never runs.
    auto started = std::make_shared<QSemaphore>(), gate = std::make_shared<QSemaphore>(),
         finished = std::make_shared<QSemaphore>();
    auto tasks = std::make_shared<std::atomic<int>>(0);
    QObject::connect(
        loader, &ImageLoader::taskStarted, loader,
        [=] {
            if (tasks->fetch_add(1) > 0) return;
            started->release();
            gate->tryAcquire(1, 30000);
        },
        Qt::DirectConnection);
    QObject::connect(
        loader, &ImageLoader::newImage, loader, [=] { finished->release(); }, Qt::DirectConnection);
    QSignalSpy shown(f.view, &OstrelService::newImageSignal);
    f.view->openImage(QFile::encodeName(paths[0]).constData());
    ASSERT_TRUE(started->tryAcquire(1, 20000));
    for (const QString& path : {paths[1], paths[2]}) f.view->openImage(QFile::encodeName(path).constData());
    gate->release();
    // The main thread handles no event until both results wait.
    ASSERT_TRUE(finished->tryAcquire(2, 20000));
    ASSERT_TRUE(shown.wait(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(tasks->load(), 2);
    EXPECT_EQ(f.view->imagePath(), paths[2]);
    EXPECT_EQ(f.view->imageIndex(), 2);
    EXPECT_EQ(pixel(f.view->image(), 1, 1), 200 + 1 + 1000);
}

// Steps asked for while the frames before them still load each count from
// the frame asked for last; once every request has ended, shown or failed
// (signalled or not), they count from the frame on the screen again.
TEST(OstrelService, QuickStepsCountFromTheFrameAskedForLast) {
    QTemporaryDir dir;
    const QStringList paths = writeSeries(dir, "steps", 30, 16, 8);
    ViewFixture f;
    auto* loader = f.view->findChild<ImageLoader*>();
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(openAndWait(f.view, paths[0]));
    const auto shows = [&](int index) {
        for (int i = 0; i < 200 && f.view->imageIndex() != index; ++i) {
            QSignalSpy shown(f.view, &OstrelService::newImageSignal);
            shown.wait(100);
        }
        return f.view->imageIndex() == index;
    };
    // 20 presses before the main thread handles any result.
    for (int i = 0; i < 20; ++i) f.view->nextImage();
    EXPECT_TRUE(shows(20));
    f.view->nextImage(-5);
    f.view->nextImage(2, false);
    EXPECT_TRUE(shows(17));
    ASSERT_TRUE(openIndexAndWait(f.view, 29));

    // Beyond the last frame, the first step held at its start while two more
    // are asked for (the third replaces the second): one drain of the queue
    // when both have failed.
    for (const bool signalled : {true, false}) {
        auto held = std::make_shared<std::atomic<bool>>(true);
        auto started = std::make_shared<QSemaphore>(), gate = std::make_shared<QSemaphore>();
        const auto hold = QObject::connect(
            loader, &ImageLoader::taskStarted, loader,
            [=] {
                if (!held->exchange(false)) return;
                started->release();
                gate->tryAcquire(1, 30000);
            },
            Qt::DirectConnection);
        QSignalSpy failed(f.view, &OstrelService::imageLoadErrorSignal);
        f.view->nextImage(1, signalled);
        ASSERT_TRUE(started->tryAcquire(1, 20000));
        // The loader's one thread has ended the run before (and its drain)
        // when this one starts. Counted in the pool thread; the view's own
        // slot, connected first, is queued by then.
        auto drained = std::make_shared<QSemaphore>();
        const auto drain = QObject::connect(
            loader, &ImageLoader::queueDrained, loader, [=] { drained->release(); }, Qt::DirectConnection);
        f.view->nextImage(1, signalled);
        f.view->nextImage(1, signalled);
        gate->release();
        ASSERT_TRUE(drained->tryAcquire(1, 20000));
        QObject::disconnect(hold);
        QObject::disconnect(drain);
        QCoreApplication::processEvents();
        EXPECT_EQ(failed.count(), signalled ? 2 : 0);
        EXPECT_EQ(f.view->imageIndex(), 29);
        f.view->nextImage(-1);
        EXPECT_TRUE(shows(28)) << signalled;
        ASSERT_TRUE(openIndexAndWait(f.view, 29));
    }
}

// No level a view shows or shares lies outside what its pixel type holds:
// set on the view, taken from its group when it joins, and pushed by
// another view of the group whose pixels hold more.
TEST(OstrelService, ContrastLevelsStayWithinThePixelType) {
    OstrelCore core;
    core.setDefaultColorTable("Grey Scale");
    OstrelService* wide = core.newService("1");
    OstrelService* narrow = core.newService("1");
    const YColorTable* table = &YColorTable::grey();
    ASSERT_TRUE(takeAndWait(wide, YImage(8, 4, 7.5f)));
    ASSERT_TRUE(takeAndWait(narrow, YImage(8, 4, std::uint32_t(7))));
    QSignalSpy narrowShown(narrow, &OstrelService::newContrastSignal);
    // On the view itself; the signal carries what it keeps.
    narrow->setContrastData(ContrastData(5926356115.0, -3, table, false));
    EXPECT_EQ(narrow->contrastData().foreground, 4294967295.0);
    EXPECT_EQ(narrow->contrastData().background, 0.0);
    ASSERT_EQ(narrowShown.count(), 1);
    EXPECT_EQ(narrowShown.last().first().value<ContrastData>().foreground, 4294967295.0);
    // Pushed by the float view of the group: it keeps its own.
    wide->setContrastData(ContrastData(1e10, -1e10, table, false));
    EXPECT_EQ(wide->contrastData().foreground, 1e10);
    EXPECT_EQ(narrow->contrastData().foreground, 4294967295.0);
    EXPECT_EQ(narrow->contrastData().background, 0.0);
    // Taken from the group by a view that joins it with 16-bit pixels.
    OstrelService* joining = core.newService("1");
    ASSERT_TRUE(takeAndWait(joining, YImage(8, 4, std::uint16_t(7))));
    EXPECT_EQ(joining->contrastData().foreground, 65535.0);
    EXPECT_EQ(joining->contrastData().background, 0.0);
    // A view's next image of another type holds its levels too.
    ASSERT_TRUE(takeAndWait(wide, YImage(8, 4, std::int8_t(7))));
    EXPECT_EQ(wide->contrastData().foreground, 127.0);
    EXPECT_EQ(wide->contrastData().background, -128.0);
    for (OstrelService* view : {wide, narrow, joining}) core.deleteService(view);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(OstrelService, GivingAViewBackLeavesNoMemberAndNoThread) {
    QTemporaryDir dir;
    const QStringList paths = writeSeries(dir, "gone", 3, 32, 16);
    OstrelCore core;
    core.setDefaultColorTable("High Dynamic Range");
    OstrelService* a = core.newService("7");
    OstrelService* b = core.newService("7");
    ASSERT_TRUE(openAndWait(a, paths[0]));
    ASSERT_TRUE(openAndWait(b, paths[0]));
    ASSERT_EQ(core.contrastGroups().size(), 1u);
    EXPECT_EQ(core.contrastGroups().begin()->second->observers().size(), 2u);

    auto* stepper = a->findChild<AutoLoader*>();
    ASSERT_NE(stepper, nullptr);
    QSignalSpy movie(a, &OstrelService::movieModeSignal);
    a->setMovieMode(true);
    EXPECT_EQ(movie.count(), 1);
    EXPECT_TRUE(stepper->isRunning());

    core.deleteService(a);
    EXPECT_FALSE(stepper->isRunning());
    for (const auto* groups : {&core.contrastGroups()})
        for (const auto& [id, group] : *groups) EXPECT_EQ(group->observers().size(), 1u) << id;
    for (const auto& [id, group] : core.viewportGroups()) EXPECT_EQ(group->observers().size(), 1u);
    for (const auto& [id, group] : core.statisticsGroups()) EXPECT_EQ(group->observers().size(), 1u);
    for (const auto& [id, group] : core.peakGroups()) EXPECT_EQ(group->observers().size(), 1u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Results that were on their way to the view that went are dropped.
    QCoreApplication::processEvents();

    core.deleteService(b);
    EXPECT_TRUE(core.contrastGroups().empty());
    EXPECT_TRUE(core.viewportGroups().empty());
    EXPECT_TRUE(core.statisticsGroups().empty());
    EXPECT_TRUE(core.peakGroups().empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(OstrelService, RequestsByIndexWithoutImageDoNothing) {
    ViewFixture f;
    QSignalSpy shown(f.view, &OstrelService::newImageSignal);
    QSignalSpy failed(f.view, &OstrelService::imageLoadErrorSignal);
    f.view->nextImage();
    f.view->openLast();
    f.view->openImage(3);
    EXPECT_FALSE(shown.wait(300));
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(f.view->syncID(), "");
    EXPECT_EQ(f.view->imageSize(), QSize(-1, -1));
    EXPECT_EQ(f.view->firstIndex(), -1);
    // Flags: an equal value emits nothing, the plotting mode always emits.
    QSignalSpy defective(f.view, &OstrelService::defectiveSignal);
    QSignalSpy plotting(f.view, &OstrelService::plottingModeSignal);
    f.view->toggleHighlightDefective(true);
    f.view->setPlottingMode(PLOT_IMAGE);
    EXPECT_EQ(defective.count(), 0);
    EXPECT_EQ(plotting.count(), 1);
}

TEST(OstrelService, TheHeaderOverrideFollowsTheSeries) {
    QTemporaryDir dir;
    const QStringList paths = writeSeries(dir, "angles", 8, 40, 30);
    ViewFixture f;
    ASSERT_TRUE(openAndWait(f.view, paths[4]));
    ASSERT_EQ(f.view->imageIndex(), 4);
    EXPECT_EQ(*f.view->optionalData().rotation_angle(), 104.0f);

    OstrelService::OptionalData edited = f.view->optionalData();
    edited.set_rotation_angle(10.0f);
    edited.set_rotation_angle_step(0.5f);
    edited.set_wavelength(1.5f);
    QSignalSpy changed(f.view, &OstrelService::headerChangedSignal);
    f.view->applyHeaderToSeries(edited);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(*f.view->optionalData().rotation_angle(), 10.0f);

    ASSERT_TRUE(openIndexAndWait(f.view, 6));
    EXPECT_EQ(*f.view->optionalData().rotation_angle(), 11.0f);
    EXPECT_EQ(*f.view->optionalData().wavelength(), 1.5f);
    ASSERT_TRUE(openIndexAndWait(f.view, 2));
    EXPECT_EQ(*f.view->optionalData().rotation_angle(), 9.0f);

    f.view->resetHeader();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(*f.view->optionalData().rotation_angle(), 102.0f);
    EXPECT_FALSE(f.view->optionalData().wavelength());
    EXPECT_FALSE(f.view->globalHeader().rotation_angle());
    ASSERT_TRUE(openIndexAndWait(f.view, 3));
    EXPECT_EQ(*f.view->optionalData().rotation_angle(), 103.0f);

    // An angle without step changes no angle.
    OstrelService::OptionalData angleOnly = f.view->optionalData();
    angleOnly.set_rotation_angle(50.0f);
    angleOnly.set_rotation_angle_step(boost::none);
    f.view->applyHeaderToSeries(angleOnly);
    EXPECT_EQ(*f.view->optionalData().rotation_angle(), 103.0f);
    ASSERT_TRUE(openIndexAndWait(f.view, 5));
    EXPECT_EQ(*f.view->optionalData().rotation_angle(), 105.0f);

    // Another size clears the override.
    f.view->applyHeaderToSeries(edited);
    ASSERT_TRUE(takeAndWait(f.view, rampImage(20, 20)));
    EXPECT_FALSE(f.view->globalHeader().rotation_angle());
}

TEST(OstrelService, SavedFilesReadBackByFabioAndH5py) {
    QTemporaryDir dir;
    ViewFixture f;
    YImage image = rampImage(60, 40, 7);
    setGeometry(image, 30.5f, 20.25f);
    ASSERT_TRUE(takeAndWait(f.view, image));

    const QString cbf = dir.filePath("saved.cbf");
    const QString tif = dir.filePath("saved.tif");
    const QString h5 = dir.filePath("saved.h5");
    f.view->saveAs(cbf, "cbf");
    f.view->saveAs(tif, "TIFF");
    f.view->saveAs(h5, "HDF5");
    // Only the finished files are left, nothing staged.
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).size(), 4)
        << QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden).join(" ").toStdString();

    const std::string out = python(R"(
import sys, fabio, h5py, numpy as np
cbf, tif, master = sys.argv[1:4]
want = 7 + np.arange(60)[None, :] + 1000 * np.arange(40)[:, None]
c = fabio.open(cbf)
print("cbf", int(np.array_equal(c.data, want)))
head = c.header.get("_array_data.header_contents", "")
print("wavelength", int("Wavelength 1" in head), "beam", int("Beam_xy (30.5" in head.replace(", ", ",")))
t = fabio.open(tif)
print("tif", int(np.array_equal(t.data.astype(np.int64), want)))
with h5py.File(master, "r") as f:
    d = f["/entry/data/data_000001"][()]
    print("h5", int(d.shape == (1, 40, 60) and np.array_equal(d[0], want)))
    wl = f["/entry/instrument/beam/incident_wavelength"][()]
    bx = f["/entry/instrument/detector/beam_center_x"][()]
    print("h5meta", int(abs(float(wl) - 1.0) < 1e-6 and abs(float(bx) - 30.5) < 1e-6))
)",
                                   {cbf, tif, dir.filePath("saved_master.h5")});
    EXPECT_NE(out.find("cbf 1"), std::string::npos) << out;
    EXPECT_NE(out.find("wavelength 1"), std::string::npos) << out;
    EXPECT_NE(out.find("tif 1"), std::string::npos) << out;
    EXPECT_NE(out.find("h5 1"), std::string::npos) << out;
    EXPECT_NE(out.find("h5meta 1"), std::string::npos) << out;

    // An unknown format writes nothing.
    try {
        f.view->saveAs(dir.filePath("saved.png"), "png");
        ADD_FAILURE() << "png accepted";
    } catch (const halvren::YBadParameterException& e) {
        EXPECT_STREQ(e.what(), "Unrecognized file format");
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("saved.png")));
    // An unwritable place: the writer's exception, nothing left behind.
    EXPECT_THROW(f.view->saveAs(dir.filePath("missing/saved.cbf"), "cbf"), halvren::YException);
    EXPECT_THROW(f.view->saveAs(dir.filePath("missing/saved.h5"), "h5"), halvren::YException);
    EXPECT_FALSE(QDir(dir.filePath("missing")).exists());
}

TEST(OstrelService, ModeSwitchesAndMonitorTarget) {
    QTemporaryDir dir;
    const QStringList paths = writeSeries(dir, "modes", 2, 16, 16);
    ViewFixture f;
    // Without image the stepping modes do nothing.
    QSignalSpy movie(f.view, &OstrelService::movieModeSignal);
    QSignalSpy watch(f.view, &OstrelService::watchSeriesModeSignal);
    f.view->setMovieMode(true);
    EXPECT_EQ(movie.count(), 0);
    ASSERT_TRUE(openAndWait(f.view, paths[1]));

    // Movie mode, then watch-series mode: movie off first, then watch on.
    std::vector<QString> order;
    QObject::connect(f.view, &OstrelService::movieModeSignal,
                     [&](bool on) { order.push_back(QString("movie %1").arg(on)); });
    QObject::connect(f.view, &OstrelService::watchSeriesModeSignal,
                     [&](bool on) { order.push_back(QString("watch %1").arg(on)); });
    f.view->setMovieMode(true);
    f.view->setWatchSeriesMode(true);
    EXPECT_EQ(order, (std::vector<QString>{"movie 1", "movie 0", "watch 1"}));
    EXPECT_TRUE(f.view->watchSeriesMode());
    EXPECT_FALSE(f.view->movieMode());
    f.view->setWatchSeriesMode(false);
    EXPECT_FALSE(f.view->watchSeriesMode());

    // The monitor target: unchanged values do nothing; a new port is stored
    // as the default and announced without starting the monitor.
    QSignalSpy target(f.view, &OstrelService::brenkMonitorHostSignal);
    f.view->setBrenkMonitorHost(QString::fromStdString(f.view->brenkMonitorHost()),
                                f.view->brenkMonitorPort(), f.view->brenkMonitorMinPause());
    EXPECT_EQ(target.count(), 0);
    f.view->setBrenkMonitorHost("127.0.0.1", 8081, 0.25);
    ASSERT_EQ(target.count(), 1);
    EXPECT_EQ(target.first().at(1).toInt(), 8081);
    EXPECT_FALSE(f.view->brenkMonitorMode());
    EXPECT_EQ(BrenkMonitor::defaultPort(), 8081);
    EXPECT_EQ(BrenkMonitor::defaultHost(), "127.0.0.1");
    EXPECT_EQ(BrenkMonitor::defaultMinPause(), 0.25);
}

// The view's mask is the image's own pixel mask, its pixels not copied: a
// file's detector gap mask, the mask a given image brings of its size, the
// stack's zero mask for one without; empty before the first image.
TEST(OstrelService, TheViewsMaskIsTheImagesOwnPixelMask) {
    using halvren::imglib::ownPixelMask;
    ViewFixture f;
    EXPECT_TRUE(f.view->mask().empty());
    QTemporaryDir dir;
    const QString path = dir.filePath("gaps_00001.cbf");  // four Gantrex modules
    YImageWriter::write(rampImage(981, 407), QFile::encodeName(path).toStdString(), YImageWriter::CBF);
    YImage brought = rampImage(40, 30);
    YImage mask(40, 30, 0u);
    reinterpret_cast<std::uint32_t*>(mask.data())[41] = 8u;
    brought.optionalData().set_pixel_mask(mask);
    const struct {
        const char* what;
        std::function<bool()> open;
        int x, y;
        std::uint32_t value;
    } cases[] = {
        {"a file of a detector's size", [&] { return openAndWait(f.view, path); }, 490, 3, 1u},
        {"a given image with its mask", [&] { return takeAndWait(f.view, brought); }, 1, 1, 8u},
        {"a given image without", [&] { return takeAndWait(f.view, rampImage(40, 30)); }, 1, 1, 0u},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.open()) << c.what;
        const YImage& got = f.view->mask();
        ASSERT_EQ(got.width(), f.view->image().width()) << c.what;
        ASSERT_EQ(got.height(), f.view->image().height()) << c.what;
        EXPECT_EQ(got.cdata(), ownPixelMask(f.view->image()).cdata()) << c.what;
        EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(got.cdata())[c.y * got.width() + c.x], c.value)
            << c.what;
    }
    EXPECT_NE(f.view->mask().cdata(), mask.cdata());
    ASSERT_TRUE(takeAndWait(f.view, brought));
    EXPECT_EQ(f.view->mask().cdata(), mask.cdata());  // the given mask itself
}

int main(int argc, char** argv) { return runTests(argc, argv); }

namespace {

StatisticsData boxAt(int x) {
    StatisticsData s;
    s.defined = true;
    s.regionDrawn = true;
    s.selection = StatisticsData::Box;
    s.beginX = x;
    s.beginY = 10;
    s.endX = x + 40;
    s.endY = 60;
    return s;
}

RoiStatistics directResult(const OstrelService* view, const StatisticsData& shape) {
    RoiComputer computer;
    computer.setImage(view->image());
    computer.setMask(view->mask());
    computer.setStatisticsData(shape);
    return computer.compute();
}

void expectSameResult(const RoiStatistics& got, const RoiStatistics& want) {
    EXPECT_EQ(got.integral, want.integral);
    EXPECT_EQ(got.area, want.area);
    EXPECT_EQ(got.max, want.max);
    EXPECT_EQ(got.plot1, want.plot1);
    EXPECT_EQ(got.plot2, want.plot2);
}

// Waits (bounded) until the view has taken its newest region result.
bool roiTaken(OstrelService* view) {
    QSignalSpy records(view, &OstrelService::newStatisticsSignal);
    for (int i = 0; i < 600 && view->roiStatisticsPending(); ++i) records.wait(100);
    return !view->roiStatisticsPending();
}

}  // namespace

// A shape set on the GUI thread shows at once and its statistics follow from
// the background: of a burst of shapes (a drag) only the newest result is
// taken and announced, by one more newStatisticsSignal. A caller that reads
// the result back at once gets the one of the shape it set.
TEST(OstrelService, RegionStatisticsFollowFromTheBackgroundNewestFirst) {
    OstrelCore core;
    OstrelService* view = core.newService("1");
    ASSERT_TRUE(takeAndWait(view, rampImage(300, 200)));

    QSignalSpy records(view, &OstrelService::newStatisticsSignal);
    for (int x = 0; x < 200; x += 10) {
        view->setStatisticsData(boxAt(x));
        EXPECT_TRUE(view->roiStatisticsPending());
    }
    EXPECT_EQ(records.count(), 20);
    ASSERT_TRUE(roiTaken(view));
    QCoreApplication::processEvents();  // the superseded results, still queued
    ASSERT_EQ(records.count(), 21);
    EXPECT_EQ(records.last().first().value<StatisticsData>(), boxAt(190));
    expectSameResult(view->roiStatistics(), directResult(view, boxAt(190)));

    // Read back at once, shape after shape; the deliveries that come later
    // announce the newest once.
    records.clear();
    for (int x : {5, 77, 123}) {
        view->setStatisticsData(boxAt(x));
        expectSameResult(view->roiStatistics(), directResult(view, boxAt(x)));
        EXPECT_TRUE(view->roiStatisticsToString().contains(QString::number(x + 40)));
    }
    EXPECT_EQ(records.count(), 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(records.count(), 4);
    expectSameResult(view->roiStatistics(), directResult(view, boxAt(123)));
}

// The GUI thread's peaks: the first request of an image starts the search in
// the background and newPeakSignal follows once it has ended; a caller that
// needs the list at once waits for the running search.
TEST(OstrelService, ThePeakSearchRunsInTheBackgroundForTheGuiThread) {
    OstrelCore core;
    OstrelService* view = core.newService("1");
    auto spikes = [](std::vector<std::array<int, 3>> list) {
        YImage image(64, 32, 0);
        auto* p = reinterpret_cast<std::int32_t*>(image.data());
        for (const auto& [x, y, v] : list) p[y * 64 + x] = v;
        return image;
    };
    auto expectPeaks = [](const std::vector<ImagePeaks::Pixel>& got, std::vector<std::array<int, 3>> want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].x, want[i][0]);
            EXPECT_EQ(got[i].y, want[i][1]);
            EXPECT_EQ(got[i].value, want[i][2]);
        }
    };
    ASSERT_TRUE(takeAndWait(view, spikes({{10, 5, 50}, {40, 20, 70}, {3, 30, 20}})));
    PeakData settings = view->peakData();
    settings.defined = true;
    settings.peaks = 3;
    view->setPeakData(settings);

    QSignalSpy records(view, &OstrelService::newPeakSignal);
    std::vector<ImagePeaks::Pixel> peaks(1);
    EXPECT_FALSE(view->readyImagePeaks(peaks));  // the question starts the search
    // Asked again: no second search (one record below); the first may have
    // ended meanwhile on a busy machine, else the peaks are left as they were.
    if (!view->readyImagePeaks(peaks)) {
        EXPECT_EQ(peaks.size(), 1u);
    }
    for (int i = 0; i < 600 && records.isEmpty(); ++i) records.wait(100);
    ASSERT_EQ(records.count(), 1);
    EXPECT_EQ(records.first().first().value<PeakData>(), settings);
    ASSERT_TRUE(view->readyImagePeaks(peaks));
    // The zero ground's first pixel counts as a peak too (no neighbour above it).
    expectPeaks(peaks, {{40, 20, 70}, {10, 5, 50}, {3, 30, 20}, {0, 0, 0}});
    QCoreApplication::processEvents();
    EXPECT_EQ(records.count(), 1);

    // The next image: read back at once while its search runs.
    ASSERT_TRUE(takeAndWait(view, spikes({{20, 20, 9}, {50, 8, 11}})));
    records.clear();
    EXPECT_FALSE(view->readyImagePeaks(peaks));
    expectPeaks(view->imagePeaks(), {{50, 8, 11}, {20, 20, 9}, {0, 0, 0}});
    QCoreApplication::processEvents();
    EXPECT_EQ(records.count(), 1);
    ASSERT_TRUE(view->readyImagePeaks(peaks));
    expectPeaks(peaks, {{50, 8, 11}, {20, 20, 9}, {0, 0, 0}});
}
