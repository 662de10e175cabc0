// The sub-window grid: columns of splitters re-tiled on every arrival and
// departure, the active sub-window through removals, deferred deletion of the
// removed ones, equal shares after the user moved a handle, and the logo of
// the empty area.

#include <QPointer>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <memory>
#include <vector>

#include "subwindow/AbstractSubWindow.h"
#include "windows/MdiArea.h"
#include "windows/MdiSplitter.h"

using namespace ostrel;

namespace {

// The number of sub-windows in each column, left to right.
QList<int> columns(const MdiArea& area) {
    // Each child of the main splitter is itself a splitter that holds one column. The cast is
    // unchecked and relies on the area putting nothing else there.
    QList<int> counts;
    for (int i = 0; i < area.mainSplitter()->count(); ++i)
        counts.append(static_cast<QSplitter*>(area.mainSplitter()->widget(i))->count());
    return counts;
}

// One shown area per test. add() hands the new sub-window to the area; the pointer it returns
// becomes invalid once the sub-window is removed and the deferred deletions have run.
struct Area {
    explicit Area(QSize size = QSize(900, 600)) {
        area.resize(size);
        area.show();
    }
    AbstractSubWindow* add() {
        auto* w = new AbstractSubWindow;
        area.addSubWindow(w);
        return w;
    }
    // deleteLater takes effect only when an event loop gets to it, and these tests run none.
    // Sending the posted DeferredDelete events by hand does the deletion at a known point.
    void deferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    MdiArea area;
};

}  // namespace

class TestMainwinMdi : public QObject {
    Q_OBJECT

private slots:
    void tilesInColumns_data();
    void tilesInColumns();
    void startsWithOneEmptyColumn();
    void newSubWindowIsActive();
    void removingTheActiveActivatesTheFirstRemaining();
    void removingAnInactiveKeepsTheActive();
    void removingAStrangerChangesNothing();
    void removedSubWindowIsDeletedLater();
    void terminatedRemovesAndCloseActive();
    void retilingResetsDraggedHandles();
    void retilingKeepsSubWindowsInTheirWindow();
    void emptyAreaPaintsTheLogo();
    void splitterHandlesAreBlackLines();
};

// The number of columns is the square root of the count, rounded up, and the leftmost columns take
// the remainder. For 17 that is 5 columns of 3 with 2 left over, hence 4, 4, 3, 3, 3.
void TestMainwinMdi::tilesInColumns_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("1") << 1 << QList<int>{1};
    QTest::newRow("2") << 2 << QList<int>{1, 1};
    QTest::newRow("3") << 3 << QList<int>{2, 1};
    QTest::newRow("4") << 4 << QList<int>{2, 2};
    QTest::newRow("5") << 5 << QList<int>{2, 2, 1};
    QTest::newRow("6") << 6 << QList<int>{2, 2, 2};
    QTest::newRow("7") << 7 << QList<int>{3, 2, 2};
    QTest::newRow("9") << 9 << QList<int>{3, 3, 3};
    QTest::newRow("10") << 10 << QList<int>{3, 3, 2, 2};
    QTest::newRow("17") << 17 << QList<int>{4, 4, 3, 3, 3};
}

void TestMainwinMdi::tilesInColumns() {
    QFETCH(int, count);
    QFETCH(QList<int>, expected);
    Area a;
    std::vector<AbstractSubWindow*> added;
    for (int i = 0; i < count; ++i) added.push_back(a.add());
    QCOMPARE(columns(a.area), expected);
    // Filled left to right in the order of addition, every one shown.
    int k = 0;
    // k runs on across the columns, so a column is filled from top to bottom before the next one
    // starts. With five sub-windows the columns hold 0 and 1, 2 and 3, and 4.
    for (int c = 0; c < a.area.mainSplitter()->count(); ++c) {
        auto* column = static_cast<QSplitter*>(a.area.mainSplitter()->widget(c));
        QCOMPARE(column->orientation(), Qt::Vertical);
        for (int r = 0; r < column->count(); ++r) {
            QCOMPARE(column->widget(r), added[std::size_t(k++)]);
            QVERIFY(column->widget(r)->isVisibleTo(&a.area));
        }
    }
    QCOMPARE(a.area.subWindowList().size(), count);
}

void TestMainwinMdi::startsWithOneEmptyColumn() {
    Area a;
    QCOMPARE(a.area.mainSplitter()->count(), 0);
    AbstractSubWindow* w = a.add();
    a.area.removeSubWindow(w);
    // A new area has no column at all, while one that has been emptied is tiled again and keeps a
    // single column with nothing in it.
    QCOMPARE(columns(a.area), QList<int>{0});
    QVERIFY(!a.area.activeSubWindow());
    QCOMPARE(a.area.minimumSizeHint(), a.area.sizeHint());
}

