// The main image view on a real X server: panning and zooming, drawing and
// editing a region with the mouse, the control key through the table of held
// keys, and the overlays (pixel values, drawing list, resolution rings).

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

#include <yimage/YDrawingLine.h>
#include <yimage/YDrawingString.h>

#include "DrawerFixture.h"
#include "DrawingPathRows.h"
#include "windows/MainWindowEventControl.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Records key presses and releases into the table of held keys, as the main
// window's event filter does.
class KeyRecorder : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
            setKeyPressed(static_cast<QKeyEvent*>(event)->key(), event->type() == QEvent::KeyPress);
        return false;
    }
};

void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void move(QWidget* w, QPoint pos, Qt::MouseButtons buttons = Qt::NoButton) {
    mouse(w, QEvent::MouseMove, pos, Qt::NoButton, buttons);
}

void wheel(QWidget* w, QPoint pos, int delta) {
    QWheelEvent event(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

YImage uniformFrame(int width, int height, int value) {
    return intImage(width, height, [value](int, int) { return value; });
}

// A uniform 256 x 256 frame with its beam centre at (100, 100), shown at
// one to one from the origin, with the centred-circle region chosen.
bool openWithCentredCircle(DrawerFixture& f) {
    YImage image = uniformFrame(256, 256, 550);
    image.optionalData().set_beam_center_x(100.0f);
    image.optionalData().set_beam_center_y(100.0f);
    if (!f.openCbf(image)) return false;
    f.setViewport(0, 0, 0);
    StatisticsData shape = f.view->statisticsData();
    shape.selection = StatisticsData::CentredCircle;
    shape.defined = true;
    f.view->setStatisticsData(shape);
    return true;
}

// A uniform 256 x 256 frame at zoom power 2 (4 x 4 screen pixels each) from
// the origin, with the box region chosen.
bool openForABox(DrawerFixture& f) {
    if (!f.openCbf(uniformFrame(256, 256, 550))) return false;
    f.setContrast(1000, 100);
    f.setViewport(0, 0, 2);
    StatisticsData shape = f.view->statisticsData();
    shape.selection = StatisticsData::Box;
    shape.defined = true;
    f.view->setStatisticsData(shape);
    return true;
}

// Pixels of frame inside rect that differ from colour.
int countOther(const QImage& frame, const QRect& rect, QRgb colour) {
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (frame.pixel(x, y) != colour) ++n;
    return n;
}

QRgb greyEntry(int i) { return shown(YColorTable::grey().linData()[i]); }

}  // namespace

class TestGlMainView : public QObject {
    Q_OBJECT

private slots:
    void dragPansAndMarginsAreKept();
    void wheelZoomsAboutTheCursorAndIsThrottled();
    void zoomCommand();
    void rightDragDrawsABoxAndEdgesFollowWholePixels();
    void controlPressPlacesThePowderCentre();
    void lineAndCircleUnderTheCursor();
    void peaksBeamCentreAndCursorBox();
    void powderRingRimsCross();
    void middleDragTurnsTheSurface();
    void leavingSendsMinusOne();
    void inputAtTheNativeWindowReachesTheView();
    void aRepaintAskedForWhileAFrameIsDrawnIsShown_data();
    void aRepaintAskedForWhileAFrameIsDrawnIsShown();
    void pixelValuesAtZoomPowerSix_data();
    void pixelValuesAtZoomPowerSix();
    void drawingListLineAndString();
    void resolutionRingCount();
    void frameBeyondTheTextureLimit_data();
    void frameBeyondTheTextureLimit();
};

void TestGlMainView::dragPansAndMarginsAreKept() {
    for (bool shaders : {true, false}) {
        DrawerFixture f(shaders);
        QVERIFY(f.openCbf(uniformFrame(256, 256, 550)));
        f.setViewport(10, 10, 1);
        QCOMPARE(f.view->viewportData().offsetX, 10.0);
        mouse(f.drawer.get(), QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton, Qt::LeftButton);
        move(f.drawer.get(), QPoint(60, 50), Qt::LeftButton);
        mouse(f.drawer.get(), QEvent::MouseButtonRelease, QPoint(60, 50), Qt::LeftButton, Qt::NoButton);
        // Ten pixels right at zoom power 1: five image pixels.
        QCOMPARE(f.view->viewportData().offsetX, 5.0);
        QCOMPARE(f.view->viewportData().offsetY, 10.0);
        // Further right would uncover background left of the image: refused on
        // x only, the vertical part of the drag still happens.
        mouse(f.drawer.get(), QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton, Qt::LeftButton);
        move(f.drawer.get(), QPoint(70, 56), Qt::LeftButton);
        mouse(f.drawer.get(), QEvent::MouseButtonRelease, QPoint(70, 56), Qt::LeftButton, Qt::NoButton);
        f.frame();
        QCOMPARE(f.drawer->effectiveViewportData().offsetX, 5.0);
        QCOMPARE(f.drawer->effectiveViewportData().offsetY, 7.0);
    }
}

void TestGlMainView::wheelZoomsAboutTheCursorAndIsThrottled() {
    DrawerFixture f(true);
    QVERIFY(f.openCbf(uniformFrame(256, 256, 550)));
    f.setViewport(0, 0, 0);
    QTest::qWait(25);
    move(f.drawer.get(), QPoint(40, 20));
    QElapsedTimer pair;
    pair.start();
    wheel(f.drawer.get(), QPoint(40, 20), 120);
    QCOMPARE(f.view->viewportData().zoomPower, 1);
    // The image point under the cursor stays there.
    QCOMPARE(f.view->viewportData().offsetX, 20.0);
    QCOMPARE(f.view->viewportData().offsetY, 10.0);
    // A second step within 20 ms is dropped (checked when this thread was
    // prompt enough to send it so soon); after 20 ms a step counts.
    wheel(f.drawer.get(), QPoint(40, 20), 120);
    const int afterSecond = f.view->viewportData().zoomPower;
    if (pair.elapsed() <= 19) QCOMPARE(afterSecond, 1);
    QTest::qWait(25);
    wheel(f.drawer.get(), QPoint(40, 20), 120);
    QCOMPARE(f.view->viewportData().zoomPower, afterSecond + 1);
    // At the top power the viewport stays.
    f.setViewport(10, 10, 6);
    QTest::qWait(25);
    wheel(f.drawer.get(), QPoint(40, 20), 120);
    QCOMPARE(f.view->viewportData().zoomPower, 6);
    QCOMPARE(f.view->viewportData().offsetX, 10.0);
}

void TestGlMainView::zoomCommand() {
    DrawerFixture f(false);
    QVERIFY(f.openCbf(uniformFrame(256, 256, 550)));
    f.setViewport(0, 0, 0);
    f.drawer->zoom(5);  // one step, whatever the count
    QCOMPARE(f.view->viewportData().zoomPower, 1);
    // The centre (64, 64) stays: x = 64 - 64 / 2.
    QCOMPARE(f.view->viewportData().offsetX, 32.0);
    f.drawer->zoom(0);
    QCOMPARE(f.view->viewportData().zoomPower, 0);
    QCOMPARE(f.view->viewportData().offsetX, 0.0);
}

void TestGlMainView::rightDragDrawsABoxAndEdgesFollowWholePixels() {
    DrawerFixture f(true);
    QVERIFY(openForABox(f));

    QWidget* w = f.drawer.get();
    move(w, QPoint(40, 40));
    mouse(w, QEvent::MouseButtonPress, QPoint(40, 40), Qt::RightButton, Qt::RightButton);
    move(w, QPoint(81, 61), Qt::RightButton);
    mouse(w, QEvent::MouseButtonRelease, QPoint(81, 61), Qt::RightButton, Qt::NoButton);
    StatisticsData s = f.view->statisticsData();
    QVERIFY(s.regionDrawn);
    QCOMPARE(s.beginX, 10);
    QCOMPARE(s.beginY, 10);
    QCOMPARE(s.endX, 20);
    QCOMPARE(s.endY, 15);
    // The box is shaded and outlined.
    const QImage frame = f.frame();
    QVERIFY(frame.pixel(60, 50) != greyEntry(128));
    QCOMPARE(frame.pixel(100, 100), greyEntry(128));

    // Hovering the right edge (widget column 80) picks zone 5 and edit mode.
    move(w, QPoint(80, 50));
    QCOMPARE(ImageDrawerPeer(f.drawer.get()).selectionZone(), 5);
    QVERIFY(f.drawer->editMode());
    // The left-right cursor picture, 32 x 32 with its hot spot in the centre.
    QCOMPARE(f.drawer->cursor().pixmap().size(), QSize(32, 32));
    QCOMPARE(f.drawer->cursor().hotSpot(), QPoint(16, 16));
    for (const char* picture :
         {":icons/crosscursor.xpm", ":icons/rotarrow.xpm", ":icons/crossArrowCursor.png",
          ":icons/leftRightCursor.png", ":icons/upDownCursor.png"})
        QCOMPARE(QPixmap(picture).size(), QSize(32, 32));
    QVERIFY(!f.drawer->moveImage());
    // At zoom 4, three pixels of motion move nothing; the fourth moves the
    // edge by one image pixel; the view does not pan.
    mouse(w, QEvent::MouseButtonPress, QPoint(80, 50), Qt::LeftButton, Qt::LeftButton);
    move(w, QPoint(83, 50), Qt::LeftButton);
    QCOMPARE(f.view->statisticsData().endX, 20);
    move(w, QPoint(84, 50), Qt::LeftButton);
    QCOMPARE(f.view->statisticsData().endX, 21);
    mouse(w, QEvent::MouseButtonRelease, QPoint(84, 50), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(f.view->viewportData().offsetX, 0.0);
    // Away from the region: pan mode again.
    move(w, QPoint(120, 120));
    QVERIFY(!f.drawer->editMode());
    QVERIFY(f.drawer->moveImage());
}

void TestGlMainView::controlPressPlacesThePowderCentre() {
    KeyRecorder recorder;
    qApp->installEventFilter(&recorder);
    DrawerFixture f(true);
    QVERIFY(openWithCentredCircle(f));
    QWidget* w = f.drawer.get();

    // Without Ctrl: a ring through the cursor around the header's centre.
    move(w, QPoint(40, 100));
    mouse(w, QEvent::MouseButtonPress, QPoint(40, 100), Qt::RightButton, Qt::RightButton);
    mouse(w, QEvent::MouseButtonRelease, QPoint(40, 100), Qt::RightButton, Qt::NoButton);
    QCOMPARE(f.view->statisticsData().innerRadius, 60);
    QCOMPARE(f.view->statisticsData().powderX, 100.0);

    // Ctrl held: the ring's centre at the cursor, which becomes the beam centre.
    QTest::keyPress(w, Qt::Key_Control);
    QVERIFY(MainWindowEventControl::keyPressed(Qt::Key_Control));
    move(w, QPoint(30, 20));
    QVERIFY(!f.drawer->editMode());
    mouse(w, QEvent::MouseButtonPress, QPoint(30, 20), Qt::RightButton, Qt::RightButton);
    mouse(w, QEvent::MouseButtonRelease, QPoint(30, 20), Qt::RightButton, Qt::NoButton);
    QTest::keyRelease(w, Qt::Key_Control);
    QVERIFY(!MainWindowEventControl::keyPressed(Qt::Key_Control));
    const StatisticsData s = f.view->statisticsData();
    QCOMPARE(s.powderX, 30.0);
    QCOMPARE(s.powderY, 20.0);
    QCOMPARE(s.innerRadius, 0);
    QCOMPARE(s.outerRadius, 0);
    double bx, by;
    f.view->beamCentre(bx, by);
    QCOMPARE(bx, 30.0);
    QCOMPARE(by, 20.0);
    qApp->removeEventFilter(&recorder);
}

void TestGlMainView::lineAndCircleUnderTheCursor() {
    DrawerFixture f(true);
    QVERIFY(f.openCbf(uniformFrame(256, 256, 550)));
    f.setViewport(0, 0, 2);
    QWidget* w = f.drawer.get();
    StatisticsData line = f.view->statisticsData();
    line.selection = StatisticsData::Line;
    line.defined = line.regionDrawn = true;
    line.beginX = line.beginY = line.endY = 5;
    line.endX = 20;
    f.view->setStatisticsData(line);
    // Ends at widget (22, 22) and (82, 22).
    struct Case {
        QPoint at;
        bool edit;
        int zone;
    };
    for (const Case& c : {Case{{23, 24}, true, 1}, Case{{80, 21}, true, 2}, Case{{50, 23}, true, 0},
                          Case{{50, 30}, false, 0}}) {
        move(w, c.at);
        QCOMPARE(f.drawer->editMode(), c.edit);
        if (c.edit) QCOMPARE(ImageDrawerPeer(f.drawer.get()).selectionZone(), c.zone);
    }
    // A line whose ends are the same pixel is never under the cursor.
    line.endX = 5;
    f.view->setStatisticsData(line);
    move(w, QPoint(22, 22));
    QVERIFY(!f.drawer->editMode());

    StatisticsData circle = f.view->statisticsData();
    circle.selection = StatisticsData::Circle;
    circle.circleX = circle.circleY = 10;
    circle.radius = 5;
    circle.circleTheta = 0;
    f.view->setStatisticsData(circle);
    // Centre at (42, 42), 20 widget pixels of radius, diameter horizontal.
    move(w, QPoint(52, 43));
    QVERIFY(f.drawer->rotateMode());
    move(w, QPoint(42, 61));
    QVERIFY(f.drawer->editMode());
    QCOMPARE(ImageDrawerPeer(f.drawer.get()).selectionZone(), 11);
    move(w, QPoint(42, 50));
    QVERIFY(f.drawer->editMode());
    QCOMPARE(ImageDrawerPeer(f.drawer.get()).selectionZone(), 0);
    // Turning the diameter: drag in rotate mode towards straight down.
    move(w, QPoint(52, 43));
    mouse(w, QEvent::MouseButtonPress, QPoint(52, 43), Qt::LeftButton, Qt::LeftButton);
    move(w, QPoint(42, 70), Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, QPoint(42, 70), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(f.view->statisticsData().circleTheta, std::atan2(28.0, 0.0));
    QCOMPARE(f.view->viewportData().offsetX, 0.0);
}

void TestGlMainView::peaksBeamCentreAndCursorBox() {
    DrawerFixture f(true);
    YImage image = intImage(256, 256, [](int x, int y) {
        if ((x == 20 && y == 20) || (x == 40 && y == 60) || (x == 90 && y == 30)) return 5000;
        return 100;
    });
    image.optionalData().set_beam_center_x(64.0f);
    image.optionalData().set_beam_center_y(100.0f);
    QVERIFY(f.openCbf(image));
    f.setContrast(1000, 100);
    f.setViewport(0, 0, 0);
    PeakData peaks;
    peaks.defined = true;
    peaks.peaks = 5;
    peaks.highlighted = {1, 7};
    f.view->setPeakData(peaks);
    f.settle();
    const QImage frame = f.frame();
    auto colourNear = [&frame](QPoint p, int radius, auto test) {
        int n = 0;
        for (int y = p.y() - radius; y <= p.y() + radius; ++y)
            for (int x = p.x() - radius; x <= p.x() + radius; ++x)
                if (frame.rect().contains(x, y) && test(frame.pixel(x, y))) ++n;
        return n;
    };
    const auto blue = [](QRgb c) { return qBlue(c) > qRed(c) + 60; };
    const auto green = [](QRgb c) { return qGreen(c) > qRed(c) + 60 && qGreen(c) > qBlue(c) + 60; };
    const auto red = [](QRgb c) { return qRed(c) > qGreen(c) + 60; };
    int greenCrosses = 0;
    for (QPoint p : {QPoint(20, 20), QPoint(40, 60), QPoint(90, 30)}) {
        QVERIFY(colourNear(p, 6, blue) > 0 || colourNear(p, 11, green) > 0);
        greenCrosses += colourNear(p, 11, green) > 0;
    }
    QCOMPARE(greenCrosses, 1);  // index 7 is beyond the list and skipped
    // The beam centre: a red cross of 10-pixel arms at (64, 100).
    QVERIFY(colourNear(QPoint(64, 100), 11, red) > 10);
    QCOMPARE(colourNear(QPoint(64, 60), 8, red), 0);

    // The cursor box while the mouse is inside: 150 pixels from the right
    // edge it goes left of the cursor.
    QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), QPointF(f.drawer->mapToGlobal(QPoint(20, 20))));
    QApplication::sendEvent(f.drawer.get(), &enter);
    move(f.drawer.get(), QPoint(100, 10));
    QImage boxed = f.frame();
    // Box from x = -100 + 12 to 100, rows 12 .. 45, darkening the white of
    // the background level.
    QVERIFY(qRed(boxed.pixel(70, 40)) < qRed(greyEntry(0)) - 100);
    QCOMPARE(boxed.pixel(110, 40), greyEntry(0));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.drawer.get(), &leave);
    boxed = f.frame();
    QCOMPARE(boxed.pixel(70, 40), greyEntry(0));
}

