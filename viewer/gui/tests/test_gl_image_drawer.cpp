// The image drawer on a real X server with Mesa's OpenGL: the context and its
// report, the colours of the shader path and the processor path at known
// pixels, masks, zoom, and the conversions for the upload.

#include <QOpenGLContext>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <limits>

#include "DrawerFixture.h"
#include "DrawingPathRows.h"
#include "windows/MainWindowEventControl.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// 256 x 256 (larger than the 128 x 128 view, so that any origin inside it
// is kept): columns 0-15 hold 550, 16-31 hold 50 (below the background),
// 32-47 hold 2000 (above the foreground), 48-63 a ramp 0 .. 1215, the rest 550.
YImage testFrame() {
    return intImage(256, 256, [](int x, int y) {
        if (x < 16) return 550;
        if (x < 32) return 50;
        if (x < 48) return 2000;
        if (x < 64) return (x - 48) * 64 + y;
        return 550;
    });
}

// 256 x 256 of 550 with a mask: column 0 bit 0 (masked), column 1 value 4
// (defective), the rest 0.
YImage maskedFrame() {
    YImage image = intImage(256, 256, [](int, int) { return 550; });
    YImage mask(256, 256, halvren::datatypes::UINT, 4);
    auto* m = reinterpret_cast<std::uint32_t*>(mask.data());
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) m[y * 256 + x] = x == 0 ? 1u : x == 1 ? 4u : 0u;
    image.optionalData().set_pixel_mask(mask);
    return image;
}

QRgb greyEntry(int i) { return shown(YColorTable::grey().linData()[i]); }

}  // namespace

class TestGlImageDrawer : public QObject {
    Q_OBJECT

private slots:
    void contextAndReport();
    void coloursAtKnownPixels_data();
    void coloursAtKnownPixels();
    void shaderAndProcessorAgree();
    void maskAndDefectiveHighlight_data();
    void maskAndDefectiveHighlight();
    void zoomPowerTwo();
    void painterPathOfOldOpenGl();
    void logarithmicRampOnUnsignedAndFloatImages_data();
    void logarithmicRampOnUnsignedAndFloatImages();
    void linearRampAgreesOnEveryPixelKind_data();
    void linearRampAgreesOnEveryPixelKind();
    void interactiveContrastRecoloursTheVisiblePart();
    void surfaceMode();
    void saturatedHighlight_data();
    void saturatedHighlight();
    void keptImageLayerFollowsEveryChangeOfTheImage_data();
    void keptImageLayerFollowsEveryChangeOfTheImage();
    void newFrameLayerDrawnInBandsIsWholeWhenShown_data();
    void newFrameLayerDrawnInBandsIsWholeWhenShown();
    void processorColoursComeFromTheWorkerNewestWins_data();
    void processorColoursComeFromTheWorkerNewestWins();
    void largeFramePartInViewReachesTheScreenFirst_data();
    void largeFramePartInViewReachesTheScreenFirst();
    void theNewestPartReachesTheScreenBeforeItsWholeFrame_data();
    void theNewestPartReachesTheScreenBeforeItsWholeFrame();
    void aFrameReadInPlaceIsWholeAtOnceAndLetGoOnceDrawn();
    void grabBeforeInitialisation();
    void newContextAfterReparenting();
    void uploadConversions();
    void pressedKeyTable();
};

void TestGlImageDrawer::contextAndReport() {
    std::unique_ptr<DrawerFixture> f;
    const std::string out = captureStdout([&] { f = std::make_unique<DrawerFixture>(true); });
    QVERIFY2(out.find("OpenGL info:") != std::string::npos, out.c_str());
    QVERIFY2(out.find("GL_ARB_texture_rg extension supported ") != std::string::npos, out.c_str());
    QVERIFY2(out.find("(Compatibility Profile)") != std::string::npos, out.c_str());
    f->drawer->makeCurrent();
    const QSurfaceFormat format = f->drawer->context()->format();
    QCOMPARE(format.profile(), QSurfaceFormat::CompatibilityProfile);
    QCOMPARE(format.majorVersion(), 4);
    QCOMPARE(format.minorVersion(), 5);
    QVERIFY(f->drawer->glslEnabled());
    // Before an image: the grab is the cleared frame, no crash.
    QVERIFY(!f->frame().isNull());
}

// The shader path reading the frame where it lies and from textures on the
// card, and the processor path.
void TestGlImageDrawer::coloursAtKnownPixels_data() {
    QTest::addColumn<bool>("shaders");
    QTest::addColumn<bool>("onCard");
    QTest::newRow("shader path") << true << false;
    QTest::newRow("shader path, frame on the card") << true << true;
    QTest::newRow("processor path") << false << false;
}

