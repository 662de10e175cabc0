// The main window on a real X server: sub-windows with their view models and
// side bars, the remote-control server's spellings of its signal and slot,
// closing (views given back to the registry, close disabled), the
// synchronisation boxes across windows, keyboard shortcut mode and its
// setting, the window shortcuts hidden with the tool bar, drops, the open
// dialog, the monitor switch, and the held-key filter fed with real events.

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QMimeData>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <atomic>
#include <memory>
#include <thread>

#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>

#include "DrawingPathRows.h"
#include "ErrorDialogSpy.h"
#include "WindowSettings.h"
#include "bars/ContainerSideBar.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"
#include "subwindow/SubWindow.h"
#include "widgets/PopupButton.h"
#include "widgets/RibbonInterface.h"
#include "widgets/SvgWidget.h"
#include "windows/MainWindow.h"
#include "windows/MainWindowEventControl.h"
#include "windows/MainWindowGenerator.h"
#include "windows/MdiArea.h"
#include "windows/MdiSplitter.h"

using halvren::imglib::YImage;
using halvren::imglib::YImageWriter;
using namespace ostrel;

namespace ostrel {

// Takes sub-windows the way the remote-control server does: by the names it
// writes, without their namespace.
class ServerLikeReceiver : public QObject {
    Q_OBJECT

public:
    // Receives the sub-windows in the order the signal hands them over, stored as QObject pointers
    // so that a test can compare them with a plain object list. Nothing here owns or deletes them.
    QList<QObject*> taken;

public slots:
    // The class sits in namespace ostrel so that the parameter can be written SubWindow* here.
    // String-based connections compare signature text, so ostrel::SubWindow* would not match what
    // the test connects.
    void take(SubWindow* subWindow) { taken.append(static_cast<QObject*>(subWindow)); }
};

}  // namespace ostrel

namespace {

// Gives the object's address as an unsigned decimal number: an object at 0x1000 gives "4096". The
// parameter type converts a derived pointer to its QObject part first, and going through the
// signed 64-bit type sign-extends a 32-bit address.
QString objectId(const QObject* object) {
    return QString::number(std::uint64_t(std::int64_t(reinterpret_cast<std::intptr_t>(object))));
}

// Without a window manager a window becomes active only when asked.
bool activate(QWidget* w) {
    // Asks for activation, then runs the event loop until it is granted. A timeout gives false, so
    // callers wrap this in QVERIFY before they send keys.
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
}

// Carries out pending deleteLater() calls at once, for every object of this thread, without going
// back to the event loop. Repeating the pass leaves room for objects whose destruction schedules
// further deletions.
void deferredDeletes() {
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Holds what one test needs: a registry, a temporary directory for images and the windows made on
// them. The windows refer to the core, so they have to be gone before the members are destroyed;
// the destructor body sees to that.
struct Fixture {
    explicit Fixture(bool shaders = true) : useShaders(shaders) {
        core.setDefaultColorTable(QStringLiteral("Grey Scale"));
    }
    ~Fixture() {
        // A window that has already deleted itself, or that a test deleted, leaves a null pointer
        // here, and deleting null does nothing.
        for (const QPointer<MainWindow>& w : windows) delete w.data();
        // Deletions the windows left pending run now, while the core still exists.
        deferredDeletes();
    }
    // Makes a shown window that the fixture deletes at the end. It does not wait for the window to
    // be exposed or active; tests that send keys call activate() first.
    MainWindow* window(QSize size = QSize(1200, 800)) {
        auto* w = new MainWindow(core, useShaders, false);
        windows.append(w);
        w->resize(size);
        w->show();
        return w;
    }
    // Writes a small CBF into the temporary directory and returns its path. Pixel (x, y) holds 10
    // * x + y, so (3, 5) holds 35 and the default 64 x 48 image runs from 0 to 677. The file lasts
    // as long as the fixture.
    QString cbf(const QString& name, int width = 64, int height = 48) {
        YImage image(width, height, halvren::datatypes::INT, 4);
        // The cast fits because the image was made with 4-byte integer pixels; another pixel size
        // would need another pointer type.
        auto* p = reinterpret_cast<std::int32_t*>(image.data());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) p[y * width + x] = 10 * x + y;
        const QString path = dir.filePath(name);
        YImageWriter::write(image, QFile::encodeName(path).toStdString(), YImageWriter::CBF);
        return path;
    }
    // Waits until the sub-window's image is there, up to 10 seconds. The first check covers an
    // image that arrived before the spy existed, for which no further signal would come; the last
    // one covers an image present although the wait saw no new signal. Call it after loadFile().
    static bool loaded(SubWindow* w) {
        QSignalSpy spy(w->service(), &OstrelService::newImageSignal);
        return w->service()->imageLoaded() || spy.wait(10000) || w->service()->imageLoaded();
    }

    bool useShaders;
    ErrorDialogSpy errors;
    QTemporaryDir dir;
    OstrelCore core;
    // Guarded pointers, since a closed window may be deleted by the event loop while the test
    // still runs.
    QList<QPointer<MainWindow>> windows;
};

}  // namespace

