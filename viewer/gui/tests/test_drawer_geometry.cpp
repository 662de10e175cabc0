// The image views' coordinates and the main view's hit test of its region,
// without a card or a window: widget pixels and image coordinates through a
// viewport, the image's rectangle on the widget, the part in view that a
// large frame shows first, and the zone of a line, box, circle or centred
// circle under the cursor.

#include <QTest>

#include <cmath>

#include "RoiTestImages.h"
#include "drawers/RegionHitTest.h"
#include "drawers/ViewGeometry.h"

using namespace ostrel;

// The test data columns below hold a StatisticsData in a QVariant, which needs the type known to
// Qt's metatype system. The macro must stand outside every namespace and before the first
// addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(ostrel::StatisticsData)

namespace {

// A view of width x height at one to one from (x, y) unless told otherwise.
ViewGeometry view(double x, double y, int zoomPower, int width = 128, int height = 96, double scale = 1) {
    // The default widget of 128 x 96 sets many expected numbers below: at zoom power 1 it covers
    // 64 x 48 image pixels, at power -2 it covers 512 x 384.
    return ViewGeometry{ViewportData(x, y, zoomPower, 0, 0), scale, width, height};
}

}  // namespace

// Qt Test runs each private slot as a test and first calls the slot of the same name ending in
// _data, if there is one, to fill its table. Renaming one of a pair without the other leaves the
// test without its rows, and each QFETCH must use the name and type of its column.
class TestDrawerGeometry : public QObject {
    Q_OBJECT

private slots:
    void widgetPixelsAndImageCoordinates();
    void visibleRange_data();
    void visibleRange();
    void imageBoundary_data();
    void imageBoundary();
    void partInViewOfALargeFrame_data();
    void partInViewOfALargeFrame();
    void visiblePixels();
    void circleMeetsLine();
    void regionZoneUnderTheCursor_data();
    void regionZoneUnderTheCursor();
    void circleDiameterNextToTheCursor();
};

void TestDrawerGeometry::widgetPixelsAndImageCoordinates() {
    // Zoom power 1 (two widget pixels an image pixel) from image (10, -4).
    const ViewGeometry v = view(10, -4, 1);
    // Image x is 10 + 20 / 2 = 20 and image y is -4 + 8 / 2 = 0. The way back is (20 - 10) * 2 =
    // 20 and (0 + 4) * 2 = 8.
    QCOMPARE(v.imgX(20), 20.0);
    QCOMPARE(v.imgY(8), 0.0);
    QCOMPARE(v.screenX(20), 20);
    QCOMPARE(v.screenY(0), 8);
    // Truncated toward zero, within int.
    QCOMPARE(v.screenX(9.8), 0);
    // (9.2 - 10) * 2 is -1.6, which becomes -1; rounding down would give -2 here, and -1 instead
    // of 0 for 9.8.
    QCOMPARE(v.screenX(9.2), -1);
    // A plain cast of such a double to int is undefined in C++, so the conversion must end at the
    // largest int here and give 0 for NaN.
    QCOMPARE(v.screenX(1e300), 2147483647);
    QCOMPARE(v.screenX(std::nan("")), 0);
    QCOMPARE(v.windowToImage(), QRectF(10, -4, 64, 48));
    // A thumbnail's scale: base-image units through the scale.
    const ViewGeometry t = view(0, 0, 0, 100, 50, 0.25);
    QCOMPARE(t.imgX(10), 40.0);
    QCOMPARE(t.screenX(40), 10);
    // Odd pixels fall on half image pixels (3 gives 11.5), which a double holds exactly, so
    // truncation on the way back loses nothing.
    for (int sx : {0, 3, 17, 127}) QCOMPARE(v.screenX(v.imgX(sx)), sx);
}

void TestDrawerGeometry::visibleRange_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<int>("zoomPower");
    QTest::addColumn<QRectF>("range");
    QTest::newRow("inside") << 10.0 << 20.0 << 0 << QRectF(10, 20, 128, 96);
    // The widget spans image columns -10 to 54 and rows -4 to 44; what lies before 0 is cut off,
    // leaving 54 x 44.
    QTest::newRow("above and left of the image") << -10.0 << -4.0 << 1 << QRectF(0, 0, 54, 44);
    QTest::newRow("over the far edges") << 200.0 << 230.0 << 0 << QRectF(200, 230, 56, 26);
    QTest::newRow("zoomed out past the image") << -20.0 << -20.0 << -2 << QRectF(0, 0, 256, 256);
    // No column is in view though rows are, and the answer is still the all-zero rectangle, not
    // one with a height left over.
    QTest::newRow("beyond the image") << 300.0 << 0.0 << 0 << QRectF(0, 0, 0, 0);
    QTest::newRow("before the image") << -200.0 << 0.0 << 0 << QRectF(0, 0, 0, 0);
}