void TestGlImageDrawer::coloursAtKnownPixels() {
    QFETCH(bool, shaders);
    QFETCH(bool, onCard);
    DrawerFixture f(shaders, 128, 128, onCard ? FrameSource::OnTheCard : FrameSource::InPlace);
    QCOMPARE(f.drawer->glslEnabled(), shaders);
    QVERIFY(f.openCbf(testFrame()));
    QCOMPARE(ImageDrawerPeer(f.drawer.get()).uploadedImage().type(), halvren::datatypes::INT);
    QCOMPARE(ImageDrawerPeer(f.drawer.get()).frameInPlace(), shaders && !onCard);
    f.setContrast(1000, 100);
    f.setViewport(0, 0, 0);
    const QImage frame = f.frame();
    QCOMPARE(frame.size(), QSize(128, 128));
    // 550 between background 100 and foreground 1000: entry 128 of 256.
    QCOMPARE(frame.pixel(5, 5), greyEntry(128));
    QCOMPARE(frame.pixel(20, 40), greyEntry(0));
    QCOMPARE(frame.pixel(40, 10), greyEntry(255));
    QCOMPARE(frame.pixel(100, 100), greyEntry(128));
    // A contrast that names no table takes the view's default (grey here).
    f.view->setContrastData(ContrastData(1000, 100, nullptr, false));
    QCOMPARE(f.frame().pixel(5, 5), greyEntry(128));
    f.setContrast(1000, 100);
    // Panned so that the image starts at widget column 20 and row 8: the
    // background of the view left and above it.
    f.setViewport(-10, -4, 1);
    const QImage moved = f.frame();
    QCOMPARE(f.drawer->imageBoundary().left(), 20);
    QCOMPARE(moved.pixel(19, 50), QColor(Qt::darkGray).rgb());
    QCOMPARE(moved.pixel(20, 50), greyEntry(128));
    QCOMPARE(moved.pixel(50, 7), QColor(Qt::darkGray).rgb());
}

// The processor path, and the shader path reading the frame in place and
// from the card, at one to one and zoomed in (pixels at the edges of the
// card's samples).
void TestGlImageDrawer::shaderAndProcessorAgree() {
    for (int zoomPower : {0, 2}) {
        QImage frames[3];
        for (int path = 0; path < 3; ++path) {
            DrawerFixture f(path < 2, 128, 128, path == 1 ? FrameSource::OnTheCard : FrameSource::InPlace);
            QVERIFY(f.openCbf(testFrame()));
            f.setContrast(1000, 100);
            f.setViewport(zoomPower == 0 ? 0 : 37, 0, zoomPower);
            frames[path] = f.frame();
        }
        for (int path = 1; path < 3; ++path) {
            int differing = 0;
            for (int y = 0; y < 128; ++y)
                for (int x = 0; x < 128; ++x)
                    if (frames[0].pixel(x, y) != frames[path].pixel(x, y)) {
                        if (++differing < 5)
                            qWarning() << path << x << y << Qt::hex << frames[0].pixel(x, y)
                                       << frames[path].pixel(x, y);
                    }
            QCOMPARE(differing, 0);
        }
    }
}

void TestGlImageDrawer::maskAndDefectiveHighlight_data() { coloursAtKnownPixels_data(); }

void TestGlImageDrawer::maskAndDefectiveHighlight() {
    QFETCH(bool, shaders);
    QFETCH(bool, onCard);
    DrawerFixture f(shaders, 128, 128, onCard ? FrameSource::OnTheCard : FrameSource::InPlace);
    QVERIFY(f.openMemory(maskedFrame()));
    f.view->toggleHighlightDefective(false);
    f.setContrast(1000, 100);
    f.setViewport(0, 0, 0);
    QImage frame = f.frame();
    QCOMPARE(frame.pixel(0, 3), qRgb(0, 0, 0));
    QCOMPARE(frame.pixel(1, 3), greyEntry(128));  // defective, not highlighted
    QCOMPARE(frame.pixel(2, 3), greyEntry(128));
    f.view->toggleHighlightDefective(true);
    frame = f.frame();
    QCOMPARE(frame.pixel(0, 3), qRgb(0, 0, 0));
    QCOMPARE(frame.pixel(1, 3), shown(YColorTable::grey().defectiveColor()));
    QCOMPARE(frame.pixel(2, 3), greyEntry(128));
}

void TestGlImageDrawer::zoomPowerTwo() {
    for (bool shaders : {true, false}) {
        DrawerFixture f(shaders);
        QVERIFY(f.openCbf(testFrame()));
        f.setContrast(1000, 100);
        f.setViewport(0, 0, 2);
        const QImage frame = f.frame();
        // Image column 15 (550) covers widget columns 60-63, column 16 (50)
        // starts at 64; every image pixel is 4 x 4 screen pixels.
        for (int x = 60; x < 64; ++x) QCOMPARE(frame.pixel(x, 10), greyEntry(128));
        for (int x = 64; x < 68; ++x) QCOMPARE(frame.pixel(x, 10), greyEntry(0));
        QCOMPARE(f.drawer->screenX(16), 64);
        QCOMPARE(f.drawer->imgX(64), 16.0);
        // On the ramp: image pixel (55, 20) = 468 is the 4 x 4 block at
        // (60, 80), entry trunc(368 * 256 / 900) = 104; (56, 20) = 532 next
        // to it is entry 122.
        f.setViewport(40, 0, 2);
        const QImage ramp = f.frame();
        for (int y = 80; y < 84; ++y)
            for (int x = 60; x < 64; ++x) QCOMPARE(ramp.pixel(x, y), greyEntry(104));
        QCOMPARE(ramp.pixel(64, 80), greyEntry(122));
        QCOMPARE(ramp.pixel(60, 84), greyEntry(104));  // 469
        QCOMPARE(ramp.pixel(60, 88), greyEntry(105));  // 470
    }
}

// The frame of testFrame() at background 100, foreground 1000, grey table.
QImage referenceFrame(bool shaders) {
    DrawerFixture f(shaders);
    if (!f.openCbf(testFrame())) return QImage();
    f.setContrast(1000, 100);
    f.setViewport(0, 0, 0);
    return f.frame();
}