// Qt Test runs the private slots in the order they are declared, with init() before each test and
// each data row. A slot ending in _data supplies the rows for the test of the same name.
class TestGlMainwinWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void buildsItsBars();
    void newSubWindowHasAModelAndSideBars_data();
    void newSubWindowHasAModelAndSideBars();
    void serverSpellingsReachSignalAndSlot();
    void sideBarClassesPerWindow();
    void lastSubWindowGoneResetsTheControls();
    void closingAGeneratedWindowGivesEveryViewBack();
    void generatorMakesTheWindowInTheMainThread();
    void closeDisabledKeepsTheWindowUntilRemoteClose();
    void synchronisationBoxesFollowTheRegistry();
    void keyboardShortcutModeIsStored();
    void hiddenToolBarSilencesTheWindowShortcuts();
    void dropOpensLocalFilesInNewSubWindows();
    void openDialogOpensTheFirstChosenFile();
    void openDirectoryFollowsTheSetting();
    void helpAddressIsALocalFileUrl();
    void monitorSwitchWithoutSubWindowOpensOne();
    void keysAreRecordedThroughTheFilter();
    void shortcutModeHandsMouseDragsToTheActiveSubWindow();
};

// Runs once, ahead of the first init(). The order matters, because init() wipes whatever settings
// the application currently points to.
void TestGlMainwinWindow::initTestCase() { useWindowSettingsOfTheirOwn(); }

// Each test starts with no stored keys, so checks that a key is absent, or that a default applies,
// do not depend on the tests before.
void TestGlMainwinWindow::init() { QSettings().clear(); }

void TestGlMainwinWindow::buildsItsBars() {
    Fixture f;
    MainWindow* w = f.window();
    QCOMPARE(w->windowTitle(), QStringLiteral("OSTREL"));
    QStringList groups;
    // Only actions with a text count as groups; spacers and embedded widgets without one are
    // passed over.
    for (QAction* a : w->controlBar()->actions())
        if (!a->text().isEmpty()) groups << a->text();
    QCOMPARE(groups, (QStringList{"File", "Synchronize", "Auto Load", "Help"}));
    // The logo at the right end, before a closing spacer.
    const QList<QAction*> items = w->controlBar()->actions();
    // The last item is the spacer, so the logo is at size() - 2: with 8 items that is index 6.
    QVERIFY(qobject_cast<SvgWidget*>(w->controlBar()->widgetForAction(items[items.size() - 2])));
    // The ribbon opens on the File group.
    QToolBar* shownGroup = nullptr;
    // Collects the visible group; the others are children of the ribbon too, but hidden.
    for (auto* group : w->ribbon()->findChildren<QToolBar*>())
        if (group->isVisible()) shownGroup = group;
    QVERIFY(shownGroup);
    QCOMPARE(shownGroup->windowTitle(), QStringLiteral("File"));
    QVERIFY(shownGroup->actions().contains(w->newWindowAction()));

    // The mirroring setters switch no mode: a disabled Movie Mode action
    // checked by the program stays disabled, and nothing is toggled.
    QSignalSpy triggered(w->movieModeAction(), &QAction::triggered);
    w->setMovieModeAction(true);
    QVERIFY(w->movieModeAction()->isChecked());
    QVERIFY(!w->movieModeAction()->isEnabled());
    QCOMPARE(triggered.count(), 0);
    // With no sub-window there is nothing for these actions to work on. The monitor button stays
    // enabled because switching it on opens a sub-window itself.
    QVERIFY(!w->toolsAction()->isEnabled());
    QVERIFY(!w->movieModeAction()->isEnabled());
    QVERIFY(!w->watchSeriesAction()->isEnabled());
    QVERIFY(w->brenkMonitorButton()->isEnabled());
    QVERIFY(!w->sideBarScrollArea()->isVisible());
    QCOMPARE(w->windowShortcuts().size(), 4);
    QCOMPARE(w->keysAction()->shortcut(), QKeySequence(Qt::Key_Escape));
    QCOMPARE(MainWindow::openNameFilters(),
             (QStringList{"Halvren images(*.cbf *.CBF *.tif *.TIF *.tiff *.TIFF *.edf *.EDF *_master.h5 "
                          "*_master.H5 *_master.hdf5 *_master.HDF5 )",
                          "Image files(*.cbf *.CBF *.tif *.TIF *.tiff *.TIFF *.edf *.EDF *.h5 *.H5 *.hdf5 "
                          "*.HDF5 )"}));
}