void TestGlMainView::powderRingRimsCross() {
    DrawerFixture f(true);
    QVERIFY(openWithCentredCircle(f));
    QWidget* w = f.drawer.get();
    move(w, QPoint(120, 100));
    mouse(w, QEvent::MouseButtonPress, QPoint(120, 100), Qt::RightButton, Qt::RightButton);
    move(w, QPoint(110, 100), Qt::RightButton);
    mouse(w, QEvent::MouseButtonRelease, QPoint(110, 100), Qt::RightButton, Qt::NoButton);
    QCOMPARE(f.view->statisticsData().innerRadius, 10);
    QCOMPARE(f.view->statisticsData().outerRadius, 20);
    // The inner rim (just inside 10 pixels from the centre) dragged beyond the outer one
    // turns into an outer-rim drag; the inner radius keeps its value.
    move(w, QPoint(108, 100));
    QCOMPARE(ImageDrawerPeer(f.drawer.get()).selectionZone(), 12);
    mouse(w, QEvent::MouseButtonPress, QPoint(108, 100), Qt::LeftButton, Qt::LeftButton);
    move(w, QPoint(115, 100), Qt::LeftButton);
    QCOMPARE(f.view->statisticsData().innerRadius, 15);
    move(w, QPoint(127, 100), Qt::LeftButton);
    QCOMPARE(f.view->statisticsData().innerRadius, 15);
    QCOMPARE(f.view->statisticsData().outerRadius, 27);
    move(w, QPoint(124, 100), Qt::LeftButton);
    QCOMPARE(f.view->statisticsData().innerRadius, 15);
    QCOMPARE(f.view->statisticsData().outerRadius, 24);
    mouse(w, QEvent::MouseButtonRelease, QPoint(124, 100), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(f.view->viewportData().offsetX, 0.0);
    // The ring is shaded between its rims only.
    f.setContrast(1000, 100);
    const QImage frame = f.frame();
    QCOMPARE(frame.pixel(105, 105), greyEntry(128));
    QVERIFY(qRed(frame.pixel(100 + 20, 95)) < qRed(greyEntry(128)) - 30);
}

void TestGlMainView::middleDragTurnsTheSurface() {
    DrawerFixture f(true);
    QVERIFY(f.openCbf(uniformFrame(256, 256, 550)));
    f.setViewport(0, 0, 0);
    f.view->setPlottingMode(PLOT_SURFACE);
    QWidget* w = f.drawer.get();
    move(w, QPoint(50, 50));
    mouse(w, QEvent::MouseButtonPress, QPoint(50, 50), Qt::MiddleButton, Qt::MiddleButton);
    move(w, QPoint(60, 70), Qt::MiddleButton);
    mouse(w, QEvent::MouseButtonRelease, QPoint(60, 70), Qt::MiddleButton, Qt::NoButton);
    QCOMPARE(f.view->viewportData().elevation, 10.0f);
    QCOMPARE(f.view->viewportData().azimuth, 5.0f);
    QVERIFY(!f.frame().isNull());
}

void TestGlMainView::leavingSendsMinusOne() {
    DrawerFixture f(true);
    QSignalSpy coordinates(f.drawer.get(), &ImageDrawer::newCursorCoordinates);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.drawer.get(), &leave);
    QCOMPARE(coordinates.size(), 1);
    QCOMPARE(coordinates.first().at(0).toDouble(), -1.0);
    QCOMPARE(coordinates.first().at(1).toDouble(), -1.0);
}

