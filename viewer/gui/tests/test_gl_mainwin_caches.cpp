// The main window on a real X server, a view opened, drawn and closed: Qt's
// process-wide pixmap cache keeps no picture drawn for the closed view (each
// view's icons are objects of their own, so their pictures are never asked
// for again, and kept they would add up with every view opened); the closed
// view's native window and context are kept and taken by the next view,
// which shows its own picture on the screen.

#include <QAbstractButton>
#include <QAction>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdint>
#include <cstdlib>

#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>

#include "DrawerPeer.h"
#include "DrawingPathRows.h"
#include "WindowSettings.h"
#include "drawers/ImageDrawerMain.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"
#include "subwindow/SubWindow.h"
#include "windows/MainWindow.h"

using halvren::imglib::YImage;
using halvren::imglib::YImageWriter;
using namespace ostrel;
using ostrel::test::ImageDrawerPeer;

class TestGlMainwinCaches : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void aClosedViewsIconPicturesLeaveTheCache_data();
    void aClosedViewsIconPicturesLeaveTheCache();
    void theNextViewTakesAClosedViewsWindow_data();
    void theNextViewTakesAClosedViewsWindow();
};

namespace {

// A 64 x 48 INT image of value(x, y) written as CBF by our writer.
template <class Value>
void writeCbf(const QString& path, Value value) {
    YImage image(64, 48, halvren::datatypes::INT, 4);
    auto* p = reinterpret_cast<std::int32_t*>(image.data());
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) p[y * 64 + x] = value(x, y);
    YImageWriter::write(image, QFile::encodeName(path).toStdString(), YImageWriter::CBF);
}

// A main window of core at 1200 x 800, shown; frames in grey.
MainWindow* shownMainWindow(OstrelCore& core, bool shaders) {
    core.setDefaultColorTable(QStringLiteral("Grey Scale"));
    auto* window = new MainWindow(core, shaders, false);
    window->resize(1200, 800);
    window->show();
    return window;
}

}  // namespace

void TestGlMainwinCaches::initTestCase() { useWindowSettingsOfTheirOwn(); }

void TestGlMainwinCaches::aClosedViewsIconPicturesLeaveTheCache_data() { test::addDrawingPathRows(); }

void TestGlMainwinCaches::aClosedViewsIconPicturesLeaveTheCache() {
    QFETCH(bool, shaders);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ramp.cbf"));
    writeCbf(path, [](int x, int y) { return (y * 64 + x) % 97; });
    OstrelCore core;
    QPointer<MainWindow> window = shownMainWindow(core, shaders);
    QVERIFY(QTest::qWaitForWindowExposed(window));

    // Twice: the window's second view is made after its first was closed.
    QSet<qint64> firstIcons;
    for (int round = 0; round < 2; ++round) {
        QPointer<SubWindow> view = window->newSubWindow();
        QVERIFY(view);
        QSignalSpy loaded(view->service(), &OstrelService::newImageSignal);
        view->loadFile(path);
        QVERIFY(loaded.wait(20000) || view->service()->imageLoaded());
        window->toolsAction()->setChecked(true);
        // Drawn whole (a grab paints every widget shown), then the pictures
        // of the view's icons as its buttons draw them: the cache shares each.
        QVERIFY(!window->grab().isNull());
        QList<QPixmap> drawn;
        QSet<qint64> icons;
        for (QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
            if (button->icon().isNull()) continue;
            icons.insert(button->icon().cacheKey());
            if (qobject_cast<QToolButton*>(button)) drawn.append(button->icon().pixmap(button->iconSize()));
        }
        QVERIFY(drawn.size() >= 4);
        // The next view's buttons show the same icons, not icons of their
        // own: the keys Qt's pixmap cache keeps for an icon's pictures (even
        // once emptied) are asked for again, not left behind by every view.
        if (round == 0)
            firstIcons = icons;
        else
            QCOMPARE(icons, firstIcons);
        for (const QPixmap& picture : std::as_const(drawn))
            QVERIFY(!picture.isNull() && !picture.isDetached());

        view->close();  // the frame's close request ends in the area
        for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!view);
        QVERIFY(!window->grab().isNull());
        // This test holds the only reference left to each picture.
        for (const QPixmap& picture : std::as_const(drawn)) QVERIFY(picture.isDetached());
    }
    delete window.data();
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestGlMainwinCaches::theNextViewTakesAClosedViewsWindow_data() {
    aClosedViewsIconPicturesLeaveTheCache_data();
}