void TestGlMainwinWindow::newSubWindowHasAModelAndSideBars_data() { test::addDrawingPathRows(); }

void TestGlMainwinWindow::newSubWindowHasAModelAndSideBars() {
    QFETCH(bool, shaders);
    Fixture f(shaders);
    MainWindow* w = f.window();
    QSignalSpy made(w, &MainWindow::newSubWindowSignal);
    SubWindow* stored = nullptr;
    // The new sub-window comes back twice, as the return value and through the pointer argument.
    // The second way serves callers that invoke the slot by name.
    SubWindow* first = w->newSubWindow(&stored);
    QVERIFY(first);
    QCOMPARE(stored, first);
    QCOMPARE(made.count(), 1);
    // The registry holds one service for each sub-window, and it is the same object the sub-window
    // reports.
    QCOMPARE(f.core.services().size(), std::size_t(1));
    QCOMPARE(*f.core.services().begin(), first->service());
    QCOMPARE(w->activeSubWindow(), first);
    QVERIFY(w->toolsAction()->isEnabled());
    QVERIFY(!w->toolsAction()->isChecked());
    QVERIFY(!w->sideBarScrollArea()->isVisible());  // a new sub-window does not open the panel

    SubWindow* second = w->newSubWindow();
    QCOMPARE(w->subWindows(), (QList<SubWindow*>{first, second}));
    QCOMPARE(w->activeSubWindow(), second);
    QCOMPARE(w->sideBarStack()->count(), 2);
    QCOMPARE(w->sideBarStack()->currentWidget(), w->subFrameRecords().find(second)->sideBar);

    // The old text must vanish: subFrames() replaces the string and does not append to it.
    QString list = QStringLiteral("stale");
    w->subFrames(&list);
    // One decimal id to a line, with a newline after the last as well. The order is that of
    // creation, not of activation: the second sub-window is active here and still comes second.
    QCOMPARE(list, objectId(first) + "\n" + objectId(second) + "\n");

    // The panel shows the active sub-window's side bars, at their full
    // width beside the 15-pixel vertical scroll bar: it never scrolls
    // sideways.
    w->toolsAction()->setChecked(true);
    QVERIFY(w->sideBarScrollArea()->isVisible());
    // The panel is the splitter's last part. Its 375 pixels leave at most 360 for the bars beside
    // the scroll bar.
    QCOMPARE(w->splitter()->sizes().last(), 375);
    QCOMPARE(w->sideBarScrollArea()->width(), 375);
    // Retried because the layout settles only once the event loop has run.
    QTRY_VERIFY(w->sideBarStack()->width() >= w->sideBarStack()->minimumSizeHint().width());
    // A maximum of 0 means the horizontal bar has no range to scroll.
    QCOMPARE(w->sideBarScrollArea()->horizontalScrollBar()->maximum(), 0);
    // A smaller window takes its width from the sub-windows, not the panel.
    const QSize size = w->size();
    w->resize(1024, 700);
    // Of 1024 pixels at most 649 are left for the sub-windows, against 825 at the width of 1200.
    QTRY_COMPARE(w->sideBarScrollArea()->width(), 375);
    QCOMPARE(w->sideBarScrollArea()->horizontalScrollBar()->maximum(), 0);
    w->resize(size);
    QTRY_COMPARE(w->sideBarScrollArea()->width(), 375);
    // Activating a sub-window also brings its own side bar to the front of the stack.
    first->setActivated(true);
    QCOMPARE(w->sideBarStack()->currentWidget(), w->subFrameRecords().find(first)->sideBar);

    // The file opens in its sub-window and paints.
    first->loadFile(f.cbf(QStringLiteral("ramp.cbf")));
    QVERIFY(Fixture::loaded(first));
    // Loading a file stores its directory, not the file path, as the place where the next open
    // dialog starts.
    QCOMPARE(QSettings().value("ImageDirectory").toString(), f.dir.path());
}

