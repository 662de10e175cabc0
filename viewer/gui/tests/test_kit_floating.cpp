// The floating container: a child held in a layout that pops out into a
// window of its own (by command or by a left-button drag across the holder's
// edge) and comes back (by command, by closing the window or by dropping it
// over the holder); the window follows the holder's visibility.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "widgets/FloatingContainer.h"
#include "widgets/FloatingWidget.h"

using ostrel::FloatingContainer;
using ostrel::FloatingWidget;

namespace {

// A main window 400 x 200 at (50, 60): the holder on the left half, an
// empty area on the right.
struct Scene {
    // The only member held by value. The holder and the empty area are its children, so Qt deletes
    // them with it when a Scene goes out of scope, and the raw pointers below are not to be
    // deleted by hand.
    QWidget window;
    QLabel* child;
    FloatingWidget* holder;
    QWidget* rest;

    Scene() {
        child = new QLabel(QStringLiteral("plot"));
        child->setMinimumSize(120, 80);
        holder = new FloatingWidget(child, QStringLiteral("Region plot"), QColor(60, 60, 60), &window);
        rest = new QWidget(&window);
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // With no margins or spacing and equal stretch, the 400 px width splits at x = 200: the
        // holder takes 0 to 199 and the empty area starts at 200. The drag test relies on that
        // edge.
        layout->setSpacing(0);
        layout->addWidget(holder, 1);
        layout->addWidget(rest, 1);
        window.setGeometry(50, 60, 400, 200);
        window.show();
    }
    // Looked up through the child's direct parent on each call, so it works both while the child
    // is caught and while it floats. It gives null if that parent is of another type.
    FloatingContainer* container() const { return qobject_cast<FloatingContainer*>(child->parentWidget()); }
    QPoint inWindow(QWidget* widget, QPoint pos) const { return widget->mapTo(&window, pos); }
};

}  // namespace

// Each test builds its own Scene, so no state passes from one to the next. Most wait for the main
// window to be exposed first, because positions and native windows are dependable only then.
class TestKitFloating : public QObject {
    Q_OBJECT

private slots:
    void startsCaught() {
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        QVERIFY(scene.holder->childIsCatched());
        QCOMPARE(scene.holder->child(), scene.child);
        FloatingContainer* container = scene.container();
        QVERIFY(container);
        QCOMPARE(container->parentWidget(), scene.holder);
        QVERIFY(!container->isWindow());
        // The container's geometry is in the holder's coordinates here, so equality with rect()
        // means that it fills the holder from (0, 0).
        QCOMPARE(container->geometry(), scene.holder->rect());
        QCOMPARE(container->windowTitle(), QStringLiteral("Region plot"));
        QCOMPARE(scene.holder->minimumSizeHint(), scene.child->minimumSizeHint());
        QVERIFY(scene.child->isVisible());
    }

    void releaseAndCatchByCommand() {
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        // The signal's first argument gives the direction: true when the child pops out, false
        // when it comes back.
        QSignalSpy released(scene.holder, &FloatingWidget::released);
        FloatingContainer* container = scene.container();

        scene.holder->releaseChild();
        QVERIFY(!scene.holder->childIsCatched());
        QVERIFY(container->isWindow());
        QVERIFY(container->isVisible());
        // Without a position the window opens at the top right corner of the main window. At (50,
        // 60) and 400 px wide, that corner is (450, 60) on the screen.
        QCOMPARE(container->pos(), scene.window.mapToGlobal(QPoint(scene.window.width(), 0)));
        QVERIFY(container->autoFillBackground());
        QCOMPARE(released.count(), 1);
        QCOMPARE(released.at(0).at(0).toBool(), true);
        // The empty slot gives up the child's size.
        QCOMPARE(scene.holder->minimumSizeHint(), scene.holder->QWidget::minimumSizeHint());
        // Releasing a child that already floats must stay silent, with or without a position, so
        // the count remains 1.
        scene.holder->releaseChild();
        scene.holder->releaseChild(true, QPoint(10, 10));
        QCOMPARE(released.count(), 1);

        // Passing false catches the child, just as catchChild() does. The catchChild() that
        // follows finds it already caught and emits nothing, which is why the count is 2 and not
        // 3.
        scene.holder->releaseChild(false);
        QVERIFY(scene.holder->childIsCatched());
        QVERIFY(!container->isWindow());
        QCOMPARE(container->geometry(), scene.holder->rect());
        scene.holder->catchChild();
        QCOMPARE(released.count(), 2);
        QCOMPARE(released.at(1).at(0).toBool(), false);

        // The position is in screen coordinates and becomes the window's pos() unchanged.
        scene.holder->releaseChild(true, QPoint(500, 300));
        QCOMPARE(container->pos(), QPoint(500, 300));
        QCOMPARE(released.count(), 3);
    }

    void closingTheWindowPutsTheChildBack() {
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        scene.holder->releaseChild();
        // A guarded pointer, so that the check after closing can tell a container that survived
        // from one deleted by the close.
        QPointer<FloatingContainer> container = scene.container();
        QVERIFY(QTest::qWaitForWindowExposed(container));
        // Created after the release, so the single signal counted below is the return alone.
        QSignalSpy released(scene.holder, &FloatingWidget::released);
        // As the window system closes it: through its native window.
        container->windowHandle()->close();
        // The return may need turns of the event loop, so it is polled for up to 5 seconds rather
        // than checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(scene.holder->childIsCatched(), 5000);
        QVERIFY(container);
        QCOMPARE(container->parentWidget(), scene.holder);
        QCOMPARE(released.count(), 1);
        QCOMPARE(released.at(0).at(0).toBool(), false);
    }