void TestGlMainwinCaches::theNextViewTakesAClosedViewsWindow() {
    QFETCH(bool, shaders);
    QTemporaryDir dir;
    // Two images the views tell apart: a ramp one way and the other way.
    QString paths[2];
    for (int n = 0; n < 2; ++n) {
        paths[n] = dir.filePath(QStringLiteral("ramp%1.cbf").arg(n));
        writeCbf(paths[n], [n](int x, int) { return n == 0 ? x * 4 : 255 - x * 4; });
    }
    ImageDrawerPeer::releaseKeptWindows();
    OstrelCore core;
    QPointer<MainWindow> window = shownMainWindow(core, shaders);
    QVERIFY(QTest::qWaitForWindowExposed(window));

    QPointer<QWindow> first;
    QImage shown[2];
    int places[2][3] = {};  // where a quarter and three quarters across lie
    DrawingPath drawingPaths[2] = {};
    for (int round = 0; round < 2; ++round) {
        QPointer<SubWindow> view = window->newSubWindow();
        QVERIFY(view);
        ImageDrawer* drawer = view->mainDrawer();
        QWindow* surface = ImageDrawerPeer(drawer).surfaceWindow();
        if (round == 0) {
            first = surface;
        } else {
            // The window of the view closed before, taken out of the kept ones.
            QCOMPARE(surface, first.data());
            QCOMPARE(ImageDrawerPeer::keptWindowCount(), std::size_t(0));
        }
        QSignalSpy loaded(view->service(), &OstrelService::newImageSignal);
        view->loadFile(paths[round]);
        QVERIFY(loaded.wait(20000) || view->service()->imageLoaded());
        QVERIFY(QTest::qWaitForWindowExposed(surface));
        // On the screen as the view draws it (looked at anew: the first
        // frame may still be on its way).
        QTRY_VERIFY_WITH_TIMEOUT(
            !drawer->grab().isNull() &&
                ImageDrawerPeer(drawer).onScreen() == drawer->grab().convertToFormat(QImage::Format_RGB32),
            20000);
        shown[round] = ImageDrawerPeer(drawer).onScreen();
        // Set up in the kept context as in a new one: the same path.
        drawingPaths[round] = ImageDrawerPeer(drawer).path();
        QCOMPARE(drawer->glslEnabled(), shaders);
        const qreal ratio = drawer->devicePixelRatioF();
        places[round][0] = int(drawer->screenX(16.0) / ratio);
        places[round][1] = int(drawer->screenX(48.0) / ratio);
        places[round][2] = int(drawer->screenY(24.0) / ratio);

        view->close();
        for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!view);
        // Kept for the next view, and no longer shown.
        QVERIFY(first);
        QVERIFY(!first->isVisible());
        QCOMPARE(ImageDrawerPeer::keptWindowCount(), std::size_t(1));
    }
    // The second view's own picture, not the first one's: the ramp the other
    // way round between a quarter and three quarters across the image.
    QVERIFY(drawingPaths[0] == (shaders ? DrawingPath::Shaders : DrawingPath::Textures));
    QVERIFY(drawingPaths[1] == drawingPaths[0]);
    QCOMPARE(shown[0].size(), shown[1].size());
    QVERIFY(shown[0] != shown[1]);
    int rising[2] = {};
    for (int round = 0; round < 2; ++round) {
        const QPoint left(places[round][0], places[round][2]), right(places[round][1], places[round][2]);
        QVERIFY(shown[round].rect().contains(left) && shown[round].rect().contains(right));
        rising[round] = qGray(shown[round].pixel(right)) - qGray(shown[round].pixel(left));
    }
    QVERIFY2(std::abs(rising[0]) > 50 && std::abs(rising[1]) > 50 && (rising[0] > 0) != (rising[1] > 0),
             qPrintable(QStringLiteral("%1 %2").arg(rising[0]).arg(rising[1])));

    delete window.data();
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ImageDrawerPeer::releaseKeptWindows();
    QVERIFY(!first);
}

QTEST_MAIN(TestGlMainwinCaches)
#include "test_gl_mainwin_caches.moc"