void TestDrawerGeometry::visibleRange() {
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(int, zoomPower);
    QFETCH(QRectF, range);
    QCOMPARE(view(x, y, zoomPower).visibleRange(256, 256), range);
}

void TestDrawerGeometry::imageBoundary_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<int>("zoomPower");
    QTest::addColumn<QRect>("boundary");
    // (Coordinates of the first and last widget pixel.)
    QTest::newRow("panned right and down") << -10.0 << -4.0 << 1 << QRect(QPoint(20, 8), QPoint(127, 127));
    QTest::newRow("from the origin, larger than the widget")
        << 0.0 << 0.0 << 0 << QRect(QPoint(0, 0), QPoint(127, 127));
    // From (200, 250) only 256 - 200 = 56 columns and 256 - 250 = 6 rows remain, so the last
    // pixels are 55 and 5.
    QTest::newRow("its far part") << 200.0 << 250.0 << 0 << QRect(QPoint(0, 0), QPoint(55, 5));
    // The image starts at 8 / 4 = 2 and 16 / 4 = 4 and is 256 / 4 = 64 pixels wide and high,
    // ending at 65 and 67.
    QTest::newRow("small at a quarter") << -8.0 << -16.0 << -2 << QRect(QPoint(2, 4), QPoint(65, 67));
    // A last column of -1 before a first of 0 makes a QRect of width 0, which is how an image out
    // of view is told; the rows are still filled in.
    QTest::newRow("beyond it") << 300.0 << 0.0 << 0 << QRect(QPoint(0, 0), QPoint(-1, 127));
}

void TestDrawerGeometry::imageBoundary() {
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(int, zoomPower);
    QFETCH(QRect, boundary);
    // The qualification is needed: inside the class the plain name finds the test slot, which
    // hides the function under test.
    QCOMPARE(ostrel::imageBoundary(ViewportData(x, y, zoomPower, 0, 0), 256, 256, 128, 128), boundary);
}

void TestDrawerGeometry::partInViewOfALargeFrame_data() {
    QTest::addColumn<QRectF>("visible");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("part");
    const QSize large(2400, 1800);
    QTest::newRow("a margin of two pixels") << QRectF(10, 0, 64, 44) << large << QRect(8, 0, 68, 46);
    // The right edge 740.5 rounds up to 741 and gains the margin, 743; the left one goes to 100
    // and then 98, so the width is 645. Likewise the height is 533 - 48 = 485.
    QTest::newRow("fractions rounded outward")
        << QRectF(100.5, 50.25, 640, 480) << large << QRect(98, 48, 645, 485);
    QTest::newRow("kept within the frame")
        << QRectF(2000, 1500, 400, 300) << large << QRect(1998, 1498, 402, 302);
    // 1200 x 1800 is exactly half of 2400 x 1800, and the limit itself already counts as too much
    // for a part. An empty rectangle stands for no part.
    QTest::newRow("half the frame: none") << QRectF(0, 0, 1200, 1800) << large << QRect();
    QTest::newRow("just below half") << QRectF(0, 0, 1196, 1796) << large << QRect(0, 0, 1198, 1798);
    QTest::newRow("nothing in view") << QRectF(0, 0, 0, 0) << large << QRect();
    QTest::newRow("a small frame whole in view") << QRectF(0, 0, 256, 256) << QSize(256, 256) << QRect();
}

void TestDrawerGeometry::partInViewOfALargeFrame() {
    QFETCH(QRectF, visible);
    QFETCH(QSize, frame);
    QFETCH(QRect, part);
    QCOMPARE(partInView(visible, frame.width(), frame.height()), part);
}