int differingPixels(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (++n < 5) qWarning() << x << y << Qt::hex << a.pixel(x, y) << b.pixel(x, y);
            }
    return n;
}

void TestGlImageDrawer::painterPathOfOldOpenGl() {
    const QImage shader = referenceFrame(true);
    for (int limit : {1, 2}) {
        ImageDrawerPeer::limitGlVersion(limit);
        DrawerFixture f(true);
        ImageDrawerPeer::limitGlVersion(0);
        QVERIFY(ImageDrawerPeer(f.drawer.get()).path() ==
                (limit == 1 ? DrawingPath::Painter : DrawingPath::Textures));
        QVERIFY(!f.drawer->glslEnabled());
        QVERIFY(f.openCbf(testFrame()));
        f.setContrast(1000, 100);
        f.setViewport(0, 0, 0);
        const QImage frame = f.frame();
        QCOMPARE(frame.pixel(5, 5), greyEntry(128));
        QCOMPARE(differingPixels(frame, shader), 0);
    }
}

void TestGlImageDrawer::logarithmicRampOnUnsignedAndFloatImages_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("UINT 32") << int(halvren::datatypes::UINT);
    QTest::newRow("FLOAT 32") << int(halvren::datatypes::FLOAT);
}

void TestGlImageDrawer::logarithmicRampOnUnsignedAndFloatImages() {
    // Foreground 250000 (above 214748): the logarithmic ramp reaches to 2.5e9,
    // beyond the signed 32-bit range; both paths use it alike.
    QFETCH(int, type);
    YImage image(256, 256, halvren::datatypes::Type(type), 4);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const double v = (x + 256.0 * y) * 50000.0 + 7;
            if (type == halvren::datatypes::UINT)
                reinterpret_cast<std::uint32_t*>(image.data())[y * 256 + x] = std::uint32_t(v);
            else
                reinterpret_cast<float*>(image.data())[y * 256 + x] = float(v);
        }
    QImage frames[2];
    for (int path = 0; path < 2; ++path) {
        DrawerFixture f(path == 0);
        QVERIFY(f.openMemory(image));
        QCOMPARE(int(ImageDrawerPeer(f.drawer.get()).uploadedImage().type()), type);
        f.setContrast(250000, 0, YColorTable::hdr());
        f.setViewport(0, 100, 0);
        frames[path] = f.frame();
    }
    // Image row 140 (values from 1.79e9) lies in the logarithmic part: not the
    // last linear colour.
    QVERIFY(frames[0].pixel(10, 40) != shown(YColorTable::hdr().linData()[255]));
    const int n = differingPixels(frames[0], frames[1]);
    // Single-precision logarithms on the card may tip a value at a texel edge.
    QVERIFY2(n <= 16, qPrintable(QString::number(n)));
}

void TestGlImageDrawer::linearRampAgreesOnEveryPixelKind_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("INT 32") << int(halvren::datatypes::INT);
    QTest::newRow("UINT 32") << int(halvren::datatypes::UINT);
    QTest::newRow("FLOAT 32") << int(halvren::datatypes::FLOAT);
}

void TestGlImageDrawer::linearRampAgreesOnEveryPixelKind() {
    // Values 0 .. 65535 through background 100 and foreground 60000: below,
    // along and above the linear ramp; each kind has its own program, and
    // each colours every pixel as the processor path does.
    QFETCH(int, type);
    YImage image(256, 256, halvren::datatypes::Type(type), 4);
    for (int i = 0; i < 256 * 256; ++i) {
        if (type == halvren::datatypes::FLOAT)
            reinterpret_cast<float*>(image.data())[i] = float(i);
        else if (type == halvren::datatypes::UINT)
            reinterpret_cast<std::uint32_t*>(image.data())[i] = std::uint32_t(i);
        else
            reinterpret_cast<std::int32_t*>(image.data())[i] = i;
    }
    QImage frames[2];
    for (int path = 0; path < 2; ++path) {
        DrawerFixture f(path == 0);
        QVERIFY(f.openMemory(image));
        QCOMPARE(int(ImageDrawerPeer(f.drawer.get()).uploadedImage().type()), type);
        f.setContrast(60000, 100);
        f.setViewport(0, 0, 0);
        frames[path] = f.frame();
    }
    QCOMPARE(differingPixels(frames[0], frames[1]), 0);
}

void TestGlImageDrawer::interactiveContrastRecoloursTheVisiblePart() {
    DrawerFixture f(false);
    QVERIFY(f.openCbf(testFrame()));
    f.setContrast(1200, 0);
    f.setViewport(0, 0, 0);
    f.frame();
    // A drag of the level: provisional records recolour what is visible.
    f.view->setContrastData(ContrastData(1000, 100, &YColorTable::grey(), true));
    QCOMPARE(ImageDrawerPeer(f.drawer.get()).uploadedImage().width(), 256);
    const QImage frame = f.frame();
    QCOMPARE(frame.pixel(5, 5), greyEntry(128));
    QCOMPARE(differingPixels(frame, referenceFrame(true)), 0);
}