void TestGlMainwinWindow::serverSpellingsReachSignalAndSlot() {
    Fixture f;
    MainWindow* w = f.window();
    ServerLikeReceiver receiver;
    // connect() matches the two signatures as text and returns false on any difference, so this
    // fails if the window's signal is declared with a namespace in its argument. The direct
    // connection passes the pointer on at once and needs no registered meta type.
    QVERIFY(QObject::connect(w, SIGNAL(newSubWindowSignal(SubWindow*)), &receiver, SLOT(take(SubWindow*)),
                             Qt::DirectConnection));
    SubWindow* result = nullptr;
    SubWindow** target = &result;
    // The type name must equal the slot's parameter text, and the data pointer is the address of
    // the argument. The argument is itself a SubWindow**, hence the extra variable and &target.
    QVERIFY(QMetaObject::invokeMethod(w, "newSubWindow", Qt::DirectConnection,
                                      QGenericArgument("SubWindow**", &target)));
    QVERIFY(result);
    QCOMPARE(receiver.taken, QList<QObject*>{result});
    QCOMPARE(w->subWindows(), QList<SubWindow*>{result});

    // The callable slots carry the tag; the others do not.
    const QMetaObject* meta = w->metaObject();
    // indexOfSlot() wants the normalised signature, without spaces or parameter names, and gives
    // -1 when there is no such slot. The tag is the macro word that moc found in front of the
    // declaration.
    for (const char* callable :
         {"showToolBar()", "hideToolBar()", "enableKeyboardShortcuts()", "disableKeyboardShortcuts()",
          "disableClose()", "enableClose()", "subFrames(QString*)", "synchronizeViewport(int)",
          "synchronizeContrast(int)", "synchronizeStatistics(int)"}) {
        const int index = meta->indexOfSlot(callable);
        QVERIFY2(index >= 0, callable);
        QCOMPARE(meta->method(index).tag(), "API_CALLABLE");
    }
    // These are still slots and can be invoked by name; only the tag is missing.
    for (const char* plain : {"newSubWindow()", "toggleSideBar(bool)", "close()"}) {
        const int index = meta->indexOfSlot(plain);
        QVERIFY2(index >= 0, plain);
        QCOMPARE(meta->method(index).tag(), "");
    }
}

void TestGlMainwinWindow::sideBarClassesPerWindow() {
    Fixture f;
    MainWindow* a = f.window();
    MainWindow* b = f.window();
    // The same conversion as in objectId(), kept as a number because the kind is added to it.
    const std::uint64_t id =
        std::uint64_t(std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<QObject*>(a))));
    // The class is the window's address plus the kind: a window at 4096 gives 4099 for kind 3. Two
    // living windows lie more than 8 bytes apart, so their ranges do not meet.
    for (int kind = 0; kind <= 8; ++kind) QCOMPARE(a->sideBarClass(kind), id + std::uint64_t(kind));
    QVERIFY(a->sideBarClass(1) != b->sideBarClass(1));
    SubWindow* s = a->newSubWindow();
    SubWindow* t = b->newSubWindow();
    // Each window's views synchronise only among themselves.
    QVERIFY(s->service() != t->service());
    QCOMPARE(a->windowId(), objectId(a));
}