void TestDrawerGeometry::visiblePixels() {
    // The expected size is the range's own size rounded up (20.2 to 21, 10 to 10) from an origin
    // rounded down. It is not the span to the rounded far edge, which for 10.25 would be 11 rows.
    QCOMPARE(ostrel::visiblePixels(QRectF(10.5, 0.25, 20.2, 10), 256, 256), QRect(10, 0, 21, 10));
    QCOMPARE(ostrel::visiblePixels(QRectF(250.5, 0, 20, 10), 256, 256), QRect(250, 0, 6, 10));
    QCOMPARE(ostrel::visiblePixels(QRectF(0, 0, 0, 0), 256, 256), QRect(0, 0, 0, 0));
}

void TestDrawerGeometry::circleMeetsLine() {
    QPoint p[2];
    // At height 3 a circle of radius 5 is met at x = -4 and 4, the point nearer the line's first
    // end coming first.
    QCOMPARE(intersectCircleWithLine(0, 0, 5, -10, 3, 10, 3, p), 2);
    QCOMPARE(p[0], QPoint(-4, 3));
    QCOMPARE(p[1], QPoint(4, 3));
    // The line is a segment: starting at x = 0 it misses -4, and the one point left moves to the
    // first slot.
    QCOMPARE(intersectCircleWithLine(0, 0, 5, 0, 3, 10, 3, p), 1);
    QCOMPARE(p[0], QPoint(4, 3));
    QCOMPARE(intersectCircleWithLine(0, 0, 5, -10, 6, 10, 6, p), 0);
    // A segment of no length gives no points, so its zero length must not be divided by.
    QCOMPARE(intersectCircleWithLine(0, 0, 5, 1, 1, 1, 1, p), 0);
}

// A miss on a chosen shape expects ZoneInside, although the caller passes ZoneEndY as the zone so
// far. The cursors probe the tolerance: two widget pixels from an edge is a hit, four is not.
void TestDrawerGeometry::regionZoneUnderTheCursor_data() {
    QTest::addColumn<StatisticsData>("region");
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<int>("zoomPower");
    QTest::addColumn<bool>("onRegion");
    QTest::addColumn<int>("zone");
    const StatisticsData b = test::boxShape(10, 10, 20, 30);
    QTest::newRow("box, inside") << b << QPoint(15, 20) << 0 << true << int(ZoneInside);
    QTest::newRow("box, right edge") << b << QPoint(21, 20) << 0 << true << int(ZoneEndX);
    QTest::newRow("box, left edge") << b << QPoint(8, 20) << 0 << true << int(ZoneBeginX);
    QTest::newRow("box, top edge") << b << QPoint(15, 11) << 0 << true << int(ZoneBeginY);
    QTest::newRow("box, bottom edge") << b << QPoint(15, 29) << 0 << true << int(ZoneEndY);
    QTest::newRow("box, top left corner") << b << QPoint(11, 9) << 0 << true << int(ZoneBeginXBeginY);
    QTest::newRow("box, bottom left corner") << b << QPoint(9, 31) << 0 << true << int(ZoneBeginXEndY);
    QTest::newRow("box, top right corner") << b << QPoint(20, 12) << 0 << true << int(ZoneEndXBeginY);
    QTest::newRow("box, bottom right corner") << b << QPoint(22, 30) << 0 << true << int(ZoneEndXEndY);
    QTest::newRow("box, beyond its edge") << b << QPoint(24, 20) << 0 << false << int(ZoneInside);
    // At zoom power 1 the box's right edge lies at widget column 40.
    QTest::newRow("box, right edge at twice") << b << QPoint(41, 40) << 1 << true << int(ZoneEndX);
    const StatisticsData l = test::lineShape(10, 10, 50, 10);
    QTest::newRow("line, its first point") << l << QPoint(12, 11) << 0 << true << int(ZoneLineBegin);
    QTest::newRow("line, its last point") << l << QPoint(48, 10) << 0 << true << int(ZoneLineEnd);
    QTest::newRow("line, along it") << l << QPoint(30, 11) << 0 << true << int(ZoneInside);
    QTest::newRow("line, off it") << l << QPoint(30, 14) << 0 << false << int(ZoneInside);
    // A line without length is not hit even with the cursor exactly on its point.
    QTest::newRow("line of one point")
        << test::lineShape(10, 10, 10, 10) << QPoint(10, 10) << 0 << false << int(ZoneInside);
    const StatisticsData c = test::circleShape(100, 100, 20);
    QTest::newRow("circle, its rim") << c << QPoint(100, 121) << 0 << true << int(ZoneCircleRim);
    QTest::newRow("circle, inside") << c << QPoint(100, 110) << 0 << true << int(ZoneInside);
    QTest::newRow("circle, outside") << c << QPoint(100, 124) << 0 << false << int(ZoneInside);
    const StatisticsData r = test::ringShape(100, 100, 10, 30);
    QTest::newRow("centred circle, its centre") << r << QPoint(100, 101) << 0 << true << int(ZoneCentre);
    QTest::newRow("centred circle, beyond it") << r << QPoint(100, 135) << 0 << false << int(ZoneInside);
    // Four pixels from the centre is too far for the centre zone and six short of the inner rim,
    // so the hole is not part of the region.
    QTest::newRow("centred circle, in its hole") << r << QPoint(100, 104) << 0 << false << int(ZoneInside);
    QTest::newRow("centred circle, just out of its outer rim")
        << r << QPoint(100, 132) << 0 << true << int(ZoneOuterRim);
    QTest::newRow("centred circle, just in its outer rim")
        << r << QPoint(100, 128) << 0 << true << int(ZoneOuterRim);
    QTest::newRow("centred circle, in its inner rim")
        << r << QPoint(100, 108) << 0 << true << int(ZoneInnerRim);
    QTest::newRow("centred circle, out of its inner rim")
        << r << QPoint(100, 112) << 0 << true << int(ZoneInnerRim);
    QTest::newRow("centred circle, between the rims")
        << r << QPoint(100, 120) << 0 << true << int(ZoneInside);
    // With rims only 10 pixels apart, 115 lies five from both and must stay inside, neither rim's
    // zone reaching that far.
    const StatisticsData n = test::ringShape(100, 100, 10, 20);
    QTest::newRow("narrow ring, its inner rim") << n << QPoint(100, 108) << 0 << true << int(ZoneInnerRim);
    QTest::newRow("narrow ring, between the rims") << n << QPoint(100, 115) << 0 << true << int(ZoneInside);
}

