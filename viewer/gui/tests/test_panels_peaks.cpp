// The peak finder bar and its table against the view model: the count goes
// out through the peak record, the table lists the strongest peaks below a
// bold header, mouse highlights travel round through the record, and the copy
// shortcut puts the header and the highlighted lines on the clipboard.
#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>

#include <cstdint>
#include <set>

#include "ServiceFixture.h"
#include "panels/PeakFinderBar.h"
#include "panels/PeakTable.h"

using halvren::imglib::YImage;
using ostrel::PeakData;
using ostrel::PeakFinderBar;
using ostrel::PeakTable;

namespace {

constexpr int W = 40, H = 10;

// Ten isolated spikes on a zero ground: peak k (strongest first) lies at
// x = 4 (9 - k), y = 5 (the weakest at the origin) with value 1000.125 (10 - k).
YImage tenPeaks() {
    YImage image(W, H, halvren::datatypes::FLOAT, 4);
    auto* p = reinterpret_cast<float*>(image.data());
    for (int i = 0; i < W * H; ++i) p[i] = 0.0f;
    for (int j = 0; j < 10; ++j) {
        const int x = 4 * j, y = j == 0 ? 0 : 5;
        p[y * W + x] = float(1000.125 * (j + 1));
    }
    return image;
}

QString peakLine(int k) {
    const int j = 9 - k;
    return QString("%1\t%2\t%3\t")
        .arg(4 * j)
        .arg(j == 0 ? 0 : 5)
        .arg(QString::number(1000.125 * (j + 1), 'g', 6));
}

const QString HEADER = "X\tY\tIntensity\t";

struct Bar {
    ServiceFixture f;
    PeakFinderBar bar{7, f.service};
    PeakTable* table = bar.findChild<PeakTable*>();
    QSpinBox* count = bar.findChild<QSpinBox*>();

    Bar() {
        bar.resize(350, 600);
        bar.show();
    }
    bool load() { return f.load(tenPeaks()); }
    std::set<int> highlighted() const { return f.service->peakData().highlighted; }

    // The middle of the line of block b, in viewport coordinates.
    QPoint lineAt(int block) const {
        QTextCursor c(table->document()->findBlockByNumber(block));
        return table->cursorRect(c).center() + QPoint(4, 0);
    }
    void press(int block, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mousePress(table->viewport(), Qt::LeftButton, mods, lineAt(block));
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, mods, lineAt(block));
    }
    void drag(int from, int to) {
        QTest::mousePress(table->viewport(), Qt::LeftButton, Qt::NoModifier, lineAt(from));
        const QPoint at = lineAt(to);
        QMouseEvent move(QEvent::MouseMove, at, table->viewport()->mapToGlobal(at), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &move);
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
};

}  // namespace

class TestPanelsPeaks : public QObject {
    Q_OBJECT

private slots:
    void newBarShowsNoTableUntilARecordComes() {
        Bar b;
        QVERIFY(b.table && b.count);
        QCOMPARE(b.bar.title(), QString("Max Finder"));
        QCOMPARE(b.count->value(), 0);
        QCOMPARE(b.count->maximum(), 1000);
        QVERIFY(b.table->isHidden());
        QVERIFY(b.load());
        QVERIFY(b.table->isHidden());
    }

    void countThreeListsTheThreeStrongest() {
        Bar b;
        QVERIFY(b.load());
        b.count->setValue(3);
        QCOMPARE(b.f.service->peakData().peaks, 3);
        b.f.settle();
        QVERIFY(b.table->isVisible());
        QCOMPARE(b.table->toPlainText(),
                 HEADER + "\n\n" + peakLine(0) + "\n" + peakLine(1) + "\n" + peakLine(2));
        QVERIFY(peakLine(0).startsWith("36\t5\t10001."));  // six significant digits
        const QTextDocument* doc = b.table->document();
        QCOMPARE(doc->findBlockByNumber(0).charFormat().fontWeight() == QFont::Bold ||
                     doc->findBlockByNumber(0).begin().fragment().charFormat().fontWeight() == QFont::Bold,
                 true);
        QCOMPARE(doc->findBlockByNumber(2).begin().fragment().charFormat().fontWeight(), int(QFont::Normal));

        // More than found: every peak, and the record keeps the count.
        b.count->setValue(25);
        QCOMPARE(b.table->document()->blockCount(), 12);
        QCOMPARE(b.f.service->peakData().peaks, 25);

        // Back to 0 hides the table.
        b.count->setValue(0);
        QVERIFY(b.table->isHidden());
    }