void TestGlMainwinWindow::lastSubWindowGoneResetsTheControls() {
    Fixture f;
    MainWindow* w = f.window();
    QPointer<SubWindow> first = w->newSubWindow();
    QPointer<SubWindow> second = w->newSubWindow();
    w->toolsAction()->setChecked(true);
    // Every control is switched on first, so that a missing reset would show.
    w->enableMovieModeAction(true);
    w->setMovieModeAction(true);
    w->enableWatchSeriesModeAction(true);
    w->setWatchSeriesModeAction(true);
    w->setBrenkMonitorMode(true);
    QVERIFY(w->brenkMonitorButton()->isChecked());
    QCOMPARE(f.core.services().size(), std::size_t(2));

    // With one sub-window left the tools action has to stay enabled; the controls are reset only
    // when the last one goes.
    w->mdiArea()->removeSubWindow(second);
    deferredDeletes();
    QVERIFY(!second);
    QCOMPARE(f.core.services().size(), std::size_t(1));
    QVERIFY(w->toolsAction()->isEnabled());

    // The remaining sub-window mirrored its own state into the actions; set
    // them again as an active view would.
    w->enableMovieModeAction(true);
    w->setMovieModeAction(true);
    w->enableWatchSeriesModeAction(true);
    w->setWatchSeriesModeAction(true);
    w->setBrenkMonitorMode(true);
    first->close();  // the frame's close request ends in the area
    deferredDeletes();
    QVERIFY(!first);
    QVERIFY(f.core.services().empty());
    QCOMPARE(w->sideBarStack()->count(), 0);
    QVERIFY(!w->sideBarScrollArea()->isVisible());
    // Both states count: an action that is disabled but still checked would come back switched on
    // with the next sub-window.
    for (QAction* a : {w->toolsAction(), w->movieModeAction(), w->watchSeriesAction()}) {
        QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
        QVERIFY2(!a->isChecked(), qPrintable(a->text()));
    }
    QVERIFY(!w->brenkMonitorButton()->isChecked());
    QString list = QStringLiteral("stale");
    w->subFrames(&list);
    QVERIFY(list.isEmpty());
}

void TestGlMainwinWindow::closingAGeneratedWindowGivesEveryViewBack() {
    Fixture f;
    MainWindowGenerator generator(&f.core, f.useShaders);
    // This window is not entered in the fixture's list, so nothing but its own closing deletes it.
    QPointer<MainWindow> w = qobject_cast<MainWindow*>(generator.make());
    QVERIFY(w);
    QCOMPARE(generator.object(), w.data());
    w->resize(800, 600);
    w->show();
    QPointer<SubWindow> s1 = w->newSubWindow();
    QPointer<SubWindow> s2 = w->newSubWindow();
    s1->loadFile(f.cbf(QStringLiteral("a.cbf")));
    QVERIFY(Fixture::loaded(s1));
    QCOMPARE(f.core.services().size(), std::size_t(2));
    QSignalSpy terminating(w.data(), &MainWindow::aboutToTerminate);

    // Closed by the user: hidden now, deleted by the event loop, every view
    // handed back.
    QVERIFY(!static_cast<QWidget*>(w.data())->close());
    // Still there, because the deletion is only scheduled; the retry below runs the event loop
    // that carries it out.
    QVERIFY(w);
    QVERIFY(!w->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!w, 5000);
    // Announced exactly once, although hiding and deleting are separate steps.
    QCOMPARE(terminating.count(), 1);
    QVERIFY(f.core.services().empty());
    deferredDeletes();
    QVERIFY(!s1);
    QVERIFY(!s2);
}

void TestGlMainwinWindow::generatorMakesTheWindowInTheMainThread() {
    Fixture f;
    // As the remote-control server does: from its own thread, blocking until
    // the main thread has made the window.
    MainWindowGenerator generator(&f.core, false);
    // The thread writes the pointer before the flag, so once the main thread reads done as true,
    // the pointer is valid as well.
    std::atomic<QObject*> made{nullptr};
    std::atomic<bool> done{false};
    std::thread server([&] {
        made = generator.make();
        done = true;
    });
    // This wait runs the event loop, which lets the main thread serve the request. Joining the
    // thread first would deadlock: make() waits for the main thread, and the main thread would
    // wait for make().
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
    server.join();
    QPointer<MainWindow> w = qobject_cast<MainWindow*>(made.load());
    QVERIFY(w);
    // Widgets may live only in the GUI thread, whichever thread asked for them.
    QCOMPARE(w->thread(), QThread::currentThread());
    QCOMPARE(generator.object(), made.load());
    // Quit on close is off: closing hides the window and deletes it.
    w->show();
    w->close();
    QTRY_VERIFY_WITH_TIMEOUT(!w, 5000);
}