void TestMainwinMdi::newSubWindowIsActive() {
    Area a;
    AbstractSubWindow* first = a.add();
    QCOMPARE(a.area.activeSubWindow(), first);
    QVERIFY(first->active());
    AbstractSubWindow* second = a.add();
    QCOMPARE(a.area.activeSubWindow(), second);
    QVERIFY(second->active());
    QVERIFY(!first->active());
}

void TestMainwinMdi::removingTheActiveActivatesTheFirstRemaining() {
    Area a;
    AbstractSubWindow* first = a.add();
    AbstractSubWindow* second = a.add();
    AbstractSubWindow* third = a.add();
    // third is active as the last one added, so second has to be made active first: once in the
    // area's record and once in the sub-window's own flag.
    a.area._processGotActivated(second);
    second->setActivated(true);
    QCOMPARE(a.area.activeSubWindow(), second);
    // Created after the additions, so that the activation of first when it was added is not
    // counted and the removal has to account for exactly one signal.
    QSignalSpy activated(first, &AbstractSubWindow::gotActivated);
    a.area.removeSubWindow(second);
    QCOMPARE(a.area.activeSubWindow(), first);
    QVERIFY(first->active());
    QVERIFY(!third->active());
    QCOMPARE(activated.count(), 1);
    QCOMPARE(a.area.subWindowList(), (QList<AbstractSubWindow*>{first, third}));
    QCOMPARE(columns(a.area), (QList<int>{1, 1}));
}

void TestMainwinMdi::removingAnInactiveKeepsTheActive() {
    Area a;
    AbstractSubWindow* first = a.add();
    AbstractSubWindow* second = a.add();
    AbstractSubWindow* third = a.add();
    // first lost its active state when the others were added. Its removal re-tiles the area but
    // must not hand the activation to the first remaining one, as removing the active one does.
    a.area.removeSubWindow(first);
    QCOMPARE(a.area.activeSubWindow(), third);
    QVERIFY(third->active());
    QVERIFY(!second->active());
}

void TestMainwinMdi::removingAStrangerChangesNothing() {
    Area a;
    a.add();
    a.add();
    a.add();
    QWidget* column = a.area.mainSplitter()->widget(0);
    const QList<int> sizes{100, 400};
    static_cast<QSplitter*>(column)->setSizes(sizes);
    // The splitter scales the requested sizes to the height it really has, so the sizes it settled
    // on are read back and used for the comparison.
    const QList<int> moved = static_cast<QSplitter*>(column)->sizes();
    // Lives on the stack, so the area must not schedule its deletion as it does for its own
    // sub-windows.
    AbstractSubWindow stranger;
    a.area.removeSubWindow(&stranger);
    // Not even re-tiled: the moved handle stays where it was.
    QCOMPARE(a.area.mainSplitter()->widget(0), column);
    QCOMPARE(static_cast<QSplitter*>(column)->sizes(), moved);
    QCOMPARE(a.area.subWindowList().size(), 3);
}

void TestMainwinMdi::removedSubWindowIsDeletedLater() {
    Area a;
    // A QPointer turns null when its object is destroyed, which lets the test tell removed from
    // deleted.
    QPointer<AbstractSubWindow> w = a.add();
    a.add();
    a.area.removeSubWindow(w);
    QVERIFY(w);  // still there until the event loop runs
    QVERIFY(!w->isVisible());
    // Without a parent the removed sub-window can't be destroyed along with a splitter or the area
    // before its own deferred deletion runs.
    QVERIFY(!w->parent());
    a.deferredDeletes();
    QVERIFY(!w);
}

void TestMainwinMdi::terminatedRemovesAndCloseActive() {
    Area a;
    QPointer<AbstractSubWindow> first = a.add();
    QPointer<AbstractSubWindow> second = a.add();
    // The frame's close request (exit button, close()) ends in the area.
    first->close();
    QCOMPARE(a.area.subWindowList(), QList<AbstractSubWindow*>{second.data()});
    a.area._closeActiveSubwindow();
    QVERIFY(a.area.subWindowList().isEmpty());
    QVERIFY(!a.area.activeSubWindow());
    a.area._closeActiveSubwindow();  // nothing left: nothing happens
    a.deferredDeletes();
    QVERIFY(!first);
    QVERIFY(!second);
}

