// The region selector and its tuning pages against the view model: the check
// boxes switch the shape in the model's record, the pages follow the record,
// and the spin boxes write coordinates back.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTest>

#include <cmath>

#include "ServiceFixture.h"
#include "plots/RoiSelector.h"
#include "plots/TuneRoi.h"

using halvren::imglib::YImage;
using ostrel::RoiSelector;
using ostrel::StatisticsData;
using ostrel::TuneRoi;

namespace {

YImage frame(int width, int height) { return YImage(width, height, halvren::datatypes::UINT, 4); }

QCheckBox* box(QWidget& selector, const QString& text) {
    for (QCheckBox* b : selector.findChildren<QCheckBox*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The spin boxes of one tuning page, in creation order.
template <class Box>
QList<Box*> pageBoxes(TuneRoi& tune, const char* page) {
    return tune.findChild<QWidget*>(page)->findChildren<Box*>();
}

}  // namespace

class TestRoiSelector : public QObject {
    Q_OBJECT

private slots:
    void disabledUntilFirstImage() {
        ServiceFixture f;
        RoiSelector selector(f.service);
        QVERIFY(!selector.isEnabled());
        QVERIFY(f.load(frame(20, 10)));
        QVERIFY(selector.isEnabled());
        RoiSelector late(f.service);  // built beside a view with an image
        QVERIFY(late.isEnabled());
    }

    // Checking a second box sends its shape; the model's answer unchecks the
    // first. Unchecking sends no shape and turns the tuning to its empty page.
    void boxesActAsOneClearableGroup() {
        ServiceFixture f;
        QVERIFY(f.load(frame(20, 10)));
        RoiSelector selector(f.service);
        TuneRoi tune(f.service);
        QCheckBox* line = box(selector, "Line Plot");
        QCheckBox* boxPlot = box(selector, "Box Plot");
        QVERIFY(line && boxPlot && box(selector, "Circle Plot") && box(selector, "Powder Plot"));

        line->click();
        QCOMPARE(f.service->statisticsData().selection, StatisticsData::Line);
        QCOMPARE(tune.currentPage(), 1);

        StatisticsData drawn = f.service->statisticsData();
        drawn.regionDrawn = true;
        f.service->setStatisticsData(drawn);

        boxPlot->click();
        QVERIFY(boxPlot->isChecked());
        QVERIFY(!line->isChecked());
        QCOMPARE(f.service->statisticsData().selection, StatisticsData::Box);
        QVERIFY(!f.service->statisticsData().regionDrawn);
        QCOMPARE(tune.currentPage(), 2);

        boxPlot->click();
        QCOMPARE(f.service->statisticsData().selection, StatisticsData::None);
        for (QCheckBox* b : selector.findChildren<QCheckBox*>()) QVERIFY(!b->isChecked());
        QCOMPARE(tune.currentPage(), 0);
    }

    // A record from elsewhere (a synchronised view) checks its box without a
    // call back into the model; a shape chosen before the selector existed
    // shows checked.
    void followsRecordsWithoutWritingBack() {
        ServiceFixture f;
        QVERIFY(f.load(frame(20, 10)));
        StatisticsData circle = f.service->statisticsData();
        circle.selection = StatisticsData::Circle;
        f.service->setStatisticsData(circle);
        RoiSelector selector(f.service);
        QVERIFY(box(selector, "Circle Plot")->isChecked());

        QSignalSpy spy(f.service, &ostrel::OstrelService::newStatisticsSignal);
        StatisticsData powder = circle;
        powder.selection = StatisticsData::CentredCircle;
        f.service->setStatisticsData(powder);
        QCOMPARE(spy.count(), 1);
        QVERIFY(box(selector, "Powder Plot")->isChecked());
        QVERIFY(!box(selector, "Circle Plot")->isChecked());
    }

    // Limits from a 1000 x 500 image: x up to 1000, y up to 500, radius up to
    // the larger side.
    void limitsFromTheImage() {
        ServiceFixture f;
        QVERIFY(f.load(frame(1000, 500)));
        TuneRoi tune(f.service);
        StatisticsData r = f.service->statisticsData();
        r.selection = StatisticsData::Line;
        f.service->setStatisticsData(r);
        const auto line = pageBoxes<QSpinBox>(tune, "linePage");
        QCOMPARE(line.size(), 4);
        QCOMPARE(line[0]->maximum(), 1000);
        QCOMPARE(line[1]->maximum(), 500);
        QCOMPARE(line[2]->maximum(), 1000);
        QCOMPARE(line[3]->maximum(), 500);
        QCOMPARE(line[0]->minimum(), 0);

        r.selection = StatisticsData::Circle;
        f.service->setStatisticsData(r);
        const auto circle = pageBoxes<QSpinBox>(tune, "circlePage");
        QCOMPARE(circle.size(), 3);
        QCOMPARE(circle[0]->maximum(), 1000);
        QCOMPARE(circle[1]->maximum(), 500);
        QCOMPARE(circle[2]->maximum(), 1000);
    }

    // Edits write one field each; the others pass through.
    void editsWriteTheirField() {
        ServiceFixture f;
        QVERIFY(f.load(frame(100, 80)));
        TuneRoi tune(f.service);
        StatisticsData r = f.service->statisticsData();
        r.selection = StatisticsData::Box;
        r.defined = true;
        r.regionDrawn = true;
        r.beginX = 1, r.beginY = 2, r.endX = 30, r.endY = 40;
        f.service->setStatisticsData(r);
        const auto boxes = pageBoxes<QSpinBox>(tune, "boxPage");
        QCOMPARE(boxes[0]->value(), 1);
        QCOMPARE(boxes[3]->value(), 40);
        boxes[2]->setValue(55);
        const StatisticsData& now = f.service->statisticsData();
        QCOMPARE(now.endX, 55);
        QCOMPARE(now.beginX, 1);
        QCOMPARE(now.endY, 40);
        QVERIFY(now.regionDrawn);
        QCOMPARE(now.selection, StatisticsData::Box);
        QCOMPARE(f.service->roiStatistics().area, 54.0 * 38.0);  // recomputed on the model
    }

    // pi/2 shows as "90.00°"; typing 45 stores 45 degrees in radians.
    void thetaInDegrees() {
        ServiceFixture f;
        QVERIFY(f.load(frame(100, 80)));
        TuneRoi tune(f.service);
        tune.show();
        StatisticsData r = f.service->statisticsData();
        r.selection = StatisticsData::Circle;
        r.circleTheta = M_PI / 2;
        f.service->setStatisticsData(r);
        auto* theta = pageBoxes<QDoubleSpinBox>(tune, "circlePage").value(0);
        QVERIFY(theta);
        QCOMPARE(theta->text(), QString::fromUtf8("90.00\u00B0"));
        QCOMPARE(theta->minimum(), -180.0);
        QCOMPARE(theta->maximum(), 180.0);
        QCOMPARE(f.service->statisticsData().circleTheta, M_PI / 2);  // showing wrote nothing back

        theta->setFocus();
        theta->selectAll();
        QTest::keyClicks(theta, "45");
        QCOMPARE(f.service->statisticsData().circleTheta, 0.7853981633974483);
    }

    // The inner radius cannot pass the outer one, nor the outer the inner.
    void powderRadiiStayOrdered() {
        ServiceFixture f;
        QVERIFY(f.load(frame(300, 200)));
        TuneRoi tune(f.service);
        StatisticsData r = f.service->statisticsData();
        r.selection = StatisticsData::CentredCircle;
        r.innerRadius = 10;
        r.outerRadius = 20;
        r.powderX = 150;
        r.powderY = 100;
        f.service->setStatisticsData(r);
        const auto radii = pageBoxes<QSpinBox>(tune, "powderPage");
        const auto centre = pageBoxes<QDoubleSpinBox>(tune, "powderPage");
        QCOMPARE(radii.size(), 2);
        QCOMPARE(centre.size(), 2);
        QSpinBox* inner = radii[0];
        QSpinBox* outer = radii[1];
        QCOMPARE(outer->maximum(), 300);
        QCOMPARE(centre[0]->maximum(), 300.0);
        QCOMPARE(centre[1]->maximum(), 200.0);
        QCOMPARE(centre[0]->value(), 150.0);

        inner->setValue(25);
        QCOMPARE(inner->value(), 20);
        QCOMPARE(f.service->statisticsData().innerRadius, 20);
        outer->setValue(5);
        QCOMPARE(outer->value(), 20);
        outer->setValue(50);
        QCOMPARE(f.service->statisticsData().outerRadius, 50);
        QCOMPARE(inner->maximum(), 50);
        inner->setValue(30);
        QCOMPARE(outer->minimum(), 30);
        QCOMPARE(f.service->statisticsData().innerRadius, 30);
    }

    // Coordinates beyond a smaller image show clamped; the model keeps them.
    void clampedShownModelKept() {
        ServiceFixture f;
        QVERIFY(f.load(frame(100, 50)));
        TuneRoi tune(f.service);
        StatisticsData r = f.service->statisticsData();
        r.selection = StatisticsData::Line;
        r.endX = 500;
        r.endY = 400;
        f.service->setStatisticsData(r);
        const auto line = pageBoxes<QSpinBox>(tune, "linePage");
        QCOMPARE(line[2]->value(), 100);
        QCOMPARE(line[3]->value(), 50);
        QCOMPARE(f.service->statisticsData().endX, 500);
        QCOMPARE(f.service->statisticsData().endY, 400);
    }
};

QTEST_MAIN(TestRoiSelector)
#include "test_roi_selector.moc"