void TestGlImageDrawer::surfaceMode() {
    DrawerFixture f(true);
    QVERIFY(f.openCbf(testFrame()));
    f.setContrast(1000, 100);
    f.setViewport(0, 0, 0);
    f.view->setPlottingMode(PLOT_SURFACE);
    QCOMPARE(f.drawer->plottingMode(), PLOT_SURFACE);
    const QImage frame = f.frame();
    // The wire frame of the height surface, seen from above: grey at the
    // background (columns 16-31), lighter towards white higher up (columns
    // 32-47, above the foreground).
    QVERIFY(differingPixels(frame, referenceFrame(true)) > 1000);
    long low = 0, high = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 14; ++x) {
            low += qRed(frame.pixel(17 + x, y));
            high += qRed(frame.pixel(33 + x, y));
        }
    QVERIFY2(high > low, qPrintable(QString("%1 %2").arg(high).arg(low)));
    QCOMPARE(qBlue(frame.pixel(5, 64)), qRed(frame.pixel(5, 64)));
    f.view->setPlottingMode(PLOT_IMAGE);
    QCOMPARE(f.frame().pixel(5, 5), greyEntry(128));
}

void TestGlImageDrawer::saturatedHighlight_data() { coloursAtKnownPixels_data(); }

void TestGlImageDrawer::saturatedHighlight() {
    QFETCH(bool, shaders);
    QFETCH(bool, onCard);
    DrawerFixture f(shaders, 128, 128, onCard ? FrameSource::OnTheCard : FrameSource::InPlace);
    YImage image = testFrame();
    image.optionalData().set_saturation_value(1500);
    QVERIFY(f.openCbf(image));
    QCOMPARE(f.view->image().optionalData().saturation_value().value_or(0), 1500);
    f.view->toggleHighlightSaturated(false);
    f.setContrast(1000, 100);
    f.setViewport(0, 0, 0);
    QCOMPARE(f.frame().pixel(40, 10), greyEntry(255));
    f.view->toggleHighlightSaturated(true);
    const QImage frame = f.frame();
    // 2000 is at or above the cut-off 1500; 550 is not.
    QCOMPARE(frame.pixel(40, 10), shown(YColorTable::grey().saturatedColor()));
    QCOMPARE(frame.pixel(5, 5), greyEntry(128));
}

// The changes a view goes through after its image layer was drawn, each
// applied to a view that has shown testFrame(), and to a fresh view as its
// starting state: both must show the same pixels.
enum class Change { None, Cursor, Frame, Mask, Contrast, ColourTable, Zoom, Pan, Resize, Defective };

struct LayerState {
    YImage image = testFrame();
    double foreground = 1000, background = 100;
    const YColorTable* table = &YColorTable::grey();
    double x = 0, y = 0;
    int zoomPower = 0;
    int width = 128, height = 128;
    bool defective = false;
};

LayerState changed(Change change) {
    LayerState s;
    switch (change) {
        case Change::None:
        case Change::Cursor:
            break;
        case Change::Frame:
            s.image = intImage(256, 256, [](int x, int y) { return (x * 7 + y * 3) % 1100; });
            break;
        case Change::Mask:
        case Change::Defective: {
            // The same pixels with masked and defective columns.
            YImage mask(256, 256, halvren::datatypes::UINT, 4);
            auto* m = reinterpret_cast<std::uint32_t*>(mask.data());
            for (int i = 0; i < 256 * 256; ++i) m[i] = i % 256 == 70 ? 1u : i % 256 == 90 ? 4u : 0u;
            s.image.optionalData().set_pixel_mask(mask);
            s.defective = change == Change::Defective;
            break;
        }
        case Change::Contrast:
            s.foreground = 700;
            s.background = 300;
            break;
        case Change::ColourTable:
            s.table = &YColorTable::heat();
            break;
        case Change::Zoom:
            s.zoomPower = 1;
            break;
        case Change::Pan:
            s.x = 37;
            s.y = 11;
            break;
        case Change::Resize:
            s.width = 160;
            s.height = 96;
            break;
    }
    return s;
}

void show(DrawerFixture& f, const LayerState& s) {
    f.view->toggleHighlightDefective(s.defective);
    QVERIFY(f.openMemory(s.image));
    f.setContrast(s.foreground, s.background, *s.table);
    f.setViewport(s.x, s.y, s.zoomPower);
}

// The viewport and contrast the view f has now, into s (the table only
// when the view has one).
void takeViewAndContrast(DrawerFixture& f, LayerState& s) {
    const ViewportData viewport = f.view->viewportData();
    s.x = viewport.offsetX;
    s.y = viewport.offsetY;
    s.zoomPower = viewport.zoomPower;
    const ContrastData contrast = f.view->contrastData();
    s.foreground = contrast.foreground;
    s.background = contrast.background;
    if (contrast.colorTable) s.table = contrast.colorTable;
}

// Whether frame (shown after a change away from before) is what a fresh view
// shows in state s, which differs from before.
bool showsAsFreshView(const QImage& frame, const QImage& before, bool shaders, const LayerState& s) {
    DrawerFixture fresh(shaders, s.width, s.height);
    show(fresh, s);
    const QImage expected = fresh.frame();
    return differingPixels(expected, before) > 0 && differingPixels(frame, expected) == 0;
}

void TestGlImageDrawer::keptImageLayerFollowsEveryChangeOfTheImage_data() {
    QTest::addColumn<bool>("shaders");
    QTest::addColumn<Change>("change");
    const std::pair<const char*, Change> changes[] = {
        {"nothing", Change::None},      {"cursor move", Change::Cursor},
        {"frame", Change::Frame},       {"mask", Change::Mask},
        {"contrast", Change::Contrast}, {"colour table", Change::ColourTable},
        {"zoom", Change::Zoom},         {"pan", Change::Pan},
        {"resize", Change::Resize},     {"defective highlight", Change::Defective}};
    for (bool shaders : {true, false})
        for (const auto& [name, change] : changes)
            QTest::addRow("%s, %s", shaders ? "shaders" : "processor", name) << shaders << change;
}

