// The line plotter as the user sees it: ticks, the curve, the read-out, the
// interval arrows and the degenerate series, on grabs of a dark host widget.
#include <QCheckBox>
#include <QImage>
#include <QTest>

#include <cmath>
#include <limits>

#include "SideBarGroundFixture.h"
#include "plots/Plotter.h"
#include "style/GlobalStyle.h"

using ostrel::Plotter;

namespace {

// The plotter on the side-bar colour, as the region panel shows it.
struct Host {
    QWidget window;
    Plotter* plot;
    Host(int width, int height, int margin = 20) {
        plot = new Plotter(width, height, margin);
        ostrel::test::showOnSideBarGround(window, plot, width, height);
        QCoreApplication::processEvents();
    }
    QImage grab() { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

bool isWhite(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; }
bool isBackground(QRgb c) { return qRed(c) == 60 && qGreen(c) == 60 && qBlue(c) == 60; }

// Any pixel of column x within rows y0..y1 that passes test.
template <class Test>
bool anyInColumn(const QImage& image, int x, int y0, int y1, Test test) {
    for (int y = y0; y <= y1; ++y)
        if (test(image.pixel(x, y))) return true;
    return false;
}

int countInRect(const QImage& image, const QRect& r, bool (*test)(QRgb)) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += test(image.pixel(x, y)) ? 1 : 0;
    return n;
}

Plotter::Series ramp(int n, double step) {
    Plotter::Series s;
    for (int i = 0; i < n; ++i) s.push_back({double(i), i * step, 0});
    return s;
}

}  // namespace

class TestPlotter : public QObject {
    Q_OBJECT

private slots:
    void axisTicks_data() {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QList<double>>("ticks");
        QTest::newRow("0..10") << 0.0 << 10.0 << QList<double>{0, 2, 4, 6, 8, 10};
        QTest::newRow("-3..7") << -3.0 << 7.0 << QList<double>{-2, 0, 2, 4, 6};
        QTest::newRow("0..1000") << 0.0 << 1000.0 << QList<double>{0, 200, 400, 600, 800, 1000};
        QTest::newRow("0..6") << 0.0 << 6.0 << QList<double>{0, 1, 2, 3, 4, 5, 6};
        QTest::newRow("reversed") << 10.0 << 0.0 << QList<double>{0, 2, 4, 6, 8, 10};
        QTest::newRow("no extent") << 5.0 << 5.0 << QList<double>{5};
        QTest::newRow("infinite") << 0.0 << std::numeric_limits<double>::infinity() << QList<double>{};
    }
    void axisTicks() {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QList<double>, ticks);
        std::vector<double> out;
        ostrel::plotAxisTicks(from, to, 4, out);
        QCOMPARE(QList<double>(out.begin(), out.end()), ticks);
    }

    // A range too narrow for its magnitude to step through ends, bounded.
    void axisTicksNarrowRangeEnds() {
        std::vector<double> out;
        ostrel::plotAxisTicks(1e17, 1e17 + 64, 4, out);
        QVERIFY(out.size() <= 10000);
    }

    // 200 pixels high, margin 20: plot area from y 20, 140 high; spacings 10.
    void linearAndLogYTicks() {
        Host host(330, 200);
        host.plot->setPlot(ramp(11, 1000), 10, 10, "X", "Y");
        const std::map<int, double> linear{{30, 10000}, {54, 8000},  {78, 6000},
                                           {102, 4000}, {126, 2000}, {150, 0}};
        QCOMPARE(host.plot->yTicks(), linear);
        QImage image = host.grab();
        for (const auto& [pixel, value] : linear)
            QVERIFY2(isWhite(image.pixel(55 + 3, pixel)), qPrintable(QString::number(value)));
        QVERIFY(isBackground(image.pixel(55 + 3, 40)));

        host.plot->findChild<QCheckBox*>()->setChecked(true);
        QVERIFY(host.plot->logarithmic());
        const std::map<int, double> log{{48, 4000}, {71, 1300}, {94, 400}, {121, 100}, {150, 0}};
        QCOMPARE(host.plot->yTicks(), log);
        image = host.grab();
        QVERIFY(isWhite(image.pixel(58, 71)));
        QVERIFY(isBackground(image.pixel(58, 54)));
        // x: 0..10 over 255 pixels from 55.
        const std::map<int, double> xTicks{{55, 0}, {106, 2}, {157, 4}, {208, 6}, {259, 8}, {310, 10}};
        QCOMPARE(host.plot->xTicks(), xTicks);
    }