void TestGlMainwinWindow::closeDisabledKeepsTheWindowUntilRemoteClose() {
    Fixture f;
    QPointer<MainWindow> w = f.window();
    w->disableClose();
    // The cast picks QWidget::close(), what the user's close button does. MainWindow has a close()
    // slot of its own, the remote one, which hides it.
    QVERIFY(!static_cast<QWidget*>(w.data())->close());
    QVERIFY(w->isVisible());
    // Leaves the protection switched on, so the remote close below has something to clear.
    w->enableClose();
    w->disableClose();
    // The remote close, by name as the server calls it, clears the
    // protection first.
    QVERIFY(QMetaObject::invokeMethod(w.data(), "close", Qt::QueuedConnection));
    // The window may be deleted within the same wait, so the null check has to come before
    // isVisible().
    QTRY_VERIFY_WITH_TIMEOUT(!w || !w->isVisible(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!w, 5000);
}

void TestGlMainwinWindow::synchronisationBoxesFollowTheRegistry() {
    Fixture f;
    MainWindow* a = f.window(QSize(600, 400));
    MainWindow* b = f.window(QSize(600, 400));
    QVERIFY(a->synchronizeStatisticsBox()->isChecked());
    // One switch governs both statistics and peaks. The argument is a check state: 0 is off, and
    // 2, the value of Qt::Checked, is on.
    a->synchronizeStatistics(0);
    QVERIFY(!f.core.synchronizeStatistics());
    QVERIFY(!f.core.synchronizePeaks());
    // The other window's box follows the registry, which all windows share.
    QVERIFY(!b->synchronizeStatisticsBox()->isChecked());
    b->synchronizeStatistics(2);
    QVERIFY(f.core.synchronizeStatistics());
    QVERIFY(f.core.synchronizePeaks());
    QVERIFY(a->synchronizeStatisticsBox()->isChecked());
    a->synchronizeViewport(0);
    QVERIFY(!f.core.synchronizeViewport());
    QVERIFY(!b->synchronizeViewportBox()->isChecked());
    b->synchronizeContrast(0);
    QVERIFY(!f.core.synchronizeContrast());
    QVERIFY(!a->synchronizeContrastBox()->isChecked());
    // A window made later reads the switches as they are.
    MainWindow* c = f.window(QSize(600, 400));
    QVERIFY(!c->synchronizeViewportBox()->isChecked());
    QVERIFY(c->synchronizeStatisticsBox()->isChecked());
}

void TestGlMainwinWindow::keyboardShortcutModeIsStored() {
    {
        // An inner scope, so that the first window and its core are gone before the second part
        // begins.
        Fixture f;
        MainWindow* w = f.window(QSize(600, 400));
        QVERIFY(!w->keyboardShortcutMode());
        // The default mode alone is not written; only a change is.
        QVERIFY(!QSettings().contains("KeyboardShortcutMode"));
        w->enableKeyboardShortcuts();
        QVERIFY(w->keyboardShortcutMode());
        QCOMPARE(QSettings().value("KeyboardShortcutMode").toBool(), true);
        // Checking it again writes nothing.
        QSettings().remove("KeyboardShortcutMode");
        w->enableKeyboardShortcuts();
        QVERIFY(!QSettings().contains("KeyboardShortcutMode"));
    }
    Fixture f;
    // Has to be stored before the window is made, since the window takes its starting mode from
    // it.
    QSettings().setValue("KeyboardShortcutMode", true);
    MainWindow* w = f.window(QSize(600, 400));
    QVERIFY(w->keyboardShortcutMode());
    QVERIFY(w->keysAction()->isChecked());
    // Escape reaches the Keys action through the filter.
    QVERIFY(activate(w));
    QTest::keyClick(w, Qt::Key_Escape);
    QVERIFY(!w->keyboardShortcutMode());
    // Leaving the mode stores false; the key is not removed.
    QCOMPARE(QSettings().value("KeyboardShortcutMode").toBool(), false);
    w->enableKeyboardShortcuts();
    w->disableKeyboardShortcuts();
    QVERIFY(!w->keysAction()->isChecked());
}

void TestGlMainwinWindow::hiddenToolBarSilencesTheWindowShortcuts() {
    Fixture f;
    MainWindow* w = f.window();
    QVERIFY(activate(w));
    w->hideToolBar();
    QVERIFY(!w->controlBar()->isVisible());
    // The window is active, so the key does reach it. The same key opens a sub-window further
    // down, which shows that the hidden bar alone made the difference.
    QTest::keyClick(w, Qt::Key_N, Qt::ControlModifier);
    QVERIFY(w->subWindows().isEmpty());
    QVERIFY(w->rightToolBar()->isVisible());
    w->showToolBar();
    QVERIFY(w->controlBar()->isVisible());
    QTest::keyClick(w, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(w->subWindows().size(), 1);
}

void TestGlMainwinWindow::dropOpensLocalFilesInNewSubWindows() {
    Fixture f;
    MainWindow* w = f.window();
    const QString a = f.cbf(QStringLiteral("first.cbf"));
    const QString b = f.cbf(QStringLiteral("second.cbf"), 32, 32);
    QMimeData data;
    // A web address between two local files: it is skipped without ending the drop, and the files
    // keep their order.
    data.setUrls(
        {QUrl::fromLocalFile(a), QUrl(QStringLiteral("https://example.org/x.cbf")), QUrl::fromLocalFile(b)});
    const QPoint at(600, 400);
    // A widget gets a real drop only after accepting the drag, so both events are sent and
    // checked.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &drop);
    QVERIFY(drop.isAccepted());
    const QList<SubWindow*> made = w->subWindows();
    QCOMPARE(made.size(), 2);
    QVERIFY(Fixture::loaded(made[0]));
    QVERIFY(Fixture::loaded(made[1]));
    QCOMPARE(made[0]->service()->imagePath(), a);
    QCOMPARE(made[1]->service()->imagePath(), b);
}

void TestGlMainwinWindow::openDialogOpensTheFirstChosenFile() {
    Fixture f;
    MainWindow* w = f.window();
    const QString a = f.cbf(QStringLiteral("one.cbf"));
    f.cbf(QStringLiteral("two.cbf"));
    f.cbf(QStringLiteral("three.cbf"));
    QSettings().setValue("ImageDirectory", a);  // a file: its directory is the start
    QStringList filters;
    QString start;
    // trigger() does not return until the dialog closes. The timer therefore fires inside the
    // dialog's own event loop, and the captured locals are still alive.
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(top);
            if (!dialog || !dialog->isVisible()) continue;
            filters = dialog->nameFilters();
            start = dialog->directory().absolutePath();
            // Three quoted names stand for a multiple selection; only the first is opened.
            dialog->selectFile(QStringLiteral("\"one.cbf\" \"two.cbf\" \"three.cbf\""));
            // accept() is protected in QFileDialog but public in QDialog, hence the cast.
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    w->openAction()->trigger();
    QCOMPARE(start, f.dir.path());
    QCOMPARE(filters, MainWindow::openNameFilters());
    QCOMPARE(w->subWindows().size(), 1);
    QVERIFY(Fixture::loaded(w->subWindows().first()));
    QCOMPARE(w->subWindows().first()->service()->imagePath(), a);
    // The stored file path has been replaced by its directory.
    QCOMPARE(QSettings().value("ImageDirectory").toString(), f.dir.path());

    // Cancelled: nothing opens, nothing is stored.
    QSettings().setValue("ImageDirectory", QStringLiteral("/"));
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible())
                dialog->reject();
    });
    w->openAction()->trigger();
    QCOMPARE(w->subWindows().size(), 1);
    QCOMPARE(QSettings().value("ImageDirectory").toString(), QStringLiteral("/"));
}

