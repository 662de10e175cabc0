// The image sub-window on a real X server, with shaders and on the processor
// path: the remote-callable slots, the F and B drags and the zoom keys through
// real key and mouse events, series navigation, title and step selector.

#include "DrawingPathRows.h"
#include "SubWinFixture.h"

using namespace ostrel;
using namespace ostrel::test;

// Drives one sub-window through its slots and through synthetic key and mouse events, then reads
// the outcome from the service behind it, which holds contrast, viewport and image path. Every
// test runs once per drawing path. Tests with many rows borrow the loaded window in _shared and
// first set the contrast or zoom they start from; the others build a fresh Window, because they
// need one without an image or change its title, step or series. The filter's consumed counter
// tells whether the window took an event for itself, so it is reset right before the events that
// count.
class TestSubWindow : public QObject {
    Q_OBJECT

private:
    // Kept between rows to save a window and a load for each. State left by one row is still there
    // in the next.
    SharedWindow _shared;

private slots:
    // Releases the window before qExec returns, with the application still alive.
    void cleanupTestCase() { _shared.reset(); }

    void initTestCase_data() { addDrawingPathRows(); }

    void viewportSlots() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        QVERIFY(w.load(ramp()));
        w.window->setZoomPower(10);
        // Both ends of the zoom range are tested: 10 is held to 6 here, and -9 below to -2. The
        // offsets pass through unchanged.
        QCOMPARE(w.service->viewportData().zoomPower, 6);
        QVERIFY(w.service->viewportData().defined);
        w.window->setViewport(1.5, 2.5, -9);
        QCOMPARE(w.service->viewportData().zoomPower, -2);
        QCOMPARE(w.service->viewportData().offsetX, 1.5);
        QCOMPARE(w.service->viewportData().offsetY, 2.5);
        w.window->setOffsetX(3.5);
        QCOMPARE(w.service->viewportData().offsetX, 3.5);
        // Setting one offset must leave the other alone.
        QCOMPARE(w.service->viewportData().offsetY, 2.5);
    }

    void colorModeByName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");  // empty: unchanged
        QTest::newRow("short") << "GS"
                               << "Grey Scale";
        QTest::newRow("full") << "Grey Scale"
                              << "Grey Scale";
        QTest::newRow("heat") << "H"
                              << "Heat";
        // Names are matched with their case, so "gs" is as unknown as "Sepia".
        QTest::newRow("lower-case short") << "gs"
                                          << "";
        QTest::newRow("unknown") << "Sepia"
                                 << "";
    }
    void colorModeByName() {
        QFETCH_GLOBAL(bool, shaders);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        Window* loaded = _shared.get(shaders);
        QVERIFY(loaded);
        Window& w = *loaded;
        // Values picked to be recognised afterwards: changing the colours must not touch
        // foreground or background.
        w.window->setContrast(900, 30);
        const ContrastData before = w.service->contrastData();
        w.window->setColorMode(name);
        const ContrastData after = w.service->contrastData();
        if (expected.isEmpty()) {
            // Compares the whole contrast data, so an unknown name may change neither the table
            // nor the limits. The snapshot is taken after setContrast for that reason.
            QVERIFY(after == before);
        } else {
            QCOMPARE(tableName(after), expected);
            // The choice also becomes the service's default table, not just the one in use.
            QCOMPARE(QString::fromStdString(w.service->defaultColorTable()->identifier()), expected);
            QCOMPARE(after.foreground, 900.0);
            QCOMPARE(after.background, 30.0);
        }
    }

    void contrastSlots() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        QVERIFY(w.load(ramp()));
        w.window->setColorMode(QStringLiteral("Heat"));
        w.window->setContrast(800, 25);
        // Each single-value slot has to keep the other limit and the colour table, which is why a
        // table and both limits are set beforehand.
        w.window->setForeground(500);
        ContrastData c = w.service->contrastData();
        QCOMPARE(c.foreground, 500.0);
        QCOMPARE(c.background, 25.0);
        QCOMPARE(tableName(c), QStringLiteral("Heat"));
        QVERIFY(c.defined);
        // A slot call is a finished change, unlike a drag in progress, so it must not leave the
        // fast update flag set.
        QVERIFY(!c.fastUpdate);
        w.window->setBackground(40);
        c = w.service->contrastData();
        QCOMPARE(c.foreground, 500.0);
        QCOMPARE(c.background, 40.0);
        QCOMPARE(tableName(c), QStringLiteral("Heat"));
    }

    void drags_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("foreground");
        QTest::addColumn<double>("background");
        QTest::addColumn<QList<int>>("moves");
        QTest::addColumn<double>("expectedForeground");
        QTest::addColumn<double>("expectedBackground");
        QTest::addColumn<bool>("consumed");
        const double up = std::sinh(std::asinh(1000.0) + 1.0);  // about 2718
        // Foreground moves on an asinh scale, 50 pixels to one unit, so a drag of 50 turns 1000
        // into sinh(asinh(1000) + 1).
        QTest::newRow("F one move") << int(Qt::Key_F) << 1000.0 << 30.0 << QList<int>{50} << up << 30.0
                                    << true;
        // The steps of 10, 20 and 20 add up to the same 50 pixels and must end at the same value,
        // so splitting a drag makes no difference.
        QTest::newRow("F three moves")
            << int(Qt::Key_F) << 1000.0 << 30.0 << QList<int>{10, 20, 20} << up << 30.0 << true;
        // By the scale alone, -200 pixels would take 100 down to about 1.7. The foreground stops
        // 0.001 above the background instead.
        QTest::newRow("F below background")
            << int(Qt::Key_F) << 100.0 << 90.0 << QList<int>{-200} << 90.001 << 90.0 << true;
        // The same scale fits here: 100 pixels are two units, sinh(asinh(10) + 2) is about 74.07,
        // and the background is expected as the whole number 74.
        QTest::newRow("B one move") << int(Qt::Key_B) << 1000.0 << 10.0 << QList<int>{100} << 1000.0 << 74.0
                                    << true;
        // Two units down from 30 would be about 4, so the limit at the image minimum of 20 takes
        // effect.
        QTest::newRow("B stops at the minimum")
            << int(Qt::Key_B) << 1000.0 << 30.0 << QList<int>{-100} << 1000.0 << 20.0 << true;
        // Six units up from 30 would be about 12106. The background stops 0.001 below the
        // foreground of 40.
        QTest::newRow("B above foreground")
            << int(Qt::Key_B) << 40.0 << 30.0 << QList<int>{300} << 40.0 << 39.999 << true;
        // The view holds the foreground to its 32-bit integer pixels; the
        // background, limited to int, then stays just below it.
        QTest::newRow("B limited to int") << int(Qt::Key_B) << 1e19 << 10.0 << QList<int>{5000}
                                          << 2147483647.0 << 2147483647.0 - 0.001 << true;
        // A plain left drag must leave the contrast alone, and its moves must not be consumed.
        QTest::newRow("no key") << 0 << 1000.0 << 30.0 << QList<int>{50} << 1000.0 << 30.0 << false;
    }
    void drags() {
        QFETCH_GLOBAL(bool, shaders);
        QFETCH(int, key);
        QFETCH(double, foreground);
        QFETCH(double, background);
        QFETCH(QList<int>, moves);
        QFETCH(double, expectedForeground);
        QFETCH(double, expectedBackground);
        QFETCH(bool, consumed);
        Window* loaded = _shared.get(shaders);
        QVERIFY(loaded);
        Window& w = *loaded;
        // The statistics may arrive after the image. The lower limit for the background is taken
        // from their minimum, so the drag has to wait for them.
        QTRY_VERIFY_WITH_TIMEOUT(w.service->statistics() != nullptr, 10000);
        // Precondition of the row that expects the background to stop at 20.
        QCOMPARE(w.service->statistics()->min, 20.0);
        w.window->setContrast(foreground, background);

        QWidget* drawer = w.window->mainDrawer();
        QPoint at(100, 100);
        // The key goes down before the button and is released after it, so it is held during the
        // whole drag. Zero stands for no key.
        if (key) QTest::keyPress(drawer, Qt::Key(key));
        QTest::mousePress(drawer, Qt::LeftButton, Qt::NoModifier, at);
        // Reset after the press and checked before the release, so that only the moves are
        // counted.
        w.filter.consumed = 0;
        for (int dx : moves) {
            // The moves are distances, so positions add up: 10, 20 and 20 visit x = 110, 130 and
            // 150.
            at += QPoint(dx, 0);
            QTest::mouseMove(drawer, at);
        }
        QCOMPARE(w.filter.consumed, consumed ? int(moves.size()) : 0);
        QTest::mouseRelease(drawer, Qt::LeftButton, Qt::NoModifier, at);
        if (key) QTest::keyRelease(drawer, Qt::Key(key));

        const ContrastData c = w.service->contrastData();
        // The tolerance is relative, as values reach 2147483647. At 90.001 it is about 0.00009,
        // still fine enough to tell the result from the background of 90.
        QVERIFY2(std::abs(c.foreground - expectedForeground) < 1e-6 * std::max(1.0, expectedForeground),
                 qPrintable(QString::number(c.foreground, 'g', 12)));
        QVERIFY2(std::abs(c.background - expectedBackground) < 1e-9,
                 qPrintable(QString::number(c.background, 'g', 12)));
        // The release ends the drag with a full update.
        QVERIFY(!c.fastUpdate);
    }

    void zoomKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("change");
        // On a US keyboard plus shares its key with equals, so equals zooms in as well, but only
        // under that locale. The expected change is therefore worked out at run time.
        const bool us = QGuiApplication::inputMethod()->locale().territory() == QLocale::UnitedStates;
        QTest::newRow("plus") << int(Qt::Key_Plus) << 0 << 1;
        QTest::newRow("minus") << int(Qt::Key_Minus) << 0 << -1;
        QTest::newRow("equals") << int(Qt::Key_Equal) << 0 << (us ? 1 : 0);
        QTest::newRow("control plus") << int(Qt::Key_Plus) << int(Qt::ControlModifier) << 0;
        QTest::newRow("control minus") << int(Qt::Key_Minus) << int(Qt::ControlModifier) << 0;
    }
    void zoomKeys() {
        QFETCH_GLOBAL(bool, shaders);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, change);
        Window* loaded = _shared.get(shaders);
        QVERIFY(loaded);
        Window& w = *loaded;
        // Starting at 1 leaves room in both directions, so no limit can hide a step.
        w.window->setZoomPower(1);
        w.filter.consumed = 0;
        QTest::keyClick(w.window->mainDrawer(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(w.service->viewportData().zoomPower, 1 + change);
        // A key that does not zoom must also be left unconsumed, for others to handle.
        QCOMPARE(w.filter.consumed, change ? 1 : 0);
    }

    void gesturesWithoutImage() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        const ContrastData before = w.service->contrastData();
        QTest::keyPress(w.window->mainDrawer(), Qt::Key_F);
        QTest::mousePress(w.window->mainDrawer(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QTest::mouseMove(w.window->mainDrawer(), QPoint(150, 50));
        QTest::mouseRelease(w.window->mainDrawer(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 50));
        QTest::keyRelease(w.window->mainDrawer(), Qt::Key_F);
        QTest::keyClick(w.window->mainDrawer(), Qt::Key_Plus);
        // Covers the drag and the zoom key together: with no image the window must take none of
        // these events.
        QCOMPARE(w.filter.consumed, 0);
        QVERIFY(w.service->contrastData() == before);
    }

    void titleFollowsImageUntilSet() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        QVERIFY(w.load(ramp(), QStringLiteral("first.cbf")));
        QCOMPARE(w.window->windowTitle(), w.service->imageDescription());
        w.window->setTitle(QStringLiteral("Mine"));
        QVERIFY(w.load(ramp(), QStringLiteral("second.cbf")));
        // A title set by hand survives loading another image.
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Mine"));
        w.window->unsetTitle();
        // Right after unsetTitle the path is shown; the description comes back with the next image
        // loaded.
        QCOMPARE(w.window->windowTitle(), w.service->imagePath());
        QVERIFY(w.load(ramp(), QStringLiteral("third.cbf")));
        QCOMPARE(w.window->windowTitle(), w.service->imageDescription());
    }

    void stepSelector() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        auto* selector = w.window->findChild<QComboBox*>();
        QVERIFY(selector);
        QCOMPARE(selector->count(), 6);
        QCOMPARE(w.window->step(), 1);
        selector->setCurrentIndex(selector->findText(QStringLiteral("10")));
        QCOMPARE(w.window->step(), 10);
        // One choice serves both: the step of the title-bar actions and that of movie mode.
        QCOMPARE(w.service->movieModeStep(), 10);
    }

    // Stepping through a series: P and N by one image, the title-bar actions
    // by the step selector's choice; the actions follow activation.
    void navigation() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        QString first;
        // Twelve images are just enough for the walk below: 1, 2, 1, then 11 by a step of ten, 12,
        // and back to 2. The number is padded to five digits, which the lambda further down relies
        // on.
        for (int i = 1; i <= 12; ++i) {
            const QString path = w.writeCbf(intImage(16, 16, [i](int, int) { return i; }),
                                            QStringLiteral("series_%1.cbf").arg(i, 5, 10, QLatin1Char('0')));
            if (i == 1) first = path;
        }
        // Active without image: every navigation action is disabled.
        w.window->setActivated(true);
        // The test uses the actions by position: 0 steps back, 1 steps forward and 2 is the movie
        // action.
        const QList<QAction*> actions = w.window->titleBar()->titleActions();
        QCOMPARE(actions.size(), 4);
        QAction* next = actions[1];
        QCOMPARE(next->text(), QStringLiteral("Next"));
        for (QAction* action : actions) QVERIFY(!action->isEnabled());

        QVERIFY(w.waitForImage([&] { w.window->loadFile(first); }));
        // Reads the series number from the last five characters of the base name: series_00011
        // gives 11.
        const auto number = [&] {
            return QFileInfo(w.service->imagePath()).completeBaseName().right(5).toInt();
        };
        QCOMPARE(number(), 1);
        for (QAction* action : actions) QVERIFY(action->isEnabled());

        // Every step is waited for before the next one, as the number is taken from the image that
        // has arrived.
        QVERIFY(w.waitForImage([&] { QTest::keyClick(w.window->mainDrawer(), Qt::Key_N); }));
        QCOMPARE(number(), 2);
        QVERIFY(w.waitForImage([&] { QTest::keyClick(w.window->mainDrawer(), Qt::Key_P); }));
        QCOMPARE(number(), 1);

        auto* selector = w.window->findChild<QComboBox*>();
        selector->setCurrentIndex(selector->findText(QStringLiteral("10")));
        QVERIFY(w.waitForImage([&] { next->trigger(); }));
        QCOMPARE(number(), 11);
        // The keys still step by one.
        QVERIFY(w.waitForImage([&] { QTest::keyClick(w.window->mainDrawer(), Qt::Key_N); }));
        QCOMPARE(number(), 12);
        // Ten back from 12 is 2, so the selector applies to both directions.
        QVERIFY(w.waitForImage([&] { actions[0]->trigger(); }));
        QCOMPARE(number(), 2);

        // The movie action switches the model's movie mode; the action's icon
        // follows the model.
        QAction* movie = actions[2];
        // QIcon has no comparison of its own, so both icons are rendered at 16 x 16 and their
        // pixels compared.
        const auto shows = [](QAction* action, const char* resource) {
            return action->icon().pixmap(16, 16).toImage() ==
                   QIcon(QString::fromLatin1(resource)).pixmap(16, 16).toImage();
        };
        QVERIFY(shows(movie, ":/icons/continue.svg"));
        movie->trigger();
        QVERIFY(w.service->movieMode());
        QVERIFY(shows(movie, ":/icons/interrupt.svg"));
        // Movie mode is switched off again without running the event loop in between, and the icon
        // has to follow at once.
        movie->trigger();
        QVERIFY(!w.service->movieMode());
        QVERIFY(shows(movie, ":/icons/continue.svg"));
    }
};

int main(int argc, char** argv) {
    // Must outlive everything that may still write settings, hence its place ahead of the
    // application.
    QTemporaryDir config;
    // Comes before QApplication so that no settings are looked up in the user's own configuration
    // directory.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("HALVREN"));
    QCoreApplication::setApplicationName(QStringLiteral("OSTREL"));
    // Created after the application, because it owns a window, and therefore destroyed before it.
    TestSubWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_gl_subwin_window.moc"
