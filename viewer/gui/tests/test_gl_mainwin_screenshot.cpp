// What the user sees: the main window at 1200 x 800 with two sub-windows of a
// grey-ramp CBF written by our writer, the side-bar panel with the view bar
// and the info bars open. The grabbed window is checked at known pixels (the
// title bars in the active and non-active colours, ramp values where the
// viewport puts them) and kept as a PNG under the build tree.

#include <QDir>
#include <QOpenGLWidget>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdint>

#include <yimage/YColorTable.h>
#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>

#include "DrawerPeer.h"
#include "DrawingPathRows.h"
#include "ErrorDialogSpy.h"
#include "WindowSettings.h"
#include "bars/ColorModeSelector.h"
#include "bars/ContainerSideBar.h"
#include "bars/InfoBar.h"
#include "bars/InfoBarRaw.h"
#include "bars/ViewBar.h"
#include "drawers/ImageDrawerMain.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"
#include "subwindow/SubWindow.h"
#include "windows/MainWindow.h"

using halvren::imglib::YColorTable;
using halvren::imglib::YImage;
using halvren::imglib::YImageWriter;
using namespace ostrel;
using ostrel::test::ImageDrawerPeer;

namespace {

constexpr int RAMP_WIDTH = 256;
constexpr int RAMP_HEIGHT = 160;

// Pixel (x, y) holds x: a ramp from 0 at the left to 255 at the right.
QString writeRamp(const QString& path) {
    YImage image(RAMP_WIDTH, RAMP_HEIGHT, halvren::datatypes::INT, 4);
    auto* p = reinterpret_cast<std::int32_t*>(image.data());
    for (int y = 0; y < RAMP_HEIGHT; ++y)
        for (int x = 0; x < RAMP_WIDTH; ++x) p[y * RAMP_WIDTH + x] = x;
    YImageWriter::write(image, QFile::encodeName(path).toStdString(), YImageWriter::CBF);
    return path;
}

QRgb greyEntry(int i) { return QRgb(YColorTable::grey().linData()[std::size_t(i)] | 0xff000000u); }

bool near(QRgb actual, int r, int g, int b, int tolerance) {
    return std::abs(qRed(actual) - r) <= tolerance && std::abs(qGreen(actual) - g) <= tolerance &&
           std::abs(qBlue(actual) - b) <= tolerance;
}

QString describe(QRgb c) { return QStringLiteral("(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)); }

}  // namespace

class TestGlMainwinScreenshot : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeWindow_data();
    void wholeWindow();
};

void TestGlMainwinScreenshot::initTestCase() { useWindowSettingsOfTheirOwn(); }

void TestGlMainwinScreenshot::wholeWindow_data() { test::addDrawingPathRows(); }

void TestGlMainwinScreenshot::wholeWindow() {
    QFETCH(bool, shaders);
    ErrorDialogSpy errors;
    QTemporaryDir dir;
    const QString ramp = writeRamp(dir.filePath(QStringLiteral("ramp.cbf")));

    OstrelCore core;
    core.setDefaultColorTable(QStringLiteral("High Dynamic Range"));
    auto window = std::make_unique<MainWindow>(core, shaders, false);
    window->resize(1200, 800);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    SubWindow* left = window->newSubWindow();
    SubWindow* right = window->newSubWindow();
    for (SubWindow* s : {left, right}) {
        QSignalSpy shown(s->service(), &OstrelService::newImageSignal);
        s->loadFile(ramp);
        QVERIFY(shown.count() > 0 || shown.wait(15000));
    }
    QVERIFY(errors.messages.isEmpty());

    // The view the user asks for: grey scale, background 0 and foreground
    // 256 (pixel value v shows grey entry v), zoom power 1 (every image pixel
    // 2 x 2 screen pixels) from the image's corner. Both views belong to one
    // window and have one image size: they share contrast and viewport.
    right->setColorMode(QStringLiteral("Grey Scale"));
    right->setContrast(256, 0);
    right->setViewport(0, 0, 1);
    QCOMPARE(left->service()->viewportData().zoomPower, 1);

    // Title bars: both take the new active colour, the left one is made
    // active last.
    for (SubWindow* s : {left, right}) s->setActiveColor(-5, 300, 128);
    right->setActivated(true);
    left->setActivated(true);
    QCOMPARE(window->activeSubWindow(), left);
    QVERIFY(!right->active());

    // The side-bar panel with the view bar and the info bars open.
    window->toolsAction()->setChecked(true);
    const auto frame = window->subFrameRecords().find(left);
    QVERIFY(frame != window->subFrameRecords().end());
    for (auto* container : frame->sideBar->findChildren<ContainerSideBar*>())
        if (container->findChild<InfoBar*>()) container->toggleVisible(true);
    for (InfoBar* bar : frame->sideBar->findChildren<InfoBar*>()) bar->toggleVisible(true);
    auto* viewBar = frame->sideBar->findChild<ViewBar*>();
    QVERIFY(viewBar);
    QVERIFY(viewBar->isVisible());
    for (InfoBar* bar : frame->sideBar->findChildren<InfoBar*>()) QVERIFY(bar->isVisible());

    // The panel scrolls to the bar shown last.
    auto* rawBar = frame->sideBar->findChild<InfoBarRaw*>();
    QVERIFY(rawBar);
    // (its top at least, when it is taller than what is left of the panel).
    QTRY_VERIFY_WITH_TIMEOUT(!rawBar->visibleRegion().isEmpty(), 5000);
    QCOMPARE(rawBar->visibleRegion().boundingRect().top(), 0);

    // The image views draw in native windows of their own, out of the
    // window's composition: no OpenGL widget is left in it.
    QVERIFY(window->findChildren<QOpenGLWidget*>().isEmpty());
    const QList<ImageDrawer*> views = window->findChildren<ImageDrawer*>();
    QVERIFY(views.size() >= 4);  // two main views, two thumbnails
    int shown = 0;
    for (ImageDrawer* view : views) {
        if (!view->isVisible()) continue;
        ++shown;
        QVERIFY(ImageDrawerPeer(view).surfaceWindow()->handle());
        QVERIFY(ImageDrawerPeer(view).surfaceWindow()->parent());
        QTRY_VERIFY_WITH_TIMEOUT(ImageDrawerPeer(view).surfaceWindow()->isExposed(), 5000);
    }
    QVERIFY(shown >= 3);  // both main views and the active one's thumbnail

    // Let everything paint, then grab the window as it stands.
    QTest::qWait(200);
    const QImage picture = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), QSize(1200, 800));
    const QString artifacts = QStringLiteral(OSTREL_ARTIFACT_DIR);
    QVERIFY(QDir().mkpath(artifacts));
    const QString saved =
        artifacts + QStringLiteral("/mainwin_two_ramps_%1.png").arg(QTest::currentDataTag());
    QVERIFY(picture.save(saved));
    qInfo("whole-window picture: %s", qPrintable(saved));

    // The active title bar shades to (0, 255, 128) at its bottom, the other
    // to the non-active (70, 70, 70); the top rows are 60 lighter.
    auto titleBarPixel = [&](SubWindow* s, int y) {
        QWidget* bar = s->titleBar();
        return picture.pixel(bar->mapTo(window.get(), QPoint(4, y)));
    };
    const int bottom = left->titleBar()->height() - 1;
    QVERIFY2(near(titleBarPixel(left, bottom), 0, 255, 128, 6),
             qPrintable(describe(titleBarPixel(left, bottom))));
    QVERIFY2(near(titleBarPixel(left, 0), 60, 255, 188, 6), qPrintable(describe(titleBarPixel(left, 0))));
    QVERIFY2(near(titleBarPixel(right, bottom), 70, 70, 70, 6),
             qPrintable(describe(titleBarPixel(right, bottom))));

    // Ramp values inside each image where the viewport puts them: image
    // pixel (x, y) covers screen (2x, 2y) .. (2x + 1, 2y + 1) of its view.
    for (SubWindow* s : {left, right}) {
        ImageDrawerMain* view = s->mainDrawer();
        QVERIFY(view->width() > 2 * 200 && view->height() > 2 * 100);
        for (int x : {0, 1, 17, 64, 128, 199}) {
            for (int y : {0, 50, 99}) {
                const QPoint at = view->mapTo(window.get(), QPoint(2 * x + 1, 2 * y + 1));
                QCOMPARE(view->imgX(2 * x + 1), x + 0.5);
                QVERIFY2(picture.pixel(at) == greyEntry(x),
                         qPrintable(QStringLiteral("image pixel (%1, %2): %3, expected %4")
                                        .arg(x)
                                        .arg(y)
                                        .arg(describe(picture.pixel(at)), describe(greyEntry(x)))));
            }
        }
    }

    // The colour mode selector of the active view names the chosen table.
    QString checked;
    for (auto* button : viewBar->findChild<ColorModeSelector*>()->findChildren<QRadioButton*>())
        if (button->isChecked()) checked = button->text();
    QCOMPARE(checked, QStringLiteral("Grey Scale"));
}

QTEST_MAIN(TestGlMainwinScreenshot)
#include "test_gl_mainwin_screenshot.moc"
