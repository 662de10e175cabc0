// The colour mode selector beside a real view model: one radio button per
// offered table, two per row, the "Invert Color" box below; picking and
// inverting set the model's contrast record, and the buttons follow records
// from any source without sending one back.
#include <QAbstractButton>
#include <QCheckBox>
#include <QGridLayout>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>

#include <cstdint>

#include <yimage/YColorTable.h>
#include <yimage/YImage.h>

#include "ServiceFixture.h"
#include "bars/ColorModeSelector.h"
#include "bars/SideBar.h"
#include "style/GlobalStyle.h"

using halvren::imglib::YColorTable;
using halvren::imglib::YImage;
using ostrel::ColorModeSelector;
using ostrel::ContrastData;
using ostrel::OstrelService;

namespace {

// Matches the exact text among all buttons below the selector, radio buttons and check box alike;
// null when none has it.
QAbstractButton* button(const ColorModeSelector& selector, const QString& text) {
    for (QAbstractButton* b : selector.findChildren<QAbstractButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Looks at radio buttons alone, so a checked "Invert Color" box does not count. Empty when no
// table is chosen.
QString checkedTable(const ColorModeSelector& selector) {
    for (QRadioButton* b : selector.findChildren<QRadioButton*>())
        if (b->isChecked()) return b->text();
    return QString();
}

// Returns the service's own table object, not a copy, because the tests compare tables by address.
const YColorTable* table(OstrelService* service, const char* identifier) {
    for (const YColorTable* t : service->colorTables())
        if (t->identifier() == identifier) return t;
    return nullptr;
}

// All pixels are 0: the tests need a loaded image, not particular values.
YImage ramp() {
    YImage image(64, 48, std::int32_t(0));
    return image;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. Each builds its own fixture, so a
// contrast or default table set in one does not reach the next.
class TestBarsColorMode : public QObject {
    Q_OBJECT

private slots:
    // On the side-bar panel's dark ground every option shows its circle,
    // white, the chosen one with a dark dot.
    void radioIndicatorsShowOnThePanel() {
        ServiceFixture fixture;
        // Loaded before the selector exists, unlike in the other tests, so the selector cannot
        // rely on the new-image signal and has to take its state from the model when built.
        QVERIFY(fixture.load(ramp()));
        QWidget ground;
        // A rule without a selector also applies to the children, so the bar and the buttons are
        // styled on this ground too.
        ground.setStyleSheet(QStringLiteral("background-color: %1;").arg(GLOBALSTYLE::sidebarColor.name()));
        auto* groundLayout = new QVBoxLayout(&ground);
        auto* bar = new ostrel::SideBar(0x5917);
        groundLayout->addWidget(bar);
        auto* selector = new ColorModeSelector(fixture.service);
        (new QVBoxLayout(bar))->addWidget(selector);
        bar->setVisible(true);
        ground.resize(360, 160);
        ground.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ground));
        // At a device pixel ratio of 1 the picture's pixels are the ground's widget coordinates,
        // which is why the points below are mapped to the ground.
        const QImage shot = ground.grab().toImage();
        const QList<QRadioButton*> buttons = selector->findChildren<QRadioButton*>();
        QCOMPARE(buttons.size(), 4);
        for (QRadioButton* b : buttons) {
            QStyleOptionButton option;
            // Gives the style the button's size and state, from which it places the indicator in
            // the button's own coordinates.
            option.initFrom(b);
            const QRect indicator = b->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, b);
            const QPoint centre = b->mapTo(&ground, indicator.center());
            // Two pixels inside the right edge: in an indicator 16 wide, columns 0 to 15, the
            // centre is 7 and the rim point 7 + 8 - 2 = 13.
            const QPoint rim = centre + QPoint(indicator.width() / 2 - 2, 0);
            QVERIFY2(qGray(shot.pixel(rim)) > 200, qPrintable(b->text()));
            // Checks both cases at once: the chosen button must be dark at its centre, and the
            // others must not be.
            QCOMPARE(qGray(shot.pixel(centre)) < 100, b->isChecked());
        }
    }

    void layoutAndEnabledState() {
        ServiceFixture fixture;
        ColorModeSelector selector(fixture.service);
        const QStringList names{QStringLiteral("High Dynamic Range"), QStringLiteral("Grey Scale"),
                                QStringLiteral("Heat"), QStringLiteral("Rainbow")};
        auto* grid = qobject_cast<QGridLayout*>(selector.layout());
        QVERIFY(grid);
        for (int i = 0; i < names.size(); ++i) {
            QAbstractButton* b = button(selector, names[i]);
            QVERIFY2(b, qPrintable(names[i]));
            // No cell has the index -1, so a button missing from the grid cannot pass as one in
            // row 0 or column 0.
            int row = -1, column = -1, rows = 0, columns = 0;
            grid->getItemPosition(grid->indexOf(b), &row, &column, &rows, &columns);
            // The tables fill the grid row by row: Rainbow, index 3, belongs in row 3 / 2 = 1,
            // column 3 % 2 = 1.
            QCOMPARE(row, i / 2);
            QCOMPARE(column, i % 2);
            QVERIFY(!b->isEnabled());
        }
        QAbstractButton* invert = button(selector, QStringLiteral("Invert Color"));
        QVERIFY(invert);
        int row = -1, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(invert), &row, &column, &rows, &columns);
        // Four tables at two per row take rows 0 and 1, so the box comes in row 2.
        QCOMPARE(row, 2);
        QCOMPARE(column, 0);
        QVERIFY(!invert->isEnabled());

        // The selector was built without an image and its buttons were disabled; loading one has
        // to enable them in place.
        QVERIFY(fixture.load(ramp()));
        for (const QString& name : names) QVERIFY(button(selector, name)->isEnabled());
        QVERIFY(invert->isEnabled());
        // The expected name is read from the model: the record's table if it has one, otherwise
        // the default table.
        QCOMPARE(checkedTable(selector),
                 QString::fromStdString(fixture.service->contrastData().colorTable
                                            ? fixture.service->contrastData().colorTable->identifier()
                                            : fixture.service->defaultColorTable()->identifier()));
    }