    // The curve from (55, 150) to (310, 30) in white, on the dark host.
    void curveDrawnInWhite() {
        Host host(330, 200);
        host.plot->setPlot({{0, 0, 0}, {10, 10000, 0}}, 10, 10, "X", "Y");
        const QImage image = host.grab();
        QVERIFY(isWhite(image.pixel(55, 20)));    // frame corner
        QVERIFY(isWhite(image.pixel(310, 100)));  // right frame edge
        for (int x : {80, 130, 183, 250}) {
            const double y = 150 - (x - 55) * 120.0 / 255;
            QVERIFY2(anyInColumn(image, x, int(y) - 1, int(y) + 1, isWhite), qPrintable(QString::number(x)));
            QVERIFY(isBackground(image.pixel(x, int(y) + 15)));
        }
    }

    void emptySeriesShowsFrameOnly() {
        Host host(330, 200);
        host.plot->setPlot({}, 10, 10, "X title", "Y title");
        const QImage image = host.grab();
        QVERIFY(isWhite(image.pixel(55, 100)));
        QVERIFY(host.plot->findChild<QCheckBox*>()->isVisible());
        // Nothing inside the plot area, nothing under it (no ticks, no title).
        QCOMPARE(countInRect(image, QRect(57, 22, 250, 115), isWhite), 0);
        QCOMPARE(countInRect(image, QRect(0, 162, 330, 38), isWhite), 0);
        QVERIFY(host.plot->cursorText().isEmpty());
    }

    // A single point (a one-pixel-wide box) and all-masked series: no division
    // by zero, one x tick on the middle column, the point on the middle line.
    void degenerateSeries_data() {
        QTest::addColumn<QList<double>>("flat");  // x, y, flag triples
        QTest::addColumn<int>("yTickCount");
        QTest::newRow("one point") << QList<double>{5, 3, 0} << 1;
        QTest::newRow("same x") << QList<double>{5, 3, 0, 5, 7, 0} << 5;
        QTest::newRow("all masked") << QList<double>{0, 3, 1, 1, 4, 1} << 0;
        QTest::newRow("not finite")
            << QList<double>{0, std::nan(""), 0, 1, std::numeric_limits<double>::infinity(), 0} << 0;
        QTest::newRow("range overflows") << QList<double>{0, -1e308, 0, 1, 1e308, 0, 2, 0, 0} << 1;
        QTest::newRow("x not finite")
            << QList<double>{0, 1, 0, std::numeric_limits<double>::infinity(), 2, 0} << 6;
    }
    void degenerateSeries() {
        QFETCH(QList<double>, flat);
        QFETCH(int, yTickCount);
        Plotter::Series s;
        for (int i = 0; i + 2 < flat.size(); i += 3) s.push_back({flat[i], flat[i + 1], flat[i + 2]});
        Host host(330, 200);
        host.plot->setPlot(s, 10, 10, "X", "Y");
        QCOMPARE(int(host.plot->yTicks().size()), yTickCount);
        for (const auto& [pixel, value] : host.plot->xTicks()) QVERIFY(pixel >= 55 && pixel <= 310);
        const QImage image = host.grab();
        QCOMPARE(image.width(), 330);
        host.plot->findChild<QCheckBox*>()->setChecked(true);
        host.grab();
        QTest::mouseMove(host.plot, QPoint(182, 90));
        host.grab();
    }

    void onePointOnTheMiddle() {
        Host host(330, 200);
        host.plot->setPlot({{5, 3, 0}}, 10, 10, "X", "Y");
        QCOMPARE(host.plot->xTicks(), (std::map<int, double>{{182, 5}}));
        QCOMPARE(host.plot->yTicks(), (std::map<int, double>{{90, 3}}));
        QTest::mouseMove(host.plot, QPoint(182, 60));
        QCOMPARE(host.plot->cursorText(), QStringLiteral("(5, 3)"));
    }