void TestGlMainwinWindow::openDirectoryFollowsTheSetting() {
    Fixture f;
    MainWindow* w = f.window(QSize(600, 400));
    // With nothing stored the current directory is used.
    QCOMPARE(w->openDirectory(), QDir::currentPath());
    const QString file = f.cbf(QStringLiteral("x.cbf"));
    w->setOpenDirectory(file);
    QCOMPARE(QSettings().value("ImageDirectory").toString(), f.dir.path());
    QCOMPARE(w->openDirectory(), f.dir.path());
    // Neither the file nor its directory exists, so the earlier setting stays.
    w->setOpenDirectory(f.dir.filePath(QStringLiteral("missing/nothing.cbf")));
    QCOMPARE(QSettings().value("ImageDirectory").toString(), f.dir.path());
    // A stored directory that no longer exists is passed over when read.
    QSettings().setValue("ImageDirectory", f.dir.filePath(QStringLiteral("gone")));
    QCOMPARE(w->openDirectory(), QDir::currentPath());
}

void TestGlMainwinWindow::helpAddressIsALocalFileUrl() {
    const QString address = MainWindow::helpAddress();
    QVERIFY2(address.startsWith("file:///") && !address.startsWith("file:////"), qPrintable(address));
    QVERIFY(address.endsWith("/index.html"));
    QVERIFY(QUrl(address).isLocalFile());
}

