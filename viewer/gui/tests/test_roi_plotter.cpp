// The region panel over the view model: the page of the shape, the result
// tables' texts from the model's region result, and the plots with their
// spot arrows.
#include <QImage>
#include <QTest>

#include <map>

#include "ServiceFixture.h"
#include "plots/Plotter.h"
#include "plots/ResultField.h"
#include "plots/RoiPlotter.h"

using halvren::imglib::YImage;
using ostrel::Plotter;
using ostrel::ResultField;
using ostrel::RoiPlotter;
using ostrel::StatisticsData;

namespace {

// 64 x 12 UINT 32 frame of zeros with a few bright pixels.
YImage frameWith(const std::map<std::pair<int, int>, std::uint32_t>& bright) {
    YImage image(64, 12, 0u);
    auto* p = reinterpret_cast<std::uint32_t*>(image.data());
    for (const auto& [xy, v] : bright) p[xy.second * 64 + xy.first] = v;
    return image;
}

YImage gradient() {
    YImage image(64, 12, 0u);
    auto* p = reinterpret_cast<std::uint32_t*>(image.data());
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 64; ++x) p[y * 64 + x] = std::uint32_t(x + 100 * y);
    return image;
}

StatisticsData shape(StatisticsData::Selection selection, bool drawn) {
    StatisticsData r;
    r.defined = true;
    r.selection = selection;
    r.regionDrawn = drawn;
    return r;
}

QString html(ResultField* field) {
    field->grab();
    return field->text();
}

// Tables in page order: line, box, circle, centred circle; plots: line, box
// x, box y, circle, centred circle.
struct Panel {
    RoiPlotter plotter;
    QList<ResultField*> tables;
    QList<Plotter*> plots;
    explicit Panel(ostrel::OstrelService* service) : plotter(service) {
        tables = plotter.findChildren<ResultField*>();
        plots = plotter.findChildren<Plotter*>();
        // The side bar's dark colour behind the white drawing.
        QPalette dark = plotter.palette();
        dark.setColor(QPalette::Window, QColor(60, 60, 60));
        plotter.setPalette(dark);
        plotter.resize(330, 700);
        plotter.show();
    }
};

// White curve pixels inside the plot area (margin 20), off the tick marks.
bool plotShowsData(Plotter* plot) {
    const QImage image = plot->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int white = 0;
    for (int y = 21; y < image.height() - 46; ++y)
        for (int x = 62; x < image.width() - 21; ++x)
            white += image.pixel(x, y) == qRgb(255, 255, 255) ? 1 : 0;
    return white > 10;
}

}  // namespace

class TestRoiPlotter : public QObject {
    Q_OBJECT

private slots:
    void pagesFollowTheShape() {
        ServiceFixture f;
        Panel panel(f.service);
        QCOMPARE(panel.tables.size(), 4);
        QCOMPARE(panel.plots.size(), 5);
        QCOMPARE(panel.plotter.currentPage(), 0);
        QVERIFY(f.load(gradient()));
        for (auto s : {StatisticsData::Line, StatisticsData::Circle, StatisticsData::None,
                       StatisticsData::Box, StatisticsData::CentredCircle}) {
            f.service->setStatisticsData(shape(s, false));
            QCOMPARE(panel.plotter.currentPage(), int(s));
        }
    }

    // A box not yet placed: the names without numbers, two empty plots.
    void undefinedBoxShowsNamesOnly() {
        ServiceFixture f;
        Panel panel(f.service);
        QVERIFY(f.load(gradient()));
        StatisticsData r = shape(StatisticsData::Box, false);
        r.beginX = 2, r.beginY = 2, r.endX = 20, r.endY = 10;
        f.service->setStatisticsData(r);
        QCOMPARE(panel.plotter.currentPage(), 2);
        QCOMPARE(html(panel.tables[1]),
                 QStringLiteral("<table width=300><tr><td>Integral:  </td><td>Area:  </td></tr>"
                                "<tr><td>Mean:  </td><td>Min:  </td></tr>"
                                "<tr><td>Sigma:  </td><td>Max:  </td></tr></table>"));
        QVERIFY(!plotShowsData(panel.plots[1]));
        QVERIFY(!plotShowsData(panel.plots[2]));
    }