// The window system's input arrives at the native window the view draws
// in: the view's own handlers take it at the same local coordinates, and
// the cursor the view sets is the window's too.
void TestGlMainView::inputAtTheNativeWindowReachesTheView() {
    DrawerFixture f(true);
    QVERIFY(openForABox(f));

    QWindow* surface = ImageDrawerPeer(f.drawer.get()).surfaceWindow();
    QVERIFY(QTest::qWaitForWindowExposed(surface));
    QSignalSpy coordinates(f.drawer.get(), &ImageDrawer::newCursorCoordinates);
    QTest::mouseMove(surface, QPoint(40, 40));
    QTRY_VERIFY_WITH_TIMEOUT(!coordinates.isEmpty(), 5000);
    QCOMPARE(coordinates.last().at(0).toDouble(), 10.0);
    QCOMPARE(coordinates.last().at(1).toDouble(), 10.0);
    QTest::mousePress(surface, Qt::RightButton, Qt::NoModifier, QPoint(40, 40));
    QTest::mouseMove(surface, QPoint(81, 61));
    QTest::mouseRelease(surface, Qt::RightButton, Qt::NoModifier, QPoint(81, 61));
    const StatisticsData s = f.view->statisticsData();
    QVERIFY(s.regionDrawn);
    QCOMPARE(QRect(QPoint(s.beginX, s.beginY), QPoint(s.endX, s.endY)),
             QRect(QPoint(10, 10), QPoint(20, 15)));

    // Hovering the box's right edge: edit mode and the left-right cursor, on
    // the widget and on the window alike.
    QTest::mouseMove(surface, QPoint(80, 50));
    QTRY_COMPARE_WITH_TIMEOUT(ImageDrawerPeer(f.drawer.get()).selectionZone(), 5, 5000);
    QVERIFY(f.drawer->editMode());
    QCOMPARE(surface->cursor().shape(), f.drawer->cursor().shape());
    QCOMPARE(surface->cursor().pixmap().toImage(), f.drawer->cursor().pixmap().toImage());
    QCOMPARE(surface->cursor().hotSpot(), f.drawer->cursor().hotSpot());
}