    void theRecordDrivesTheSpinBoxWithoutEcho() {
        Bar b;
        QVERIFY(b.load());
        QSignalSpy records(b.f.service, &ostrel::OstrelService::newPeakSignal);
        PeakData d = b.f.service->peakData();
        d.peaks = 5;
        d.highlighted = {1};
        b.f.service->setPeakData(d);
        QCOMPARE(int(records.count()), 1);  // no echo from the spin box
        QCOMPARE(b.count->value(), 5);
        // The table fills when the search has ended, with the record again.
        b.f.settle();
        QCOMPARE(int(records.count()), 2);
        QCOMPARE(b.table->extraSelections().size(), 1);
        QCOMPARE(b.table->extraSelections().at(0).cursor.selectedText(), peakLine(1));
    }

    void mouseHighlightsTravelThroughTheRecord() {
        Bar b;
        QVERIFY(b.load());
        b.count->setValue(10);
        b.f.settle();
        b.press(4 + 2);
        QCOMPARE(b.highlighted(), std::set<int>({4}));
        b.press(7 + 2, Qt::ControlModifier);
        QCOMPARE(b.highlighted(), std::set<int>({4, 7}));
        QCOMPARE(b.table->extraSelections().size(), 2);
        b.press(0, Qt::ControlModifier);  // the header adds nothing
        QCOMPARE(b.highlighted(), std::set<int>({4, 7}));
        b.press(1);  // the empty line clears
        QCOMPARE(b.highlighted(), std::set<int>());
        b.drag(2 + 2, 0);
        QCOMPARE(b.highlighted(), std::set<int>({0, 1, 2}));
        b.drag(1 + 2, 3 + 2);
        QCOMPARE(b.highlighted(), std::set<int>({1, 2, 3}));
    }

    void copyTakesTheHeaderAndTheHighlightedLines() {
        Bar b;
        QVERIFY(b.load());
        b.count->setValue(4);
        b.f.settle();
        PeakData d = b.f.service->peakData();
        d.highlighted = {0, 2};
        b.f.service->setPeakData(d);
        QApplication::clipboard()->clear();
        b.table->setFocus();
        QApplication::setActiveWindow(&b.bar);
        QVERIFY(QTest::qWaitForWindowActive(&b.bar));
        QTest::keySequence(b.table, QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), HEADER + "\n" + peakLine(0) + "\n" + peakLine(2) + "\n");

        // The last line has no line break of its own.
        d.highlighted = {3};
        b.f.service->setPeakData(d);
        QTest::keySequence(b.table, QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), HEADER + "\n" + peakLine(3));
    }

    void changingTheCountKeepsTheScrollPosition() {
        Bar b;
        b.bar.resize(350, 200);
        QVERIFY(b.load());
        b.count->setValue(10);
        b.f.settle();
        QScrollBar* scroll = b.table->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(scroll->maximum() > 0, 2000);
        scroll->setValue(scroll->maximum());
        const int at = scroll->value();
        QVERIFY(at > 0);
        b.count->setValue(9);
        QCOMPARE(scroll->value(), std::min(at, scroll->maximum()));
        QVERIFY(scroll->value() > 0);
    }
};

QTEST_MAIN(TestPanelsPeaks)
#include "test_panels_peaks.moc"