    // All values equal: a horizontal line through the middle, one tick there.
    void constantSeriesOnMiddleLine() {
        for (bool log : {false, true}) {
            Host host(330, 200);
            host.plot->findChild<QCheckBox*>()->setChecked(log);
            host.plot->setPlot({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 10, 10, "X", "Y");
            QCOMPARE(host.plot->yTicks(), (std::map<int, double>{{90, 0}}));
            const QImage image = host.grab();
            QVERIFY(isWhite(image.pixel(150, 90)));
            QVERIFY(isBackground(image.pixel(150, 80)));
        }
    }

    // Masked points drop to the bottom edge and do not widen the range.
    void maskedPointsOnBottomEdge() {
        Host host(330, 200);
        host.plot->setPlot({{0, 10, 0}, {1, 20, 0}, {2, 1000, 1}, {3, 30, 0}}, 10, 10, "X", "Y");
        QCOMPARE(host.plot->yTicks().begin()->second, 30.0);  // top
        QCOMPARE(host.plot->yTicks().rbegin()->second, 10.0);
        const QImage image = host.grab();
        // x = 2 is pixel 225; the curve touches the bottom edge (y 160) there.
        QVERIFY(anyInColumn(image, 225, 158, 160, isWhite));
    }

    // Points (2, 5) and (3, 10) 50 pixels apart: halfway reads (2.5, 7.5).
    void readOutBetweenPoints() {
        Host host(275, 200);  // plot width 200 over x 0..4
        host.plot->setPlot({{0, 0, 0}, {1, 1, 0}, {2, 5, 0}, {3, 10, 0}, {4, 2, 0}}, 10, 10, "X", "Y");
        QTest::mouseMove(host.plot, QPoint(180, 100));
        QVERIFY(host.plot->cursorValid());
        QCOMPARE(host.plot->cursorText(), QStringLiteral("(2.5, 7.5)"));
        QImage image = host.grab();
        const QRgb blue = qRgb(150, 200, 255);
        bool crossFound = false;
        for (int y = 20; y < 160; ++y)
            crossFound = crossFound || (image.pixel(177, y) == blue && image.pixel(183, y) == blue);
        QVERIFY(crossFound);

        QTest::mouseMove(host.plot, QPoint(205, 100));  // on the point (3, 10)
        QCOMPARE(host.plot->cursorText(), QStringLiteral("(3, 10)"));

        QTest::mouseMove(host.plot, QPoint(30, 100));  // left of the first point
        QVERIFY(!host.plot->cursorValid());
        image = host.grab();
        int blueCount = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) blueCount += image.pixel(x, y) == blue ? 1 : 0;
        QCOMPARE(blueCount, 0);
    }

    // Arrows alternate label rows: lower (row 1) first, then upper, then lower.
    void arrowsAlternateRows() {
        Host host(330, 200);
        host.plot->clearPlot();
        host.plot->addLeftRightArrow(1, 3, "a");
        host.plot->addLeftRightArrow(5, 7, "b");
        host.plot->addLeftRightArrow(8, 9, "c");
        host.plot->setPlot(ramp(11, 1), 10, 10, "X", "Y");
        const int h = QFontMetrics(QFont(GLOBALSTYLE::fontFamily, 8)).height();
        const int lower = 20 + 3 * h + 9 + 2, upper = 20 + 2 * h + 6 + 2;
        const QImage image = host.grab();
        auto bright = [](QRgb c) { return qRed(c) > 120; };
        // Line of arrow 1 over x = 2 (pixel 106), of arrow 2 over x = 6 (208).
        QVERIFY(anyInColumn(image, 106, lower - 1, lower, bright));
        QVERIFY(!anyInColumn(image, 106, upper - 1, upper, bright));
        QVERIFY(anyInColumn(image, 208, upper - 1, upper, bright));
        QVERIFY(!anyInColumn(image, 208, lower - 1, lower, bright));
        QVERIFY(anyInColumn(image, 272, lower - 1, lower, bright));
        // clearPlot removes them with the series.
        host.plot->clearPlot();
        host.plot->setPlot(ramp(11, 1), 10, 10, "X", "Y");
        QVERIFY(!anyInColumn(host.grab(), 106, lower - 1, lower, bright));
    }

    // The box keeps its state through clearPlot and setPlot; toggling
    // re-prepares the current series at once.
    void logBoxKeepsState() {
        Host host(330, 200);
        auto* box = host.plot->findChild<QCheckBox*>();
        QVERIFY(!box->isChecked());
        box->setChecked(true);
        host.plot->clearPlot();
        host.plot->setPlot(ramp(11, 1000), 10, 10, "X", "Y");
        QVERIFY(box->isChecked());
        QCOMPARE(host.plot->yTicks().size(), size_t(5));
        box->setChecked(false);
        QCOMPARE(host.plot->yTicks().size(), size_t(6));
    }
};

QTEST_MAIN(TestPlotter)
#include "test_plotter.moc"
