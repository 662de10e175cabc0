// The region side bar beside a real main view: choosing a shape disables
// "Save" and "Copy" and shows the shape's help; a right-button drag in the
// view places the region and enables both, and "Copy" then gives the report
// of that region. On the shader and on the processor path.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "DrawerFixture.h"
#include "DrawingPathRows.h"
#include "panels/RoiSideBar.h"

using ostrel::RoiSideBar;
using ostrel::StatisticsData;
using ostrel::test::DrawerFixture;

namespace {

void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

template <class T>
T* withText(QWidget& parent, const QString& text) {
    for (T* w : parent.findChildren<T*>())
        if (w->text() == text) return w;
    return nullptr;
}

}  // namespace

class TestGlPanelsRoiDrag : public QObject {
    Q_OBJECT

private slots:
    void aDragInTheViewEnablesTheReport_data() { ostrel::test::addDrawingPathRows(); }
    void aDragInTheViewEnablesTheReport() {
        QFETCH(bool, shaders);
        DrawerFixture f(shaders);
        QVERIFY(f.openCbf(ostrel::test::intImage(64, 64, [](int x, int y) { return x + 64 * y; })));
        RoiSideBar bar(3, f.view);
        bar.show();
        QPushButton* save = withText<QPushButton>(bar, "Save");
        QPushButton* copy = withText<QPushButton>(bar, "Copy");
        QCheckBox* boxPlot = withText<QCheckBox>(bar, "Box Plot");
        QVERIFY(save && copy && boxPlot);

        boxPlot->click();
        QCOMPARE(f.view->statisticsData().selection, StatisticsData::Box);
        QVERIFY(!save->isEnabled() && !copy->isEnabled());
        QCOMPARE(bar.toolTip(), QString("<i> Select region by right clicking and dragging the mouse</i>"));
        QVERIFY(withText<QLabel>(bar, bar.toolTip()));

        QWidget* w = f.drawer.get();
        mouse(w, QEvent::MouseButtonPress, QPoint(20, 20), Qt::RightButton, Qt::RightButton);
        mouse(w, QEvent::MouseMove, QPoint(60, 50), Qt::NoButton, Qt::RightButton);
        mouse(w, QEvent::MouseButtonRelease, QPoint(60, 50), Qt::NoButton, Qt::NoButton);
        QVERIFY(f.view->statisticsData().regionDrawn);
        QVERIFY(save->isEnabled() && copy->isEnabled());

        QApplication::clipboard()->clear();
        QTest::mousePress(copy, Qt::LeftButton);
        QTest::mouseRelease(copy, Qt::LeftButton);
        const QString report = f.view->roiStatisticsToString();
        QVERIFY(!report.isEmpty());
        QCOMPARE(QApplication::clipboard()->text(), report);

        // Clearing the shape empties the help line and the tool tip.
        boxPlot->click();
        QCOMPARE(bar.toolTip(), QString());
    }
};

QTEST_MAIN(TestGlPanelsRoiDrag)
#include "test_gl_panels_roi_drag.moc"
