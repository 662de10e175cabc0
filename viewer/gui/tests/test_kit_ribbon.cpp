// The ribbon (one named tool bar shown at a time, switched by its exclusive
// selector actions) and the popup button (a drop-down holding a widget,
// which takes the focus and keeps Tab among its own fields).
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTest>
#include <QToolBar>

#include "widgets/PopupButton.h"
#include "widgets/RibbonInterface.h"

using ostrel::PopupButton;
using ostrel::RibbonInterface;

namespace {

// The ribbon's layout is a stack with one page per tool bar, indexed in the order of addition. The
// result is null if the layout is of another kind, and callers use it unchecked.
QStackedLayout* pagesOf(RibbonInterface& ribbon) { return qobject_cast<QStackedLayout*>(ribbon.layout()); }

// Tells groups apart by the window title of the page on top; an empty string means that the stack
// has no page.
QString currentGroup(RibbonInterface& ribbon) {
    QWidget* page = pagesOf(ribbon)->currentWidget();
    return page ? page->windowTitle() : QString();
}

}  // namespace

class TestKitRibbon : public QObject {
    Q_OBJECT

private slots:
    void selectorsSwitchGroups() {
        RibbonInterface ribbon(nullptr);
        // An empty ribbon has no page to ask, so its hint is the invalid size (-1, -1).
        QCOMPARE(ribbon.sizeHint(), QSize(-1, -1));
        QCOMPARE(pagesOf(ribbon)->count(), 0);
        QCOMPARE(ribbon.sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
        QCOMPARE(ribbon.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

        QAction* a = ribbon.addToolBar(QStringLiteral("A"));
        QAction* b = ribbon.addToolBar(QStringLiteral("B"));
        QVERIFY(a->isCheckable() && b->isCheckable());
        QCOMPARE(a->text(), QStringLiteral("A"));
        // The first tool bar added is the one shown, and adding B does not take its place.
        QCOMPARE(currentGroup(ribbon), QStringLiteral("A"));
        QAction* open = new QAction(QStringLiteral("Open"), &ribbon);
        ribbon.addAction(QStringLiteral("A"), open);
        // The hint follows the page on top, so it is compared after an action has given that bar
        // some content.
        QCOMPARE(ribbon.sizeHint(), pagesOf(ribbon)->currentWidget()->sizeHint());

        b->trigger();
        QCOMPARE(currentGroup(ribbon), QStringLiteral("B"));
        QVERIFY(b->isChecked());
        QVERIFY(!a->isChecked());
        a->trigger();
        QCOMPARE(currentGroup(ribbon), QStringLiteral("A"));
        QVERIFY(!b->isChecked());

        ribbon.show(QStringLiteral("B"));
        QCOMPARE(currentGroup(ribbon), QStringLiteral("B"));
        // An unknown name leaves the current page as it is instead of blanking the ribbon.
        ribbon.show(QStringLiteral("Missing"));
        QCOMPARE(currentGroup(ribbon), QStringLiteral("B"));

        // Page 0 is A, the first one added, although B is on top at this point.
        const auto* bar = qobject_cast<QToolBar*>(pagesOf(ribbon)->widget(0));
        QVERIFY(!bar->isFloatable() && !bar->isMovable());
        QVERIFY(bar->actions().contains(open));
    }

    void unknownGroupsTakeNothing() {
        RibbonInterface ribbon(nullptr);
        ribbon.addToolBar(QStringLiteral("File"));
        // Lives on the stack and is declared after the ribbon, so it is destroyed first and
        // detaches itself from any widget that holds it.
        QAction action(QStringLiteral("Lost"));
        QLineEdit* edit = new QLineEdit(&ribbon);
        ribbon.addAction(QStringLiteral("Missing"), &action);
        ribbon.addWidget(QStringLiteral("Missing"), edit);
        ribbon.addSeparator(QStringLiteral("Missing"));
        QCOMPARE(pagesOf(ribbon)->count(), 1);
        QVERIFY(action.associatedObjects().isEmpty());
        // A rejected widget keeps the parent it had, so here the ribbon still owns it.
        QCOMPARE(edit->parentWidget(), &ribbon);
        QVERIFY(qobject_cast<QToolBar*>(pagesOf(ribbon)->widget(0))->actions().isEmpty());
    }

    void sameNameTwice() {
        RibbonInterface ribbon(nullptr);
        ribbon.addToolBar(QStringLiteral("A"));
        ribbon.addToolBar(QStringLiteral("Other"));
        // A repeated name does not reuse the old bar: it adds a third page, and from then on the
        // name leads to the newer one. The older bar stays in the stack at index 0, without new
        // actions.
        QAction* newer = ribbon.addToolBar(QStringLiteral("A"));
        QCOMPARE(pagesOf(ribbon)->count(), 3);
        QAction zoom(QStringLiteral("Zoom"));
        ribbon.addAction(QStringLiteral("A"), &zoom);
        auto* older = qobject_cast<QToolBar*>(pagesOf(ribbon)->widget(0));
        auto* latest = qobject_cast<QToolBar*>(pagesOf(ribbon)->widget(2));
        QVERIFY(older->actions().isEmpty());
        QVERIFY(latest->actions().contains(&zoom));
        ribbon.show(QStringLiteral("A"));
        QCOMPARE(pagesOf(ribbon)->currentWidget(), latest);
        // Puts "Other" on top directly through the stack. The newer bar was already showing, so
        // without this step the trigger below would prove nothing.
        pagesOf(ribbon)->setCurrentIndex(1);
        newer->trigger();
        QCOMPARE(pagesOf(ribbon)->currentWidget(), latest);
    }

    void clearDropsTheToolBars() {
        RibbonInterface ribbon(nullptr);
        QAction* selector = ribbon.addToolBar(QStringLiteral("File"));
        QAction open(QStringLiteral("Open"));
        ribbon.addAction(QStringLiteral("File"), &open);
        ribbon.clear();
        // The bars may be removed only once the event loop runs, hence the polling here and for
        // the action's link to its bar.
        QTRY_COMPARE_WITH_TIMEOUT(pagesOf(ribbon)->count(), 0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(open.associatedObjects().isEmpty(), 5000);
        QCOMPARE(ribbon.sizeHint(), QSize(-1, -1));
        // The name is still known but its tool bar is gone: nothing happens.
        QAction save(QStringLiteral("Save"));
        ribbon.addAction(QStringLiteral("File"), &save);
        ribbon.addSeparator(QStringLiteral("File"));
        ribbon.show(QStringLiteral("File"));
        // The selector is used after clear(), so clear() must leave the action itself alive.
        selector->trigger();
        QVERIFY(save.associatedObjects().isEmpty());
    }

    void popupButtonWidth_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("short") << QStringLiteral("Go");
        QTest::newRow("long") << QStringLiteral("localhost:8000 and some more");
        QTest::newRow("empty") << QString();
    }
    void popupButtonWidth() {
        QFETCH(QString, text);
        PopupButton button(new QWidget, nullptr);
        button.setText(text);
        // The width is the text's advance plus a fixed 30 px, so the empty row expects exactly 30.
        QCOMPARE(button.sizeHint().width(), button.fontMetrics().horizontalAdvance(text) + 30);
        // The qualified call bypasses the button's own sizeHint() and gets the plain tool button's
        // height, which must be kept.
        QCOMPARE(button.sizeHint().height(),
                 static_cast<QToolButton&>(button).QToolButton::sizeHint().height());
        QCOMPARE(button.popupMode(), QToolButton::DelayedPopup);
    }

    void popupTakesFocusAndKeepsTab() {
        QWidget window;
        QWidget* fields = new QWidget;
        auto* host = new QLineEdit(fields);
        auto* port = new QLineEdit(fields);
        auto* row = new QHBoxLayout(fields);
        row->addWidget(host);
        row->addWidget(port);
        // Focus given to the container passes to its first field, which is why the host field is
        // the one expected to have it once the menu opens.
        fields->setFocusProxy(host);
        auto* button = new PopupButton(fields, &window);
        QCOMPARE(button->popup(), fields);
        button->setText(QStringLiteral("Monitor"));
        // A field outside the popup that holds the focus beforehand, so the later check shows that
        // opening the menu really moved it.
        auto* other = new QLineEdit(&window);
        other->move(0, 40);
        window.resize(300, 100);
        window.show();
        window.activateWindow();
        // Focus changes take effect only in an active window, so this must come before setFocus().
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();

        QMenu* menu = button->menu();
        QVERIFY(menu);
        // Unlike exec(), popup() returns at once, which lets the test go on sending keys while the
        // menu is open. It opens at the button's lower left corner.
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), host, 5000);

        // Tab wraps around the two fields: host to port, then port to host. Backtab from the first
        // field wraps the other way, to port, and the menu stays open throughout.
        QTest::keyClick(host, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), port);
        QTest::keyClick(port, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), host);
        QTest::keyClick(host, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), port);
        QVERIFY(menu->isVisible());

        // Keys the fields leave alone do not walk through the menu.
        QTest::keyClick(port, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), port);
        QVERIFY(menu->isVisible());

        // The menu must be hidden by the time the call returns; the check below does not wait.
        button->hideMenu();
        QVERIFY(!menu->isVisible());
    }
};

// The widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestKitRibbon)
#include "test_kit_ribbon.moc"
