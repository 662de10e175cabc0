// Side bars of one sync class shown and hidden together, the visibility a
// class remembers and forgets, the container's levels and headers, and the
// header's fold triangle.
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "bars/ContainerSideBar.h"
#include "bars/SideBar.h"

using ostrel::ContainerSideBar;
using ostrel::SideBar;

namespace {

// The headers of a container's children (the header class carries no meta
// object of its own).
QList<ContainerSideBar::TitleWidget*> headersOf(const ContainerSideBar* container) {
    // Only direct children are looked at, so the headers inside a nested container are not counted
    // as this container's own.
    QList<ContainerSideBar::TitleWidget*> headers;
    for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* header = dynamic_cast<ContainerSideBar::TitleWidget*>(child)) headers.append(header);
    return headers;
}

// One sub-window's tree: an outermost container holding a bar of the given
// class.
struct Tree {
    // The root holds the bar, so destroying a Tree takes the bar with it. The tests about
    // forgotten class state depend on that.
    std::unique_ptr<ContainerSideBar> root;
    SideBar* bar;

    Tree(unsigned long long rootClass, unsigned long long barClass,
         const QString& title = QStringLiteral("Info")) {
        root = std::make_unique<ContainerSideBar>(rootClass);
        bar = new SideBar(barClass);
        bar->setTitle(title);
        bar->setInfoText(QStringLiteral("tip"));
        root->addSideBar(bar);
        root->setVisible(true);
    }

    // The list's value() gives a null pointer when there is no header, instead of failing on the
    // index.
    ContainerSideBar::TitleWidget* header() const { return headersOf(root.get()).value(0); }
};

// Classes are process-wide: every test takes its own.
unsigned long long nextClass() {
    // The first class handed out is 0x100000002, too large for 32 bits, and each call moves on by
    // two, so no two calls return the same class.
    static unsigned long long next = 0x100000000ULL;
    return next += 2;
}

}  // namespace

class TestBarsSideBar : public QObject {
    Q_OBJECT

private slots:
    void barsOfOneClassShowAndHideTogether() {
        const unsigned long long rootClass = nextClass();
        const unsigned long long barClass = nextClass();
        Tree first(rootClass, barClass);
        Tree second(rootClass, barClass);
        // This tree shares the root class but not the bar class, so it shows that only the bar's
        // own class decides who follows the click.
        Tree other(rootClass, nextClass());
        QVERIFY(first.bar->isHidden());
        QVERIFY(!first.bar->visible());

        QSignalSpy toggledFirst(first.bar, &SideBar::toggledVisible);
        QSignalSpy toggledSecond(second.bar, &SideBar::toggledVisible);
        // The string form is resolved at run time and has to match the signal's declared spelling
        // exactly. A mismatch would compile, hence the isValid check below.
        QSignalSpy gotFirst(first.bar, SIGNAL(gotVisbile(SideBar*)));
        QSignalSpy gotSecond(second.bar, SIGNAL(gotVisbile(SideBar*)));
        QVERIFY(gotFirst.isValid());

        // A click on the header of the second tree's bar.
        QTest::mouseClick(second.header(), Qt::LeftButton);
        QVERIFY(!first.bar->isHidden());
        QVERIFY(!second.bar->isHidden());
        QVERIFY(other.bar->isHidden());
        QVERIFY(first.bar->visible());
        // Only the bar that was asked to change reports toggledVisible, while every bar that came
        // into view reports gotVisbile with itself as the argument. So the first bar sends just
        // the second signal.
        QCOMPARE(toggledSecond.count(), 1);
        QCOMPARE(toggledFirst.count(), 0);
        QCOMPARE(gotFirst.count(), 1);
        QCOMPARE(gotFirst.at(0).at(0).value<SideBar*>(), first.bar);
        QCOMPARE(gotSecond.count(), 1);

        // Asking again changes nothing and sends nothing.
        first.bar->toggleVisible(true);
        QCOMPARE(toggledFirst.count(), 0);
        QCOMPARE(gotFirst.count(), 1);

        first.bar->toggleVisible(false);
        QVERIFY(first.bar->isHidden());
        QVERIFY(second.bar->isHidden());
        QVERIFY(!second.bar->visible());
        QCOMPARE(toggledFirst.count(), 1);
        // This 1 is still the one from the click: hiding through the first bar adds nothing to the
        // second bar's count.
        QCOMPARE(toggledSecond.count(), 1);
        // The headers stay.
        QVERIFY(!first.header()->isHidden());
    }

    void outermostContainerIsNeverFolded() {
        Tree tree(nextClass(), nextClass());
        QSignalSpy toggled(tree.root.get(), &SideBar::toggledVisible);
        // The request to hide has to be dropped entirely, with neither a change nor a signal.
        tree.root->toggleVisible(false);
        QVERIFY(!tree.root->isHidden());
        QCOMPARE(toggled.count(), 0);
    }

