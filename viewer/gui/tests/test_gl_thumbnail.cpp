// The thumbnail view on a real X server: its size, the shaded frame of the
// main view's visible part, dragging and the wheel acting on the main view.

#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

#include "DrawerFixture.h"
#include "DrawingPathRows.h"
#include "drawers/ImageDrawerThumbnail.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void wheel(QWidget* w, QPoint pos, int delta) {
    QWheelEvent event(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

QRgb greyEntry(int i) { return shown(YColorTable::grey().linData()[i]); }

// c under black of alpha 150 (the shading).
QRgb shaded(QRgb c) {
    auto mix = [](int v) { return int(std::lround(v * (255 - 150) / 255.0)); };
    return qRgb(mix(qRed(c)), mix(qGreen(c)), mix(qBlue(c)));
}

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
           std::abs(qBlue(a) - qBlue(b)) <= 2;
}

struct ThumbnailFixture : DrawerFixture {
    explicit ThumbnailFixture(bool shaders) : DrawerFixture(shaders) {
        thumbnail = std::make_unique<ImageDrawerThumbnail>(drawer.get());
        QCOMPARE(thumbnail->sizeHint(), QSize(200, 100));
        thumbnail->resize(thumbnail->sizeHint());
        thumbnail->show();
        QVERIFY(QTest::qWaitForWindowExposed(thumbnail.get()));
    }
    ~ThumbnailFixture() { thumbnail.reset(); }
    QImage thumbnailFrame() { return thumbnail->grab().convertToFormat(QImage::Format_RGB32); }
    std::unique_ptr<ImageDrawerThumbnail> thumbnail;
};

}  // namespace

class TestGlThumbnail : public QObject {
    Q_OBJECT

private slots:
    void shadesTheVisiblePart_data();
    void shadesTheVisiblePart();
    void dragAndWheelMoveTheMainView();
    void withoutImage();
};

void TestGlThumbnail::shadesTheVisiblePart_data() { addDrawingPathRows("shader path", "processor path"); }

void TestGlThumbnail::shadesTheVisiblePart() {
    QFETCH(bool, shaders);
    ThumbnailFixture f(shaders);
    QVERIFY(f.openCbf(intImage(256, 256, [](int, int) { return 550; })));
    const QSize size(f.view->thumbnail().width(), f.view->thumbnail().height());
    QVERIFY(size.width() > 0);
    QCOMPARE(f.thumbnail->sizeHint(), size);
    f.thumbnail->resize(size);
    f.setContrast(1000, 100);
    const double s = double(size.width()) / 256;
    QCOMPARE(f.thumbnail->imageScaleFactor(), s);

    // The whole image in the main view: all of the thumbnail is shaded.
    f.setViewport(0, 0, -1);
    QImage frame = f.thumbnailFrame();
    QVERIFY(near(frame.pixel(1, 1), shaded(greyEntry(128))));
    QVERIFY(near(frame.pixel(size.width() - 2, size.height() - 2), shaded(greyEntry(128))));

    // A quarter of it (64 x 64 from (64, 64) at zoom power 1): only that part.
    f.setViewport(64, 64, 1);
    frame = f.thumbnailFrame();
    const QRectF visible = f.thumbnail->visibleFrame();
    QCOMPARE(visible, QRectF(64 * s, 64 * s, 64 * s, 64 * s));
    QCOMPARE(frame.pixel(1, 1), greyEntry(128));
    const QPoint inside = visible.center().toPoint();
    QVERIFY(near(frame.pixel(inside), shaded(greyEntry(128))));

    // Zoomed in so far that the part is smaller than 5 pixels: a cross marks it.
    f.setViewport(100, 100, 6);
    frame = f.thumbnailFrame();
    const QPointF c = f.thumbnail->visibleFrame().center();
    bool black = false, white = false;
    // The black line of 1 pixel lies on the white one of 3 pixels.
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -6; dx <= 6; ++dx) {
            const QRgb p = frame.pixel(int(c.x()) + dx, int(c.y()) + dy);
            black = black || qRed(p) < 30;
            white = white || qRed(p) > 220;
        }
    QVERIFY(black);
    QVERIFY(white);
}

void TestGlThumbnail::dragAndWheelMoveTheMainView() {
    ThumbnailFixture f(true);
    QVERIFY(f.openCbf(intImage(256, 256, [](int, int) { return 550; })));
    f.thumbnail->resize(f.thumbnail->sizeHint());
    f.setContrast(1000, 100);
    f.setViewport(32, 32, 1);
    const double s = f.thumbnail->imageScaleFactor();
    // Dragging 10 thumbnail pixels right moves the main view 10 / s image
    // pixels right.
    QWidget* t = f.thumbnail.get();
    mouse(t, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
    mouse(t, QEvent::MouseMove, QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
    mouse(t, QEvent::MouseButtonRelease, QPoint(30, 20), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(f.view->viewportData().offsetX, 32 + 10 / s);
    QCOMPARE(f.view->viewportData().offsetY, 32.0);

    // A wheel step up centres the main view on the pointed image point and
    // doubles its zoom.
    QTest::qWait(25);
    const QPoint at(int(std::lround(100 * s)), int(std::lround(80 * s)));
    mouse(t, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    wheel(t, at, 120);
    const ViewportData v = f.view->viewportData();
    QCOMPARE(v.zoomPower, 2);
    QCOMPARE(v.offsetX, at.x() / s - 64.0 / 4);
    QCOMPARE(v.offsetY, at.y() / s - 64.0 / 4);
}

void TestGlThumbnail::withoutImage() {
    ThumbnailFixture f(true);
    // No NaN or infinite transform from an empty model.
    QVERIFY(std::isfinite(f.thumbnail->imageScaleFactor()));
    QVERIFY(f.thumbnail->imageScaleFactor() > 0);
    QVERIFY(std::isfinite(f.thumbnail->imgX(10)));
    QCOMPARE(f.thumbnail->visibleRange(), QRectF(0, 0, 0, 0));
    QVERIFY(!f.thumbnailFrame().isNull());
}

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestGlThumbnail test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_gl_thumbnail.moc"
