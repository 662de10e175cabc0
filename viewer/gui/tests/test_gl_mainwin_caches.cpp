// The main window on a real X server, a view opened, drawn and closed: Qt's
// process-wide pixmap cache keeps no picture drawn for the closed view (each
// view's icons are objects of their own, so their pictures are never asked
// for again, and kept they would add up with every view opened).

#include <QAction>
#include <QPixmap>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdint>

#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>

#include "WindowSettings.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"
#include "subwindow/SubWindow.h"
#include "windows/MainWindow.h"

using halvren::imglib::YImage;
using halvren::imglib::YImageWriter;
using namespace ostrel;

class TestGlMainwinCaches : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void aClosedViewsIconPicturesLeaveTheCache_data();
    void aClosedViewsIconPicturesLeaveTheCache();
};

void TestGlMainwinCaches::initTestCase() { useWindowSettingsOfTheirOwn(); }

void TestGlMainwinCaches::aClosedViewsIconPicturesLeaveTheCache_data() {
    QTest::addColumn<bool>("shaders");
    QTest::newRow("shaders") << true;
    QTest::newRow("processor") << false;
}

void TestGlMainwinCaches::aClosedViewsIconPicturesLeaveTheCache() {
    QFETCH(bool, shaders);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ramp.cbf"));
    {
        YImage image(64, 48, halvren::datatypes::INT, 4);
        auto* p = reinterpret_cast<std::int32_t*>(image.data());
        for (int i = 0; i < 64 * 48; ++i) p[i] = i % 97;
        YImageWriter::write(image, QFile::encodeName(path).toStdString(), YImageWriter::CBF);
    }
    OstrelCore core;
    core.setDefaultColorTable(QStringLiteral("Grey Scale"));
    QPointer<MainWindow> window = new MainWindow(core, shaders, false);
    window->resize(1200, 800);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    // Twice: the window's second view is made after its first was closed.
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
        for (QToolButton* button : view->findChildren<QToolButton*>())
            if (!button->icon().isNull()) drawn.append(button->icon().pixmap(button->iconSize()));
        QVERIFY(drawn.size() >= 4);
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

QTEST_MAIN(TestGlMainwinCaches)
#include "test_gl_mainwin_caches.moc"