// A repaint hands the frame to the renderer and returns to the event loop;
// the window is swapped once the frame is drawn. A change made while a frame
// is on its way reaches the window after it: what the window shows in the
// end is the newest state, pixel for pixel as the view draws it into a grab.
void TestGlMainView::aRepaintAskedForWhileAFrameIsDrawnIsShown_data() { pixelValuesAtZoomPowerSix_data(); }

void TestGlMainView::aRepaintAskedForWhileAFrameIsDrawnIsShown() {
    QFETCH(bool, shaders);
    DrawerFixture f(shaders, 480, 360);
    QVERIFY(f.openCbf(intImage(300, 260, [](int x, int y) { return (x * 7 + y * 3) % 1000; })));
    f.setContrast(1000, 100);
    f.setViewport(0, 0, 0);
    QWindow* surface = ImageDrawerPeer(f.drawer.get()).surfaceWindow();
    QVERIFY(QTest::qWaitForWindowExposed(surface));
    auto onScreen = [&f] { return ImageDrawerPeer(f.drawer.get()).onScreen(); };
    // A circle region under the changes, its statistics in.
    StatisticsData circle = f.view->statisticsData();
    circle.selection = StatisticsData::Circle;
    circle.defined = circle.regionDrawn = true;
    circle.circleX = 150;
    circle.circleY = 120;
    circle.radius = 200;
    circle.circleTheta = 0.3;
    f.view->setStatisticsData(circle);
    f.settle();
    // The changes: the drawing list, which asks for nothing but a repaint.
    for (int round = 0; round < 4; ++round) {
        QSignalSpy swapped(f.drawer.get(), &ImageDrawer::frameSwapped);
        OstrelService::DrawingList list;
        list.pushBack(halvren::imglib::YDrawingLine(10, 250, 20 + 30 * round, 200, 255, 0, 0));
        f.view->setPaintList(list);
        QElapsedTimer clock;
        clock.start();
        while (!ImageDrawerPeer(f.drawer.get()).frameUnderWay() && swapped.isEmpty() &&
               clock.elapsed() < 10000)
            QCoreApplication::processEvents();
        QVERIFY2(ImageDrawerPeer(f.drawer.get()).frameUnderWay(), "the repaint waited for the renderer");
        list.pushBack(halvren::imglib::YDrawingLine(10, 250, 250, 40 + 30 * round, 0, 255, 0));
        f.view->setPaintList(list);
        // The window's update comes while the frame is still with the
        // renderer (as it does when drawing takes longer than the screen's
        // refresh).
        QVERIFY(ImageDrawerPeer(f.drawer.get()).frameUnderWay());
        QEvent update(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(surface, &update);
        // (Drawn anew at each look: the pointer may enter the window meanwhile.)
        QTRY_VERIFY_WITH_TIMEOUT(swapped.size() >= 2 && !ImageDrawerPeer(f.drawer.get()).frameUnderWay() &&
                                     onScreen() == f.frame(),
                                 10000);
    }
}

void TestGlMainView::pixelValuesAtZoomPowerSix_data() { addDrawingPathRows("shader path", "processor path"); }

void TestGlMainView::pixelValuesAtZoomPowerSix() {
    QFETCH(bool, shaders);
    DrawerFixture f(shaders);
    QVERIFY(f.openCbf(uniformFrame(256, 256, 550)));
    f.setContrast(1000, 100);
    f.setViewport(10, 10, 5);
    QImage frame = f.frame();
    QCOMPARE(countOther(frame, QRect(0, 0, 64, 64), greyEntry(128)), 0);
    f.setViewport(10, 10, 6);
    frame = f.frame();
    // Every visible pixel (two by two of 64 x 64 squares) carries its value,
    // in white on the mid grey (luminance just below one half).
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const QRect square(64 * i, 64 * j, 64, 64);
            QVERIFY(countOther(frame, square, greyEntry(128)) > 20);
            bool white = false;
            for (int y = square.top(); y <= square.bottom(); ++y)
                for (int x = square.left(); x <= square.right(); ++x)
                    white = white || qRed(frame.pixel(x, y)) > 200;
            QVERIFY(white);
        }
    // The text sits in the lower left of its square: the top rows are bare.
    QCOMPARE(countOther(frame, QRect(0, 0, 64, 20), greyEntry(128)), 0);
}