    // A placed box: the model's numbers in the table, both projections
    // plotted; a later shape clears them.
    void definedBoxShowsResultAndProjections() {
        ServiceFixture f;
        Panel panel(f.service);
        QVERIFY(f.load(gradient()));
        StatisticsData r = shape(StatisticsData::Box, true);
        r.beginX = 2, r.beginY = 2, r.endX = 20, r.endY = 10;
        f.service->setStatisticsData(r);
        f.settle();
        const ostrel::RoiStatistics result = f.service->roiStatistics();
        QVERIFY(result.area > 0);
        const QString text = html(panel.tables[1]);
        QVERIFY2(text.contains(QStringLiteral("Integral:  ") + QString::number(result.integral, 'g', 4)),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Area:  ") + QString::number(result.area, 'g', 4)));
        QVERIFY(text.contains(QStringLiteral("Max:  ") + QString::number(result.max, 'g', 4)));
        QVERIFY(plotShowsData(panel.plots[1]));
        QVERIFY(plotShowsData(panel.plots[2]));
        QCOMPARE(result.plot1Labels[0], std::string("X Pixel"));

        // An area of whole pixels is written in full, the other numbers with
        // four digits.
        QVERIFY(f.load(YImage(240, 120, 3u)));
        r.beginX = 20, r.beginY = 0, r.endX = 220, r.endY = 120;
        f.service->setStatisticsData(r);
        f.settle();
        QCOMPARE(f.service->roiStatistics().area, 24000.0);
        const QString large = html(panel.tables[1]);
        QVERIFY2(large.contains(QStringLiteral("Area:  24000<")), qPrintable(large));
        QVERIFY2(large.contains(QStringLiteral("Integral:  7.2e+04<")), qPrintable(large));

        f.service->setStatisticsData(shape(StatisticsData::Line, false));
        QCOMPARE(panel.plotter.currentPage(), 1);
        QVERIFY(!plotShowsData(panel.plots[1]));
        QVERIFY(!plotShowsData(panel.plots[2]));
    }

    // A one-pixel-wide box has a one-point X projection, a box without width
    // none at all: both plots stay whole, the Y projection is drawn.
    void narrowBoxes() {
        ServiceFixture f;
        Panel panel(f.service);
        QVERIFY(f.load(gradient()));
        for (int width : {1, 0}) {
            StatisticsData r = shape(StatisticsData::Box, true);
            r.beginX = 5, r.beginY = 2, r.endX = 5 + width, r.endY = 10;
            f.service->setStatisticsData(r);
            QCOMPARE(f.service->roiStatistics().plot1.size(), size_t(width));
            panel.plotter.grab();
            QTest::mouseMove(panel.plots[1], QPoint(150, 100));
            panel.plots[1]->grab();
            if (width == 1) QVERIFY(plotShowsData(panel.plots[2]));
        }
    }

    // Three spots along a line: two arrows with the gap texts, lower row
    // first; one spot: no arrow.
    void lineSpotsDrawArrows() {
        ServiceFixture f;
        Panel panel(f.service);
        QVERIFY(f.load(frameWith({{{10, 5}, 100}, {{20, 5}, 100}, {{40, 5}, 100}})));
        StatisticsData r = shape(StatisticsData::Line, true);
        r.beginX = 0, r.beginY = 5, r.endX = 59, r.endY = 5;
        f.service->setStatisticsData(r);
        f.settle();
        const ostrel::RoiStatistics result = f.service->roiStatistics();
        QCOMPARE(result.lineSpotsDistance.size(), size_t(3));
        QCOMPARE(result.lineSpotsString.size(), size_t(2));
        Plotter* plot = panel.plots[0];
        QVERIFY(plotShowsData(plot));

        // Arrow lines: row 1 (lower) over the first gap, row 0 over the second.
        const int h = QFontMetrics(QFont("Sans Serif", 8)).height();
        const int lower = 20 + 3 * h + 9 + 2, upper = 20 + 2 * h + 6 + 2;
        const int wp = plot->width() - 55 - 20;
        auto column = [&](double x) { return int(55 + wp * x / 59.0); };
        const QImage image = plot->grab().toImage();
        auto bright = [&](int x, int y) {
            return qRed(image.pixel(x, y)) > 120 || qRed(image.pixel(x, y - 1)) > 120;
        };
        QVERIFY(bright(column(15), lower));
        QVERIFY(bright(column(30), upper));
        QVERIFY(!bright(column(30), lower));

        QVERIFY(f.load(frameWith({{{10, 5}, 100}})));
        f.service->setStatisticsData(r);
        f.settle();
        const QImage single = plot->grab().toImage();
        QVERIFY(qRed(single.pixel(column(30), upper)) < 120 && qRed(single.pixel(column(15), lower)) < 120);
    }

    // The circle table: intensity with its uncertainty, centroid with five
    // digits in parentheses.
    void circleTable() {
        ServiceFixture f;
        Panel panel(f.service);
        QVERIFY(f.load(gradient()));
        StatisticsData r = shape(StatisticsData::Circle, true);
        r.circleX = 30, r.circleY = 6, r.radius = 4;
        f.service->setStatisticsData(r);
        f.settle();
        const ostrel::RoiStatistics s = f.service->roiStatistics();
        const QString text = html(panel.tables[2]);
        QVERIFY2(text.contains(QStringLiteral("Intensity:  ") + QString::number(s.netIntensity, 'g', 4) +
                               QString::fromUtf8(" \u00B1 ") + QString::number(s.netIntensityError, 'g', 4)),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Centroid:  (") + QString::number(s.centroidX, 'g', 5) + "," +
                              QString::number(s.centroidY, 'g', 5) + ")"));
        QVERIFY(text.contains(QStringLiteral("<tr><td colspan=2>Area:  ")));
        QVERIFY(plotShowsData(panel.plots[3]));
    }

    // A centred circle with a negative radius: numbers, but no plot.
    void centredCircleWithoutRadii() {
        ServiceFixture f;
        Panel panel(f.service);
        QVERIFY(f.load(gradient()));
        StatisticsData r = shape(StatisticsData::CentredCircle, true);
        r.innerRadius = -1;
        r.outerRadius = 10;
        r.powderX = 30;
        r.powderY = 6;
        f.service->setStatisticsData(r);
        QCOMPARE(panel.plotter.currentPage(), 4);
        QVERIFY(html(panel.tables[3])
                    .contains(QStringLiteral("Integral:  ") +
                              QString::number(f.service->roiStatistics().integral, 'g', 4)));
        QVERIFY(!plotShowsData(panel.plots[4]));
    }
};

QTEST_MAIN(TestRoiPlotter)
#include "test_roi_plotter.moc"