void TestMainwinMdi::retilingResetsDraggedHandles() {
    Area a(QSize(900, 600));
    for (int i = 0; i < 6; ++i) a.add();
    QCOMPARE(columns(a.area), (QList<int>{2, 2, 2}));
    // The sizes are what the handles of 2 pixels leave: 500 + 200 + 196 = 896 of 900 with two
    // handles, and below 450 + 148 = 598 of 600 with one.
    a.area.mainSplitter()->setSizes({500, 200, 196});
    static_cast<QSplitter*>(a.area.mainSplitter()->widget(0))->setSizes({450, 148});
    a.add();
    QCOMPARE(columns(a.area), (QList<int>{3, 2, 2}));
    const QList<int> widths = a.area.mainSplitter()->sizes();
    QCOMPARE(widths.size(), 3);
    // 896 pixels don't divide evenly by three, so shares may differ by a pixel or two; the dragged
    // widths differed by about 300.
    QVERIFY2(qAbs(widths[0] - widths[2]) <= 2, qPrintable(QString::number(widths[0] - widths[2])));
    QVERIFY(qAbs(widths[0] - widths[1]) <= 2);
    const QList<int> heights = static_cast<QSplitter*>(a.area.mainSplitter()->widget(0))->sizes();
    QCOMPARE(heights.size(), 3);
    QVERIFY(qAbs(heights[0] - heights[2]) <= 2);
}

// Watches one sub-window for a moment without a parent (an OpenGL view that
// leaves its window loses its context and uploads its image again).
class ParentWatch : public QObject {
public:
    int detached = 0;
    bool eventFilter(QObject* object, QEvent* event) override {
        // ParentChange arrives after the change, so a null parent here means that the widget is on
        // its own at this moment. A move straight from one splitter to another is not counted. The
        // cast requires that the filter is installed on widgets only.
        if (event->type() == QEvent::ParentChange && !static_cast<QWidget*>(object)->parentWidget())
            ++detached;
        return false;
    }
};

void TestMainwinMdi::retilingKeepsSubWindowsInTheirWindow() {
    Area a;
    std::vector<AbstractSubWindow*> added;
    for (int i = 0; i < 3; ++i) added.push_back(a.add());
    ParentWatch watch;
    for (AbstractSubWindow* w : added) w->installEventFilter(&watch);
    for (int i = 0; i < 8; ++i) a.add();  // 4 .. 11: two, three and four columns
    a.area.removeSubWindow(added[1]);
    // Eleven sub-windows less one leave ten, so the removal itself re-tiles the area once more
    // while the filters are watching.
    QCOMPARE(columns(a.area), (QList<int>{3, 3, 2, 2}));
    QCOMPARE(watch.detached, 1);  // only the removed one
    QCOMPARE(added[0]->window(), a.area.window());
}

void TestMainwinMdi::emptyAreaPaintsTheLogo() {
    Area a(QSize(600, 300));
    const QImage empty = a.area.grab().toImage();
    // The logo fills the height and is centred: the middle column of the
    // area shows it, the far left and right stay unpainted.
    int logo = 0;
    // Every third pixel is sampled, 100 by 100 points in the middle square. A point counts as logo
    // if it is strongly blue with little red, and more than 20 such points are enough.
    for (int y = 0; y < 300; y += 3)
        for (int x = 150; x < 450; x += 3)
            if (qBlue(empty.pixel(x, y)) > 150 && qRed(empty.pixel(x, y)) < 120) ++logo;
    QVERIFY2(logo > 20, qPrintable(QString::number(logo)));
    AbstractSubWindow* w = a.add();
    // Pure red has no blue in it, so any point that still passes the logo test would have to come
    // from the area painting beneath the sub-window.
    w->setStyleSheet(QStringLiteral("background: rgb(255,0,0);"));
    w->setAutoFillBackground(true);
    const QImage full = a.area.grab().toImage();
    int stillLogo = 0;
    for (int y = 40; y < 300; y += 3)
        for (int x = 150; x < 450; x += 3)
            if (qBlue(full.pixel(x, y)) > 150 && qRed(full.pixel(x, y)) < 120) ++stillLogo;
    QCOMPARE(stillLogo, 0);
}

void TestMainwinMdi::splitterHandlesAreBlackLines() {
    Area a(QSize(400, 200));
    a.add();
    a.add();
    QCOMPARE(a.area.mainSplitter()->handleWidth(), 2);
    // Handle 0 of a QSplitter lies before the first widget and is always hidden. Handle 1 is the
    // one between the two columns.
    QSplitterHandle* handle = a.area.mainSplitter()->handle(1);
    QVERIFY(handle);
    QCOMPARE(QString::fromLatin1(handle->metaObject()->className()),
             QStringLiteral("ostrel::MdiSplitterHandle"));
    const QImage image = handle->grab().toImage();
    QCOMPARE(image.pixel(image.width() / 2, image.height() / 2), qRgb(0, 0, 0));
    // A splitter made without an area, to check the defaults that its constructor sets.
    MdiSplitter outer(nullptr);
    QCOMPARE(outer.orientation(), Qt::Horizontal);
    QVERIFY(!outer.childrenCollapsible());
    QCOMPARE(outer.sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
}

QTEST_MAIN(TestMainwinMdi)
#include "test_mainwin_mdi.moc"