void TestGlMainView::drawingListLineAndString() {
    DrawerFixture f(true);
    QVERIFY(f.openCbf(uniformFrame(256, 256, 550)));
    f.setContrast(1000, 100);
    f.setViewport(0, 0, 0);
    OstrelService::DrawingList list;
    list.pushBack(halvren::imglib::YDrawingLine(2, 100, 10, 10, 255, 0, 0));
    list.pushBack(halvren::imglib::YDrawingString(20.0, 60.0, "<b>W</b>", 0, 255, 0));
    f.view->setPaintList(list);
    const QImage frame = f.frame();
    // The line along widget row 10 (anti-aliased over rows 9 and 10).
    for (int x = 10; x < 90; x += 10) {
        const QRgb a = frame.pixel(x, 9), b = frame.pixel(x, 10);
        QVERIFY2(qRed(a) > qGreen(a) + 40 || qRed(b) > qGreen(b) + 40, qPrintable(QString::number(x)));
    }
    QCOMPARE(frame.pixel(50, 30), greyEntry(128));
    // The text, as plain text from its baseline at (20, 60): green glyphs above
    // it, none below and none far right of it.
    QVERIFY(countOther(frame, QRect(20, 40, 80, 21), greyEntry(128)) > 30);
    int green = 0;
    for (int y = 40; y <= 60; ++y)
        for (int x = 20; x < 100; ++x) {
            const QRgb c = frame.pixel(x, y);
            if (qGreen(c) > qRed(c) + 40) ++green;
        }
    QVERIFY(green > 30);
    QCOMPARE(countOther(frame, QRect(20, 66, 80, 20), greyEntry(128)), 0);
}