    void newBarOpensInItsClassState() {
        const unsigned long long rootClass = nextClass();
        const unsigned long long barClass = nextClass();
        // Held by pointer so that the test can choose when each tree goes. The class keeps its
        // state as long as one of its bars exists.
        auto first = std::make_unique<Tree>(rootClass, barClass);
        first->bar->toggleVisible(true);
        auto second = std::make_unique<Tree>(rootClass, barClass);
        QVERIFY(!second->bar->isHidden());

        // The last bar of a class gone: the next one starts hidden again.
        first.reset();
        second.reset();
        {
            Tree third(rootClass, barClass);
            // The bar is open when its scope ends, and it was the last of its class, so the fourth
            // tree must not inherit the open state.
            third.bar->toggleVisible(true);
        }
        Tree fourth(rootClass, barClass);
        QVERIFY(fourth.bar->isHidden());
        QVERIFY(!fourth.bar->visible());
    }

    void defaultVisibilityOfAClass() {
        const unsigned long long barClass = nextClass();
        SideBar::setDefaultVisibility(barClass, true);
        {
            Tree tree(nextClass(), barClass);
            QVERIFY(!tree.bar->isHidden());
            // Hiding the bar changes the state of the class but not its default. Once this last
            // bar is gone, the next one opens by the default again.
            tree.bar->toggleVisible(false);
        }
        Tree again(nextClass(), barClass);
        QVERIFY(!again.bar->isHidden());
    }

    void levelsAndHeaderHeights() {
        const unsigned long long childClass = nextClass();
        // Only the child's class gets a visible default. The inner container's class has none, so
        // it starts hidden, as the checks further down compare.
        SideBar::setDefaultVisibility(childClass, true);
        auto* inner = new ContainerSideBar(nextClass());
        inner->setTitle(QStringLiteral("Info"));
        auto* child = new SideBar(childClass);
        child->setTitle(QStringLiteral("Cursor Info"));
        inner->addSideBar(child);
        QCOMPARE(child->level(), 1u);
        QCOMPARE(child->parentSideBar(), inner);

        ContainerSideBar root(nextClass());
        // Adding the inner container moves the whole branch one level down: it goes from 0 to 1
        // and the child from 1 to 2. Levels follow the current tree and are not fixed when a bar
        // is added.
        root.addSideBar(inner);
        QCOMPARE(root.level(), 0u);
        QCOMPARE(inner->level(), 1u);
        QCOMPARE(child->level(), 2u);
        QCOMPARE(root.titleHeight(), 0);
        QCOMPARE(inner->titleHeight(), 30);
        QCOMPARE(child->titleHeight(), 25);
        // Iteration covers the direct side bars only, so the child inside the inner container is
        // not counted.
        QCOMPARE(std::distance(root.begin(), root.end()), 1);
        QCOMPARE(*root.begin(), static_cast<SideBar*>(inner));
        QVERIFY(!child->isHidden());
        QVERIFY(inner->isHidden());
        QCOMPARE(child->maximumWidth(), SideBar::maxSideBarWidth);
        // The checked-box image of the side-bar style is compiled in.
        QVERIFY(QFile::exists(QStringLiteral(":/icons/checkedWhiteBackground.png")));

        const QList<ContainerSideBar::TitleWidget*> headers = headersOf(inner);
        QCOMPARE(headers.size(), 1);
        // The header sits in the inner container but takes the height of the bar it stands for, 25
        // at level 2.
        QCOMPARE(headers.front()->sizeHint().height(), 25);
    }

    void headerTrianglePointsByState() {
        // The title is empty, so no text can cover the pixels sampled below.
        Tree tree(nextClass(), nextClass(), QString());
        tree.root->resize(300, 200);
        tree.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.root.get()));
        ContainerSideBar::TitleWidget* header = tree.header();
        QCOMPARE(header->height(), 30);
        QCOMPARE(header->toolTip(), QStringLiteral("tip"));
        // Level 1: folded, the triangle (10, 10), (18, 15), (10, 20) points
        // right; unfolded, (10, 10), (20, 10), (15, 18) points down.
        auto white = [](const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) > 200; };
        QImage folded = header->grab().toImage();
        // The two points tell the triangles apart. At x = 11 the folded one reaches from about y =
        // 11 to 19 and so covers 17, while the unfolded one ends near 12. At (15, 12) it is the
        // other way round, as the folded one only begins at about 13 there.
        QVERIFY(white(folded, 11, 17));
        QVERIFY(!white(folded, 15, 12));
        tree.bar->toggleVisible(true);
        QImage open = header->grab().toImage();
        QVERIFY(white(open, 15, 12));
        QVERIFY(!white(open, 11, 17));
        // The bottom line is white across the header.
        QVERIFY(white(open, 150, 29));
    }
};

QTEST_MAIN(TestBarsSideBar)
#include "test_bars_side_bar.moc"
