// The region side bar: help line and tool tip by shape, "Save" and "Copy"
// enabled once a region is placed, the report on the clipboard and in a
// file (the same text), a failed write shown in the error dialog, and the
// pop-out button following its plot holder.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include "ErrorDialogSpy.h"
#include "ServiceFixture.h"
#include "panels/RoiSideBar.h"
#include "widgets/FloatingWidget.h"

using halvren::imglib::YImage;
using ostrel::RoiSideBar;
using ostrel::StatisticsData;

namespace {

const QString HELP_REGION = "<i> Select region by right clicking and dragging the mouse</i>";
const QString HELP_POWDER =
    "<i> Ctrl + right click to set the beam centre<p/>Select region by right clicking and dragging the "
    "mouse.</i>";

QPushButton* button(QWidget& bar, const QString& text) {
    for (QPushButton* b : bar.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

bool hasLabel(QWidget& bar, const QString& text) {
    for (QLabel* l : bar.findChildren<QLabel*>())
        if (l->text() == text) return true;
    return false;
}

YImage ramp() {
    YImage image(20, 10, halvren::datatypes::UINT, 4);
    auto* p = reinterpret_cast<std::uint32_t*>(image.data());
    for (int i = 0; i < 200; ++i) p[i] = std::uint32_t(i);
    return image;
}

// A box placed with the mouse, as the main view sends it.
void placeBox(ostrel::OstrelService* service) {
    StatisticsData s = service->statisticsData();
    s.selection = StatisticsData::Box;
    s.beginX = 2;
    s.beginY = 1;
    s.endX = 9;
    s.endY = 6;
    s.defined = true;
    s.regionDrawn = true;
    service->setStatisticsData(s);
}

// Answers the next file dialog with name (relative to dir) once it runs.
void answerFileDialog(const QString& dir, const QString& name) {
    QTimer::singleShot(0, [dir, name] {
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
        if (!dialog) {
            answerFileDialog(dir, name);  // not running yet
            return;
        }
        dialog->setDirectory(dir);
        dialog->selectFile(name);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

}  // namespace

class TestPanelsRoiSideBar : public QObject {
    Q_OBJECT

private slots:
    void helpFollowsTheShape_data() {
        QTest::addColumn<int>("selection");
        QTest::addColumn<QString>("help");
        QTest::newRow("line") << int(StatisticsData::Line) << HELP_REGION;
        QTest::newRow("box") << int(StatisticsData::Box) << HELP_REGION;
        QTest::newRow("circle") << int(StatisticsData::Circle) << HELP_REGION;
        QTest::newRow("powder ring") << int(StatisticsData::CentredCircle) << HELP_POWDER;
        QTest::newRow("none") << int(StatisticsData::None) << QString();
    }
    void helpFollowsTheShape() {
        QFETCH(int, selection);
        QFETCH(QString, help);
        ServiceFixture f;
        QVERIFY(f.load(ramp()));
        RoiSideBar bar(3, f.service);
        QCOMPARE(bar.title(), QString("Region of Interest"));
        bar.setToolTip("before");
        StatisticsData s = f.service->statisticsData();
        s.selection = StatisticsData::Selection(selection);
        f.service->setStatisticsData(s);
        QCOMPARE(bar.toolTip(), help);
        QVERIFY(hasLabel(bar, help));
    }

    void saveAndCopyWaitForAPlacedRegion() {
        ServiceFixture f;
        QVERIFY(f.load(ramp()));
        RoiSideBar bar(3, f.service);
        QPushButton* save = button(bar, "Save");
        QPushButton* copy = button(bar, "Copy");
        QVERIFY(save && copy);
        QVERIFY(!save->isEnabled() && !copy->isEnabled());
        placeBox(f.service);
        QVERIFY(save->isEnabled() && copy->isEnabled());
        // Choosing a shape clears the placed flag.
        StatisticsData s = f.service->statisticsData();
        s.selection = StatisticsData::Line;
        s.regionDrawn = false;
        f.service->setStatisticsData(s);
        QVERIFY(!save->isEnabled() && !copy->isEnabled());
    }

    // Copy and save give the model's report, byte for byte the same; the
    // buttons act when pressed.
    void copyAndSaveGiveTheReport() {
        ServiceFixture f;
        QVERIFY(f.load(ramp()));
        RoiSideBar bar(3, f.service);
        placeBox(f.service);
        const QString report = f.service->roiStatisticsToString();
        QVERIFY(!report.isEmpty());

        QApplication::clipboard()->clear();
        QTest::mousePress(button(bar, "Copy"), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), report);
        QTest::mouseRelease(button(bar, "Copy"), Qt::LeftButton);

        QTemporaryDir dir;
        answerFileDialog(dir.path(), QString::fromUtf8("r\u00e9gion.txt"));
        ErrorDialogSpy errors;
        QTest::mousePress(button(bar, "Save"), Qt::LeftButton);
        QTest::mouseRelease(button(bar, "Save"), Qt::LeftButton);
        QCOMPARE(errors.messages, QStringList());
        QFile file(dir.filePath(QString::fromUtf8("r\u00e9gion.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), report);
    }

    void aFailedWriteIsShownWithItsPath() {
        ServiceFixture f;
        QVERIFY(f.load(ramp()));
        RoiSideBar bar(3, f.service);
        placeBox(f.service);
        // Below a regular file nothing can be created, not even by root.
        QTemporaryDir dir;
        {
            QFile blocker(dir.filePath("blocker"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        answerFileDialog(dir.path(), "blocker/report.txt");
        ErrorDialogSpy errors;
        QTest::mousePress(button(bar, "Save"), Qt::LeftButton);
        QTest::mouseRelease(button(bar, "Save"), Qt::LeftButton);
        QCOMPARE(errors.messages.size(), 1);
        QVERIFY2(errors.messages.at(0).contains(dir.filePath("blocker/report.txt")),
                 qPrintable(errors.messages.at(0)));
        QVERIFY(button(bar, "Save")->isEnabled());
    }

    // The button floats the plot and back; closing the plot's window or a
    // holder that lets go by other means moves the button with it.
    void popOutFollowsTheHolder() {
        ServiceFixture f;
        RoiSideBar bar(3, f.service);
        bar.show();
        QPushButton* pop = button(bar, "Pop Out");
        auto* holder = bar.findChild<ostrel::FloatingWidget*>();
        QVERIFY(pop && holder);
        QVERIFY(pop->isCheckable() && !pop->isChecked());
        QVERIFY(holder->childIsCatched());

        pop->click();
        QCOMPARE(pop->text(), QString("Pop In"));
        QVERIFY(!holder->childIsCatched());
        QWidget* window = holder->child()->window();
        QVERIFY(window != &bar);
        QCOMPARE(window->windowTitle(), QString("OSTREL ROI"));

        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(holder->childIsCatched(), 2000);
        QVERIFY(!pop->isChecked());
        QCOMPARE(pop->text(), QString("Pop Out"));

        holder->releaseChild(true);
        QVERIFY(pop->isChecked());
        QCOMPARE(pop->text(), QString("Pop In"));
        pop->click();
        QVERIFY(holder->childIsCatched());
    }
};

QTEST_MAIN(TestPanelsRoiSideBar)
#include "test_panels_roi_side_bar.moc"