void TestGlMainView::resolutionRingCount() {
    DrawerFixture f(true, 500, 100);
    YImage image = uniformFrame(2000, 400, 550);
    auto& header = image.optionalData();
    header.set_beam_center_x(1000.0f);
    header.set_beam_center_y(200.0f);
    header.set_x_pixel_size(172e-6f);
    header.set_y_pixel_size(172e-6f);
    header.set_detector_distance(0.1f);
    header.set_wavelength(1.0f);
    // From memory: our CBF header carries no pixel size of its own.
    QVERIFY(f.openMemory(image));
    QVERIFY(f.view->resolutionDefined());
    f.view->toggleShowResolutionRings(true);
    f.setContrast(1000, 100);
    f.setViewport(0, 0, -2);
    QImage frame = f.frame();
    QCOMPARE(ImageDrawerPeer(f.drawer.get()).ringCount(), 3);
    f.setViewport(750, 150, 0);
    frame = f.frame();
    QCOMPARE(ImageDrawerPeer(f.drawer.get()).ringCount(), 12);
    int blue = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb c = frame.pixel(x, y);
            if (qBlue(c) > qRed(c) + 60) ++blue;
        }
    QVERIFY(blue > 50);
}

void TestGlMainView::frameBeyondTheTextureLimit_data() {
    QTest::addColumn<bool>("shaders");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<bool>("onCard");
    QTest::newRow("shader path, one pixel wider than the limit") << true << false << true;
    QTest::newRow("processor path, one pixel wider than the limit") << false << false << false;
    QTest::newRow("shader path, 1 x 30720 strip") << true << true << true;
    QTest::newRow("processor path, 1 x 30720 strip") << false << true << false;
    QTest::newRow("shader path read in place, one pixel wider than the limit") << true << false << false;
    QTest::newRow("shader path read in place, 1 x 30720 strip") << true << true << false;
}