    void dragAcrossTheEdge_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("popsOut");
        QTest::newRow("left button") << Qt::LeftButton << true;
        QTest::newRow("right button") << Qt::RightButton << false;
    }
    void dragAcrossTheEdge() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, popsOut);
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        QWindow* window = scene.window.windowHandle();
        QSignalSpy released(scene.holder, &FloatingWidget::released);

        // The drag starts at (60, 40) in the child. The first move adds 40 px, to x = 100, still
        // inside the child's minimum width of 120. The last point is x = 200 + 50 = 250 in the
        // main window, past the holder's edge.
        const QPoint start = scene.inWindow(scene.child, QPoint(60, 40));
        const QPoint out = scene.inWindow(scene.rest, QPoint(50, 40));
        QTest::mouseMove(window, start);
        // Events go to the native window, not to a widget, so Qt picks the receiver itself and
        // keeps sending moves to the pressed widget after the pointer has left it.
        QTest::mousePress(window, button, {}, start);
        QTest::mouseMove(window, start + QPoint(40, 0));
        QTest::mouseMove(window, out);
        QTest::mouseRelease(window, button, {}, out);

        // The flag doubles as the expected count: one signal for the left button, none for the
        // right.
        QCOMPARE(released.count(), int(popsOut));
        QCOMPARE(scene.holder->childIsCatched(), !popsOut);
        if (popsOut) {
            QVERIFY(scene.container()->isWindow());
            // Opens where the pointer left the holder.
            QCOMPARE(scene.container()->pos(), window->mapToGlobal(out));
        }
    }

    void dropTheWindow_data() {
        QTest::addColumn<bool>("overHolder");
        QTest::newRow("over the holder") << true;
        QTest::newRow("elsewhere") << false;
    }
    void dropTheWindow() {
        QFETCH(bool, overHolder);
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        scene.holder->releaseChild(true, QPoint(600, 100));
        FloatingContainer* container = scene.container();
        container->resize(150, 100);
        QVERIFY(QTest::qWaitForWindowExposed(container));
        QWindow* floating = container->windowHandle();

        // A left-button drag anywhere in the window, on the child too, moves it.
        QTest::mousePress(floating, Qt::LeftButton, {}, QPoint(20, 20));
        // The pointer goes from (20, 20) to (50, 40), a shift of (30, 20), so the window goes from
        // (600, 100) to (630, 120). The grabbed point is then under the pointer again at local
        // (20, 20), where the release happens.
        QTest::mouseMove(floating, QPoint(50, 40));
        QCOMPARE(container->pos(), QPoint(630, 120));

        // The drop: the window is carried over the holder (or not) and let go.
        const QPoint target = overHolder ? scene.holder->mapToGlobal(QPoint(30, 30)) : QPoint(700, 400);
        // Subtracting the grab offset puts local (20, 20) exactly on the target. Over the holder,
        // the window's corner lands at (10, 10) in the holder.
        container->move(target - QPoint(20, 20));
        // Keeps the real cursor in step with the simulated release, so both give the same drop
        // point.
        QCursor::setPos(target);
        QSignalSpy dropped(container, &FloatingContainer::dropped);
        QSignalSpy released(scene.holder, &FloatingWidget::released);
        QTest::mouseRelease(floating, Qt::LeftButton, {}, QPoint(20, 20));

        QVERIFY(dropped.count() >= 1);
        // A catch is waited for. When none is expected there is nothing to wait for, so pending
        // events are run once to let a wrongly queued catch show up before the checks.
        if (overHolder)
            QTRY_VERIFY_WITH_TIMEOUT(scene.holder->childIsCatched(), 5000);
        else
            QCoreApplication::processEvents();
        QCOMPARE(scene.holder->childIsCatched(), overHolder);
        QCOMPARE(released.count(), int(overHolder));
        QCOMPARE(container->isWindow(), !overHolder);
    }

    void windowFollowsTheHolder() {
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        scene.holder->releaseChild();
        FloatingContainer* container = scene.container();
        QVERIFY(container->isVisible());
        // Hiding the holder hides the window without catching the child, so showing the holder
        // again brings the same floating window back.
        scene.holder->hide();  // the side bar folds
        QVERIFY(!container->isVisible());
        scene.holder->show();
        QVERIFY(container->isVisible());
        QVERIFY(!scene.holder->childIsCatched());
    }

    void destroyedHolderTakesTheWindow() {
        // Declared outside the inner block so that it outlives the Scene and can report the
        // container's deletion.
        QPointer<FloatingContainer> container;
        {
            Scene scene;
            scene.holder->releaseChild();
            container = scene.container();
            QVERIFY(container->isWindow());
        }
        // The deletion may be deferred to the event loop, which this check keeps running while it
        // waits.
        QTRY_VERIFY_WITH_TIMEOUT(container.isNull(), 5000);
    }
};

// Runs each private slot as a test. A slot ending in _data supplies the rows for the test of the
// same name. The moc output is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_MAIN(TestKitFloating)
#include "test_kit_floating.moc"