void TestGlMainwinWindow::monitorSwitchWithoutSubWindowOpensOne() {
    Fixture f;
    MainWindow* w = f.window(QSize(600, 400));
    // The button is already off, so this changes nothing and opens nothing.
    w->brenkMonitorButton()->setChecked(false);
    QVERIFY(w->subWindows().isEmpty());
    w->brenkMonitorButton()->setChecked(true);
    QCOMPARE(w->subWindows().size(), 1);
    QVERIFY(w->subWindows().first()->service()->brenkMonitorMode());
    w->subWindows().first()->service()->setBrenkMonitorMode(false);
}

void TestGlMainwinWindow::keysAreRecordedThroughTheFilter() {
    Fixture f;
    MainWindow* w = f.window(QSize(600, 400));
    QVERIFY(activate(w));
    QTest::keyPress(w, Qt::Key_J);
    // The record of held keys is static: all main windows share it, and it outlives each of them.
    QVERIFY(MainWindowEventControl::keyPressed(Qt::Key_J));
    QTest::keyRelease(w, Qt::Key_J);
    QVERIFY(!MainWindowEventControl::keyPressed(Qt::Key_J));
    QVERIFY(!MainWindowEventControl::keyPressed(Qt::Key_Launch9));  // never pressed

    // A release seen while no viewer window is active is not recorded.
    QTest::keyPress(w, Qt::Key_K);
    QWidget other;
    other.resize(100, 100);
    other.show();
    QVERIFY(activate(&other));
    // The release goes to a plain widget while no viewer window is active, so K still counts as
    // held.
    QTest::keyRelease(&other, Qt::Key_K);
    QVERIFY(MainWindowEventControl::keyPressed(Qt::Key_K));
    // While a window is active its filter records keys whatever receives them,
    // also another main window.
    MainWindow* second = f.window(QSize(400, 300));
    QVERIFY(activate(w));
    QTest::keyPress(second, Qt::Key_L);
    QVERIFY(MainWindowEventControl::keyPressed(Qt::Key_L));  // seen by w's filter while w is active
    // The fixture's guarded pointer turns null, so the window is not deleted twice.
    delete second;
    // Both keys are released, or the shared record would carry them into the next test.
    QTest::keyRelease(w, Qt::Key_K);
    QTest::keyRelease(w, Qt::Key_L);
    QVERIFY(!MainWindowEventControl::keyPressed(Qt::Key_K));
}

void TestGlMainwinWindow::shortcutModeHandsMouseDragsToTheActiveSubWindow() {
    Fixture f;
    MainWindow* w = f.window();
    SubWindow* s = w->newSubWindow();
    s->loadFile(f.cbf(QStringLiteral("drag.cbf")));
    QVERIFY(Fixture::loaded(s));
    QVERIFY(activate(w));
    QWidget* view = s->widget();
    const QPoint from = view->rect().center();

    // Holds F in the main window while the left button drags over the view: five moves of 10
    // pixels, ending 50 to the right. F is released at the end because the record of held keys
    // would otherwise keep it down.
    auto drag = [&] {
        QTest::keyPress(w, Qt::Key_F);
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 5; ++step) QTest::mouseMove(view, from + QPoint(10 * step, 0));
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, from + QPoint(50, 0));
        QTest::keyRelease(w, Qt::Key_F);
    };

    // Without shortcut mode nothing is handed on: the contrast stays.
    w->disableKeyboardShortcuts();
    // Read after the image has loaded, so that only the drag can account for a difference.
    const double before = s->service()->contrastData().foreground;
    drag();
    QCOMPARE(s->service()->contrastData().foreground, before);

    // In shortcut mode the drag with F held moves the foreground.
    w->enableKeyboardShortcuts();
    // The same drag as before, so the mode alone explains the change. Moving to the right raises
    // the foreground.
    drag();
    QVERIFY2(s->service()->contrastData().foreground > before,
             qPrintable(QString::number(s->service()->contrastData().foreground)));
    w->disableKeyboardShortcuts();
}

// Makes a QApplication, which the widgets need. The moc file is included after it because classes
// with Q_OBJECT are declared in this source file and not in a header.
QTEST_MAIN(TestGlMainwinWindow)
#include "test_gl_mainwin_window.moc"