    void pickingAndInverting() {
        ServiceFixture fixture;
        ColorModeSelector selector(fixture.service);
        QVERIFY(fixture.load(ramp()));
        OstrelService* service = fixture.service;
        const YColorTable* heat = table(service, "Heat");
        // The inverse is checked here because a null one would make the comparison after inverting
        // meaningless.
        QVERIFY(heat && heat->inverseTable());
        // A copy, since the click below replaces the model's record.
        const ContrastData before = service->contrastData();

        button(selector, QStringLiteral("Heat"))->click();
        QCOMPARE(service->contrastData().colorTable, heat);
        // Picking a table must change the colours alone and keep the contrast limits.
        QCOMPARE(service->contrastData().foreground, before.foreground);
        QCOMPARE(service->contrastData().background, before.background);
        // A picked table also becomes the default one.
        QCOMPARE(service->defaultColorTable(), heat);

        QAbstractButton* invert = button(selector, QStringLiteral("Invert Color"));
        invert->click();
        QCOMPARE(service->contrastData().colorTable, heat->inverseTable());
        // The record now holds the inverse table, yet the button of the table it derives from
        // stays checked.
        QCOMPARE(checkedTable(selector), QStringLiteral("Heat"));
        QVERIFY(invert->isChecked());

        // With "Invert Color" checked a picked table comes inverted.
        const YColorTable* grey = table(service, "Grey Scale");
        button(selector, QStringLiteral("Grey Scale"))->click();
        QCOMPARE(service->contrastData().colorTable, grey->inverseTable());
        QCOMPARE(checkedTable(selector), QStringLiteral("Grey Scale"));
        QVERIFY(invert->isChecked());
        // The default follows the table as sent, inverted, not the plain one behind the button.
        QCOMPARE(service->defaultColorTable(), grey->inverseTable());

        // Unchecking restores the table.
        invert->click();
        QCOMPARE(service->contrastData().colorTable, grey);
        QVERIFY(!invert->isChecked());
    }

    void followsRecordsWithoutSendingBack() {
        ServiceFixture fixture;
        ColorModeSelector selector(fixture.service);
        QVERIFY(fixture.load(ramp()));
        OstrelService* service = fixture.service;
        const YColorTable* rainbow = table(service, "Rainbow");
        // Made after loading, so the signals of the load are not counted.
        QSignalSpy contrast(service, &OstrelService::newContrastSignal);

        ContrastData record = service->contrastData();
        record.colorTable = rainbow->inverseTable();
        service->setContrastData(record);
        // The one signal is the test's own call; an answer from the selector would make it two.
        QCOMPARE(contrast.count(), 1);
        QCOMPARE(checkedTable(selector), QStringLiteral("Rainbow"));
        QVERIFY(button(selector, QStringLiteral("Invert Color"))->isChecked());
        QCOMPARE(service->contrastData().colorTable, rainbow->inverseTable());

        // A record without table: the default table's button, box unchecked,
        // nothing inverted or sent.
        service->setDefaultColorTable(table(service, "Heat"));
        record.colorTable = nullptr;
        service->setContrastData(record);
        // The count goes on from the first record: two calls, two signals.
        QCOMPARE(contrast.count(), 2);
        QCOMPARE(checkedTable(selector), QStringLiteral("Heat"));
        QVERIFY(!button(selector, QStringLiteral("Invert Color"))->isChecked());
        // The cast gives both sides one type, as QCOMPARE needs. The record must stay without a
        // table although Heat's button is checked.
        QCOMPARE(service->contrastData().colorTable, static_cast<const YColorTable*>(nullptr));
    }

    void recordFromAnotherViewOfTheGroup() {
        ServiceFixture fixture;
        // The same name "1" as the fixture's service puts both views in one group. The selector
        // knows only the fixture's.
        OstrelService* other = fixture.core.newService(QStringLiteral("1"));
        ColorModeSelector selector(fixture.service);
        QVERIFY(fixture.load(ramp()));
        {
            QSignalSpy loaded(other, &OstrelService::newImageSignal);
            other->openImage(ramp());
            // The count is looked at first because wait() sees only signals that come after it
            // starts.
            QVERIFY(loaded.count() > 0 || loaded.wait(20000));
        }
        // Made after the other view's load, so that the signals of the load stay out of the count.
        QSignalSpy sentBack(other, &OstrelService::newContrastSignal);
        ContrastData record = other->contrastData();
        record.colorTable = table(other, "Grey Scale");
        other->setContrastData(record);
        // Polls while events run, as the record may take a while to reach the selector's view.
        QTRY_COMPARE_WITH_TIMEOUT(checkedTable(selector), QStringLiteral("Grey Scale"), 5000);
        // Compared by address, so both views must offer the same table objects.
        QCOMPARE(fixture.service->contrastData().colorTable, table(other, "Grey Scale"));
        // One record back, and no second one after it.
        QTRY_VERIFY_WITH_TIMEOUT(sentBack.count() >= 1, 5000);
        // Runs the event loop for 50 ms, so that a second record would have time to arrive before
        // the count is checked.
        QTest::qWait(50);
        QCOMPARE(sentBack.count(), 1);
    }
};

// Provides main() with the QApplication that widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in this source, not in a header.
QTEST_MAIN(TestBarsColorMode)
#include "test_bars_color_mode.moc"