void TestGlImageDrawer::keptImageLayerFollowsEveryChangeOfTheImage() {
    QFETCH(bool, shaders);
    QFETCH(Change, change);
    const LayerState target = changed(change);
    DrawerFixture f(shaders);
    show(f, LayerState());
    const QImage before = f.frame();
    const int renders = ImageDrawerPeer(f.drawer.get()).imageLayerRenders();
    QVERIFY(renders > 0);
    if (change == Change::Cursor) {
        // What lies over the image changes (the cursor's coordinates), the
        // image does not.
        QMouseEvent move(QEvent::MouseMove, QPointF(30, 40), QPointF(30, 40), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(f.drawer.get(), &move);
    } else if (change == Change::Resize) {
        f.drawer->resize(target.width, target.height);
        QTRY_COMPARE(f.frame().size(), QSize(target.width, target.height));
    } else if (change == Change::Frame || change == Change::Mask) {
        QVERIFY(f.openMemory(target.image));
    } else if (change == Change::Defective) {
        QVERIFY(f.openMemory(target.image));
        f.frame();  // the masked frame's layer, then only the highlight changes
        f.view->toggleHighlightDefective(true);
    } else if (change == Change::Contrast || change == Change::ColourTable) {
        f.setContrast(target.foreground, target.background, *target.table);
    } else if (change != Change::None) {
        f.setViewport(target.x, target.y, target.zoomPower);
    }
    const QImage after = f.frame();
    if (change == Change::None || change == Change::Cursor) {
        QCOMPARE(ImageDrawerPeer(f.drawer.get()).imageLayerRenders(), renders);
        QCOMPARE(differingPixels(after, before), 0);
        return;
    }
    QVERIFY(ImageDrawerPeer(f.drawer.get()).imageLayerRenders() > renders);
    QVERIFY(showsAsFreshView(after, before, shaders, target));
}

void TestGlImageDrawer::newFrameLayerDrawnInBandsIsWholeWhenShown_data() {
    QTest::addColumn<bool>("shaders");
    QTest::addColumn<bool>("waitForBands");
    for (bool shaders : {true, false}) {
        const char* path = shaders ? "shaders" : "processor";
        QTest::addRow("%s, shown after the bands", path) << shaders << true;
        QTest::addRow("%s, shown while they are drawn", path) << shaders << false;
    }
}

// A view of 640 x 480 takes a new frame's layer in two bands.
void TestGlImageDrawer::newFrameLayerDrawnInBandsIsWholeWhenShown() {
    QFETCH(bool, shaders);
    QFETCH(bool, waitForBands);
    auto frame = [](int step) {
        return intImage(700, 520, [step](int x, int y) { return (x * 5 + y * 3 + step * 97) % 1100; });
    };
    DrawerFixture f(shaders, 640, 480);
    LayerState first;
    first.image = frame(0);
    show(f, first);
    const QImage before = f.frame();
    ImageDrawerPeer peer(f.drawer.get());
    // On a busy machine a repaint asked for before the new frame (the grab's)
    // may come after it and draw its layer whole: drawn once too, but with no
    // bands to look at, so the next frame then.
    int renders = 0, step = 1;
    for (;; ++step) {
        QVERIFY2(step <= 5, "no new frame was drawn in bands");
        renders = peer.imageLayerRenders();
        peer.holdBands(true);
        QVERIFY(f.openMemory(frame(step)));
        peer.holdBands(false);
        if (peer.imageLayerPending()) break;
        QCOMPARE(peer.imageLayerRenders(), renders + 1);
    }
    if (waitForBands) {
        QTRY_VERIFY_WITH_TIMEOUT(!ImageDrawerPeer(f.drawer.get()).imageLayerPending(), 20000);
        QCOMPARE(ImageDrawerPeer(f.drawer.get()).imageLayerRenders(), renders + 1);
    }
    const QImage after = f.frame();
    QVERIFY(!ImageDrawerPeer(f.drawer.get()).imageLayerPending());
    // Drawn once, in bands or at once, never both.
    QCOMPARE(ImageDrawerPeer(f.drawer.get()).imageLayerRenders(), renders + 1);
    LayerState second = first;
    second.image = frame(step);
    second.width = 640;
    second.height = 480;
    QVERIFY(showsAsFreshView(after, before, shaders, second));
    // The window shows it too, also when the grab drew the layer whole while
    // its bands were due (and no band was left to ask for the window's repaint).
    QTRY_VERIFY_WITH_TIMEOUT(ImageDrawerPeer(f.drawer.get()).onScreen() == f.frame(), 20000);
}

void TestGlImageDrawer::processorColoursComeFromTheWorkerNewestWins_data() {
    QTest::addColumn<bool>("newFrame");
    QTest::addColumn<int>("contrasts");
    QTest::addColumn<QSize>("shape");
    const QSize same(700, 520);
    QTest::newRow("new frame") << true << 0 << same;
    QTest::newRow("new frame, then two contrasts in one turn") << true << 2 << same;
    QTest::newRow("new frame of another shape, then two contrasts") << true << 2 << QSize(530, 610);
    QTest::newRow("three contrasts in one turn") << false << 3 << same;
}

// On the processor path the colours of a new frame and of a contrast change
// are made on the view's worker, not in the call that asks for them: the
// frame shown stays until they are taken, of requests made in one turn only
// the newest is taken, and once taken by themselves (no grab waiting for
// them) the view shows what a fresh view in the same state shows. A frame of
// another shape gets colour textures of its own shape while its colours are
// being made.
void TestGlImageDrawer::processorColoursComeFromTheWorkerNewestWins() {
    QFETCH(bool, newFrame);
    QFETCH(int, contrasts);
    QFETCH(QSize, shape);
    DrawerFixture f(false, 640, 480);
    LayerState state;
    state.image = intImage(700, 520, [](int x, int y) { return (x * 5 + y * 3) % 1100; });
    state.width = 640;
    state.height = 480;
    show(f, state);
    const QImage before = f.frame();
    QVERIFY(!ImageDrawerPeer(f.drawer.get()).coloursPending());
    const int taken = ImageDrawerPeer(f.drawer.get()).colouringsTaken();
    if (newFrame) {
        state.image =
            intImage(shape.width(), shape.height(), [](int x, int y) { return (x * 5 + y * 3 + 97) % 1100; });
        QVERIFY(f.openMemory(state.image));
        QVERIFY(ImageDrawerPeer(f.drawer.get()).coloursPending());
        QVERIFY(ImageDrawerPeer(f.drawer.get()).imageLayerPending());
        // A frame of another shape gets a viewport of its own: the one the
        // fresh view is given.
        if (shape != QSize(700, 520)) f.setViewport(state.x, state.y, state.zoomPower);
    }
    for (int i = 0; i < contrasts; ++i) {
        state.foreground = 600 + 100 * i;
        state.background = 50 + 10 * i;
        f.setContrast(state.foreground, state.background);
        QVERIFY(ImageDrawerPeer(f.drawer.get()).coloursPending());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!ImageDrawerPeer(f.drawer.get()).coloursPending() &&
                                 !ImageDrawerPeer(f.drawer.get()).imageLayerPending(),
                             20000);
    const int expected = taken + (newFrame ? 1 : 0) + (contrasts > 0 ? 1 : 0);
    QVERIFY2(ImageDrawerPeer(f.drawer.get()).colouringsTaken() <= expected &&
                 ImageDrawerPeer(f.drawer.get()).colouringsTaken() >= taken + 1,
             qPrintable(QString::number(ImageDrawerPeer(f.drawer.get()).colouringsTaken() - taken)));
    const int arrived = ImageDrawerPeer(f.drawer.get()).colouringsTaken();
    const QImage after = f.frame();
    QCOMPARE(ImageDrawerPeer(f.drawer.get()).colouringsTaken(), arrived);
    QVERIFY(showsAsFreshView(after, before, false, state));
}

// Frames that go onto the card (a frame read in place is whole at once).
void TestGlImageDrawer::largeFramePartInViewReachesTheScreenFirst_data() {
    addDrawingPathRows("shader path, frame on the card", "processor path");
}

// Of a frame much larger than the view, of a shape the view has no textures
// for, the part in view goes first (its colours made on the processor path,
// its pixels loaded onto the card on the shader path): what the screen shows
// of it before the whole frame is on the card is what it shows once the
// whole frame is there; the view then shows what a fresh view shows. A next
// frame of the same shape goes onto the card whole.
void TestGlImageDrawer::largeFramePartInViewReachesTheScreenFirst() {
    QFETCH(bool, shaders);
    // Frames with masked columns: the part's mask goes onto the card too.
    auto frame = [](int step) {
        const int w = step == 2 ? 2300 : 2400, h = step == 2 ? 1900 : 1800;
        YImage image = intImage(w, h, [step](int x, int y) { return (x * 5 + y * 3 + step * 97) % 1100; });
        image.optionalData().set_pixel_mask(intImage(w, h, [](int x, int) { return x % 37 == 5 ? 1 : 0; }));
        return image;
    };
    DrawerFixture f(shaders, 640, 480, FrameSource::OnTheCard);
    LayerState state;
    state.width = 640;
    state.height = 480;
    f.setContrast(state.foreground, state.background, *state.table);
    const QImage before = f.frame();

    // What the screen shows after each swap of a new frame while only its
    // part is there, and after the first swap once the whole frame is.
    auto screen = [&f] { return ImageDrawerPeer(f.drawer.get()).onScreen(); };
    bool newFrame = false;
    QObject::connect(f.view, &OstrelService::newImageSignal, f.drawer.get(), [&] { newFrame = true; });
    QList<QImage> partShown;
    QImage whole;
    QObject::connect(f.drawer.get(), &ImageDrawer::frameSwapped, f.drawer.get(), [&] {
        if (!newFrame || !whole.isNull()) return;
        if (ImageDrawerPeer(f.drawer.get()).partOnScreen())
            partShown.append(screen());
        else if (!ImageDrawerPeer(f.drawer.get()).coloursPending() &&
                 !ImageDrawerPeer(f.drawer.get()).imageLayerPending())
            whole = screen();
    });
    // A new shape, the same shape again (its textures kept), another shape.
    for (int step = 0; step < 3; ++step) {
        newFrame = false;
        partShown.clear();
        whole = QImage();
        state.image = frame(step);
        QVERIFY(f.openMemory(state.image));
        QTRY_VERIFY_WITH_TIMEOUT(!whole.isNull(), 20000);
        // A frame of the shape on the card goes up whole. (A new shape's
        // part is most often on the screen first, but the whole frame may
        // overtake it when the view is slow to show it: allowed.)
        if (step == 1) QVERIFY(partShown.isEmpty());
        QVERIFY(differingPixels(whole, before) > 0);
        for (const QImage& early : std::as_const(partShown)) QCOMPARE(differingPixels(early, whole), 0);
        // The view's own viewport and contrast for a frame of a new shape, in
        // the state a fresh view is given.
        takeViewAndContrast(f, state);
        QVERIFY(showsAsFreshView(f.frame(), before, shaders, state));
    }
}

void TestGlImageDrawer::theNewestPartReachesTheScreenBeforeItsWholeFrame_data() {
    largeFramePartInViewReachesTheScreenFirst_data();
}

// What comes for an earlier request never starts the whole frame of a later
// one before that one's part was on the screen: on the processor path the
// colours of a large frame's part arrive after a contrast change asked for
// new ones (in the same turn as the frame); on the shader path the frame is
// taken anew (a highlight changed) while the whole frame is still to follow
// its first part. In both the newest part is shown first, as the whole
// frame shows it, and the view then shows what a fresh view shows.
void TestGlImageDrawer::theNewestPartReachesTheScreenBeforeItsWholeFrame() {
    QFETCH(bool, shaders);
    const int w = 2400, h = 1800;
    LayerState state;
    state.image = intImage(w, h, [](int x, int y) { return (x * 5 + y * 3) % 1100; });
    state.image.optionalData().set_pixel_mask(intImage(w, h, [](int x, int) { return x % 37 == 5 ? 4 : 0; }));
    state.width = 640;
    state.height = 480;
    DrawerFixture f(shaders, state.width, state.height, FrameSource::OnTheCard);
    f.view->toggleHighlightDefective(false);
    f.setContrast(state.foreground, state.background, *state.table);
    const QImage before = f.frame();
    auto screen = [&f] { return ImageDrawerPeer(f.drawer.get()).onScreen(); };
    // Shaders: the frame is taken anew at its first part's swap.
    bool newest = !shaders;
    QList<QImage> partShown;
    QImage whole;
    QObject::connect(f.drawer.get(), &ImageDrawer::frameSwapped, f.drawer.get(), [&] {
        const ImageDrawerPeer peer(f.drawer.get());
        if (!whole.isNull()) return;
        if (peer.partOnScreen() && !newest) {
            newest = true;
            f.view->toggleHighlightDefective(true);
        } else if (peer.partOnScreen()) {
            partShown.append(screen());
        } else if (newest && peer.stage() == FrameStage::Whole) {
            whole = screen();
        }
    });
    QVERIFY(f.openMemory(state.image));
    if (!shaders) {
        state.foreground = 900;
        state.background = 150;
        f.setContrast(state.foreground, state.background, *state.table);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!whole.isNull(), 20000);
    QVERIFY(!partShown.isEmpty());
    for (const QImage& early : std::as_const(partShown)) QCOMPARE(differingPixels(early, whole), 0);
    takeViewAndContrast(f, state);
    state.defective = shaders;
    QVERIFY(showsAsFreshView(f.frame(), before, shaders, state));
}

// The shader path reads a large frame of a new shape where the view model
// holds it: nothing of it is copied, it is whole at once (no part goes
// first) and shows as a fresh view shows it; once the next frame has been
// drawn, the card's hold on the frame before is let go (only the test holds
// its pixels then).
void TestGlImageDrawer::aFrameReadInPlaceIsWholeAtOnceAndLetGoOnceDrawn() {
    const int w = 2400, h = 1800;
    LayerState state;
    state.width = 640;
    state.height = 480;
    DrawerFixture f(true, state.width, state.height);
    f.setContrast(state.foreground, state.background, *state.table);
    const QImage before = f.frame();
    const ImageDrawerPeer peer(f.drawer.get());
    int swaps = 0, partSwaps = 0;
    QObject::connect(f.drawer.get(), &ImageDrawer::frameSwapped, f.drawer.get(), [&] {
        ++swaps;
        if (peer.partOnScreen()) ++partSwaps;
    });
    auto holders = [](const YImage& image) { return image.imageData().imageData().refCount(); };
    YImage shownBefore;
    std::int32_t held = 0;
    for (int step = 0; step < 3; ++step) {
        state.image = intImage(w, h, [step](int x, int y) { return (x * 5 + y * 3 + step * 97) % 1100; });
        QVERIFY(f.openCbf(state.image));
        QVERIFY(peer.frameInPlace());
        // The view model's own pixels, not a copy.
        QCOMPARE(peer.uploadedImage().cdata(), f.view->image().cdata());
        const int swapped = swaps;
        QTRY_VERIFY_WITH_TIMEOUT(swaps > swapped && peer.stage() == FrameStage::Whole, 20000);
        // The frame before is held no longer for the card (the view's other
        // work may hold it still).
        QTRY_COMPARE_WITH_TIMEOUT(peer.framesHeldForTheCard(), std::size_t(0), 5000);
        if (!shownBefore.empty()) QVERIFY(holders(shownBefore) < held);
        shownBefore = f.view->image();
        held = holders(shownBefore);
        takeViewAndContrast(f, state);
        QVERIFY(showsAsFreshView(f.frame(), before, true, state));
    }
    QCOMPARE(partSwaps, 0);
}

void TestGlImageDrawer::grabBeforeInitialisation() {
    QTemporaryDir dir;
    OstrelCore core;
    OstrelService* view = core.newService("1");
    ImageDrawerMain drawer(view, true);
    QVERIFY(drawer.grab().isNull());
    QCOMPARE(drawer.visibleRange(), QRectF(0, 0, 0, 0));
    QCOMPARE(drawer.imageBoundary(), QRect(0, 0, 0, 0));
}

void TestGlImageDrawer::newContextAfterReparenting() {
    // Moving the view into another window replaces its GL context: the old
    // objects go with the old context, and the image comes back in the new one.
    DrawerFixture f(true);
    QVERIFY(f.openCbf(testFrame()));
    f.setContrast(1000, 100);
    f.setViewport(0, 0, 0);
    QCOMPARE(f.frame().pixel(5, 5), greyEntry(128));
    QWidget window;
    window.resize(128, 128);
    f.drawer->setParent(&window);
    f.drawer->move(0, 0);
    f.drawer->show();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(f.frame().pixel(5, 5), greyEntry(128));
    QCOMPARE(f.frame().pixel(40, 10), greyEntry(255));
    f.drawer->setParent(nullptr);
}

void TestGlImageDrawer::uploadConversions() {
    // 64-bit and double pixels saturate at the 32-bit limits, never wrap.
    YImage big(3, 1, halvren::datatypes::INT, 8);
    auto* b = reinterpret_cast<long long*>(big.data());
    b[0] = 5000000000LL;
    b[1] = -5000000000LL;
    b[2] = -7;
    YImage out = convertForUpload(big);
    QCOMPARE(out.type(), halvren::datatypes::INT);
    QCOMPARE(int(out.typeBits()), 32);
    auto* o = reinterpret_cast<const std::int32_t*>(out.cdata());
    QCOMPARE(o[0], std::numeric_limits<std::int32_t>::max());
    QCOMPARE(o[1], std::numeric_limits<std::int32_t>::min());
    QCOMPARE(o[2], -7);

    YImage ubig(2, 1, halvren::datatypes::UINT, 8);
    auto* u = reinterpret_cast<unsigned long long*>(ubig.data());
    u[0] = 1ULL << 40;
    u[1] = 12;
    out = convertForUpload(ubig);
    QCOMPARE(out.type(), halvren::datatypes::UINT);
    auto* uo = reinterpret_cast<const std::uint32_t*>(out.cdata());
    QCOMPARE(uo[0], 4294967295u);
    QCOMPARE(uo[1], 12u);

    YImage dbl(3, 1, halvren::datatypes::FLOAT, 8);
    auto* d = reinterpret_cast<double*>(dbl.data());
    d[0] = 1e300;
    d[1] = -1e300;
    d[2] = 0.5;
    out = convertForUpload(dbl);
    QCOMPARE(out.type(), halvren::datatypes::FLOAT);
    auto* fo = reinterpret_cast<const float*>(out.cdata());
    QCOMPARE(fo[0], std::numeric_limits<float>::max());
    QCOMPARE(fo[1], std::numeric_limits<float>::lowest());
    QCOMPARE(fo[2], 0.5f);

    // UINT 16 goes up as 32-bit unsigned; a CHAR image as 32-bit signed.
    YImage u16(1, 1, halvren::datatypes::UINT, 2);
    QCOMPARE(convertForUpload(u16).type(), halvren::datatypes::UINT);
    YImage c8(1, 1, halvren::datatypes::CHAR, 1);
    QCOMPARE(convertForUpload(c8).type(), halvren::datatypes::INT);

    // Masks: integers keep their low 32 bits; floats exact when whole in
    // [0, 2^32), else 1 when masking, 0 for 0 and NaN.
    YImage m64(2, 1, halvren::datatypes::INT, 8);
    auto* mm = reinterpret_cast<long long*>(m64.data());
    mm[0] = (1LL << 33) | 4;
    mm[1] = -1;
    YImage mo = convertMask(m64);
    auto* mw = reinterpret_cast<const std::uint32_t*>(mo.cdata());
    QCOMPARE(mw[0], 4u);
    QCOMPARE(mw[1], 4294967295u);
    YImage mf(6, 1, halvren::datatypes::FLOAT, 4);
    auto* fm = reinterpret_cast<float*>(mf.data());
    fm[0] = 4.0f;
    fm[1] = 2.5f;
    fm[2] = -3.0f;
    fm[3] = std::numeric_limits<float>::quiet_NaN();
    fm[4] = 0.0f;
    fm[5] = 1e20f;
    mo = convertMask(mf);
    mw = reinterpret_cast<const std::uint32_t*>(mo.cdata());
    const std::uint32_t want[6] = {4, 1, 1, 0, 0, 1};
    for (int i = 0; i < 6; ++i) QCOMPARE(mw[i], want[i]);
}

void TestGlImageDrawer::pressedKeyTable() {
    QVERIFY(!MainWindowEventControl::keyPressed(Qt::Key_F));
    setKeyPressed(Qt::Key_F, true);
    QVERIFY(MainWindowEventControl::keyPressed(Qt::Key_F));
    setKeyPressed(Qt::Key_F, false);
    QVERIFY(!MainWindowEventControl::keyPressed(Qt::Key_F));
}

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestGlImageDrawer test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_gl_image_drawer.moc"