void TestDrawerGeometry::regionZoneUnderTheCursor() {
    QFETCH(StatisticsData, region);
    QFETCH(QPoint, cursor);
    QFETCH(int, zoomPower);
    QFETCH(bool, onRegion);
    QFETCH(int, zone);
    // ZoneEndY is passed as the previous zone so that a kept zone can be told from the ZoneInside
    // of a miss.
    const RegionHit hit =
        hitRegion(region, cursor.x(), cursor.y(), view(0, 0, zoomPower, 256, 256), ZoneEndY);
    QCOMPARE(hit.onRegion, onRegion);
    QCOMPARE(int(hit.zone), zone);
    // No region shape chosen: nothing under the cursor, the zone kept.
    const RegionHit none =
        hitRegion(StatisticsData(), cursor.x(), cursor.y(), view(0, 0, zoomPower), ZoneEndY);
    QVERIFY(!none.onRegion);
    QCOMPARE(int(none.zone), int(ZoneEndY));
}

void TestDrawerGeometry::circleDiameterNextToTheCursor() {
    const ViewGeometry v = view(0, 0, 0, 256, 256);
    const StatisticsData c = test::circleShape(100, 100, 20);
    QVERIFY(nextToCircleDiameter(c, 115, 101, v));
    QVERIFY(!nextToCircleDiameter(c, 115, 103, v));
    QVERIFY(nextToCircleDiameter(c, 76, 100, v));    // 4 pixels beyond the rim
    QVERIFY(!nextToCircleDiameter(c, 126, 100, v));  // 6 beyond it
    // Turned by a quarter: the diameter runs down the column.
    QVERIFY(nextToCircleDiameter(test::circleShape(100, 100, 20, M_PI / 2), 101, 115, v));
    // This cursor would be one pixel from an unturned diameter but is 15 from the turned one, so
    // ignoring the angle would fail here.
    QVERIFY(!nextToCircleDiameter(test::circleShape(100, 100, 20, M_PI / 2), 115, 101, v));
    // The centre of a box is refused because the shape is not a circle.
    QVERIFY(!nextToCircleDiameter(test::boxShape(90, 90, 110, 110), 100, 100, v));
}

// This main creates no application object, so a test that makes a widget cannot be added here
// without changing the macro.
QTEST_APPLESS_MAIN(TestDrawerGeometry)

#include "test_drawer_geometry.moc"