void TestGlMainView::frameBeyondTheTextureLimit() {
    // The frame goes up in tiles: every pixel on the screen, on both sides
    // of a tile edge, has the colour its value has in a small frame. The
    // values run through seven levels along the long side, so that a pixel
    // taken from a neighbour or another tile shows. Read in place, the
    // frame is one buffer, whatever the limit of 2-D textures.
    QFETCH(bool, shaders);
    QFETCH(bool, strip);
    QFETCH(bool, onCard);
    DrawerFixture f(shaders, 128, 128, onCard ? FrameSource::OnTheCard : FrameSource::InPlace);
    const bool inPlace = shaders && !onCard;
    const int limit = ImageDrawerPeer(f.drawer.get()).maxTextureSize();
    QVERIFY(limit > 0);
    const int W = strip ? 1 : limit + 1, H = strip ? 30720 : 64;
    QVERIFY2(std::max(W, H) > limit, "the strip fits this card's textures");
    auto value = [](int k) { return 100 + (k % 7) * 150; };
    // Grey entries of those values between background 100 and foreground 1000.
    const int level[7] = {0, 42, 85, 128, 170, 213, 255};
    QVERIFY(f.openMemory(intImage(W, H, [&](int x, int y) { return value(strip ? y : x); })));
    QCOMPARE(ImageDrawerPeer(f.drawer.get()).frameInPlace(), inPlace);
    QCOMPARE(ImageDrawerPeer(f.drawer.get()).tileCount(), inPlace ? 1 : 2);
    f.setContrast(1000, 100);
    // The edge between the tiles in the view: a strip at eight times (eight
    // screen pixels a pixel) with the edge in the middle, the wide frame at
    // one to one with its last 101 columns on the left.
    if (strip) {
        f.setViewport(-8, limit - 8, 3);
    } else {
        // A change of zoom is taken as it is asked for.
        f.setViewport(limit - 100, -32, 1);
        f.setViewport(limit - 100, -32, 0);
    }
    const QImage frame = f.frame();
    const QRect shown = f.drawer->imageBoundary();
    QVERIFY(shown.width() >= (strip ? 8 : 101) && shown.height() >= (strip ? 128 : 64));
    int checked = 0, differing = 0;
    for (int y = shown.top() + 1; y < shown.bottom(); ++y)
        for (int x = shown.left() + 1; x < shown.right(); ++x) {
            const int ix = int(std::floor(f.drawer->imgX(x))), iy = int(std::floor(f.drawer->imgY(y)));
            const QRgb want = greyEntry(level[(strip ? iy : ix) % 7]);
            ++checked;
            if (frame.pixel(x, y) != want && ++differing < 5)
                qWarning() << x << y << ix << iy << Qt::hex << frame.pixel(x, y) << want;
        }
    QCOMPARE(differing, 0);
    QVERIFY(checked > 500);
    // Both tiles are on the screen, a good part of each.
    const double first = strip ? f.drawer->imgY(shown.top()) : f.drawer->imgX(shown.left());
    const double last = strip ? f.drawer->imgY(shown.bottom()) : f.drawer->imgX(shown.right());
    QVERIFY(first < limit - 4 && last >= limit);

    // A frame that fits is one texture again, shown as before.
    QVERIFY(f.openMemory(uniformFrame(256, 256, 550)));
    QCOMPARE(ImageDrawerPeer(f.drawer.get()).tileCount(), 1);
    f.setContrast(1000, 100);
    f.setViewport(0, 0, 1);
    f.setViewport(0, 0, 0);
    QCOMPARE(f.frame().pixel(5, 5), greyEntry(128));
}

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestGlMainView test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_gl_main_view.moc"
