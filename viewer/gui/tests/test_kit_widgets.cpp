// The small widgets: the delayed line edit, the SVG widget, the drop-down
// that opens below the nearest button, the contrast strip and the go-to
// button over a real view model with images from our CBF writer.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>

#include <yimage/YColorTable.h>
#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>

#include "ServiceFixture.h"
#include "widgets/DelayedLineEdit.h"
#include "widgets/DropDownWidget.h"
#include "widgets/FastContrastControl.h"
#include "widgets/GotoButton.h"
#include "widgets/GotoWidget.h"
#include "widgets/SvgWidget.h"

using halvren::imglib::YColorTable;
using halvren::imglib::YImage;
using ostrel::ContrastData;

namespace {

// Runs check once the drop-down (or any pop-up) is open, then closes it;
// opener is what opens it and returns once it is closed.
bool whileOpen(const std::function<void()>& opener, const std::function<void(QMenu*)>& check) {
    // Stays false if no menu was up when the timer ran, so callers wrap the call in QVERIFY and a
    // check that was never reached fails the test instead of passing unseen.
    bool ran = false;
    // The timer is set before opener runs because opener blocks in the menu's own event loop, and
    // that loop is what fires the timer. The lambda holds references to the locals here, so opener
    // has to run an event loop before it returns.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        ran = true;
        check(menu);
        // check may have closed the menu itself, for instance by pressing a button in it.
        // Otherwise closing it here ends the nested event loop and lets opener return.
        if (menu->isVisible()) menu->close();
    });
    opener();
    return ran;
}

// Drops the alpha byte, so that results compare directly with 0xRRGGBB values whatever alpha the
// grabbed image carries.
QRgb pixel(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffff; }

}  // namespace

// QTest runs each private slot as a test. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row and reads its columns with QFETCH; the
// column names have to match in both.
class TestKitWidgets : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. An animated menu takes time to appear, while whileOpen
    // looks at it on the first turn of the event loop.
    void initTestCase() { QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false); }

    // Each row gives the text at construction, the keys typed, whether Return ends the editing,
    // and the full list of texts expected from delayedTextEdited, in order.
    void delayedLineEdit_data() {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("finish");
        QTest::addColumn<QStringList>("reports");
        QTest::newRow("typing quickly")
            << QString() << QStringLiteral("abc") << false << QStringList{QStringLiteral("abc")};
        // Return has to deliver the pending text at once and also stop the timer, or "ab" would be
        // reported a second time when the delay runs out.
        QTest::newRow("leaving right after typing")
            << QString() << QStringLiteral("ab") << true << QStringList{QStringLiteral("ab")};
        QTest::newRow("leaving without change") << QString() << QString() << true << QStringList{};
        // A non-empty initial text counts as not yet reported: the first end of editing sends
        // "localhost" though no key was pressed. With an empty initial text, as in the row before,
        // nothing is sent.
        QTest::newRow("initial text, leaving without change")
            << QStringLiteral("localhost") << QString() << true << QStringList{QStringLiteral("localhost")};
        QTest::newRow("initial text, typing")
            << QStringLiteral("host") << QStringLiteral("1") << false << QStringList{QStringLiteral("host1")};
    }
    void delayedLineEdit() {
        QFETCH(QString, initial);
        QFETCH(QString, typed);
        QFETCH(bool, finish);
        QFETCH(QStringList, reports);
        ostrel::DelayedLineEdit edit(initial, 500, nullptr);
        QSignalSpy spy(&edit, &ostrel::DelayedLineEdit::delayedTextEdited);
        // Typed keys have to land behind the initial text: "host" and the key 1 make "host1".
        edit.setCursorPosition(initial.size());

        // Timed from before the first key: the delay runs from the last one,
        // so it can only look longer here, however slowly the keys went.
        QElapsedTimer clock;
        clock.start();
        QTest::keyClicks(&edit, typed);
        if (finish) {
            QTest::keyClick(&edit, Qt::Key_Return);
            // At once, not after the delay.
            QCOMPARE(spy.count(), int(reports.size()));
        } else {
            // Three keys must give one report, so the wait covers the whole delay of 500 ms with
            // room for a slow machine. The lower bound of 450 ms leaves some slack for a timer
            // that fires slightly early.
            QVERIFY(spy.wait(2000));
            QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
        }
        // Nothing more arrives, neither from the timer nor from a second end of
        // editing without change.
        QVERIFY(!spy.wait(800));
        // For the rows without finish this is the first Return, pressed after the timer has
        // already reported the text; for the others it is the second. Neither may add a report.
        QTest::keyClick(&edit, Qt::Key_Return);
        QStringList got;
        // Comparing the collected texts, and not just their number, also catches a report sent
        // with a half-typed text such as "a" or "ab".
        for (const QList<QVariant>& call : spy) got << call.at(0).toString();
        QCOMPARE(got, reports);
    }

    // The picture is 100 by 50, so setting one dimension gives the other at a ratio of 2 to 1. The
    // origin is half the free space, rounded down.
    void svgWidget_data() {
        QTest::addColumn<QString>("dimension");
        QTest::addColumn<int>("value");
        QTest::addColumn<QSize>("painted");
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<QPoint>("origin");
        // Height 15 gives width 30. The origin is (200 - 30) / 2 = 85 and (100 - 15) / 2 = 42.5,
        // cut to 42.
        QTest::newRow("height 15, centred")
            << "height" << 15 << QSize(30, 15) << QSize(200, 100) << QPoint(85, 42);
        // Width 41 gives height 20.5, cut to 20. The origin is (100 - 41) / 2 = 29.5, cut to 29,
        // and (40 - 20) / 2 = 10.
        QTest::newRow("width 41, truncated")
            << "width" << 41 << QSize(41, 20) << QSize(100, 40) << QPoint(29, 10);
        // Centring 120 by 60 in 100 by 50 would start at (-10, -5). The origin is held at (0, 0)
        // instead, so the picture is cut off at the right and at the bottom only.
        QTest::newRow("larger than the widget")
            << "width" << 120 << QSize(120, 60) << QSize(100, 50) << QPoint(0, 0);
    }
    void svgWidget() {
        QFETCH(QString, dimension);
        QFETCH(int, value);
        QFETCH(QSize, painted);
        QFETCH(QSize, widget);
        QFETCH(QPoint, origin);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("box.svg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\" viewBox=\"0 0 100 50\">"
            "<rect x=\"0\" y=\"0\" width=\"100\" height=\"50\" fill=\"#ff0000\"/></svg>");
        file.close();

        ostrel::SvgWidget svg(path);
        QVERIFY(!svg.parent());
        QCOMPARE(svg.defaultSize(), QSize(100, 50));
        // Until a height or width is set, the size hint is the default size read from the file.
        QCOMPARE(svg.sizeHint(), QSize(100, 50));
        if (dimension == QLatin1String("height"))
            svg.setHeight(value);
        else
            svg.setWidth(value);
        QCOMPARE(svg.sizeHint(), painted);

        svg.resize(widget);
        QImage image = svg.grab().toImage();
        // For the oversized row this rectangle reaches beyond the widget, so each grabbed pixel
        // away from the top and left edges has to be red and none counts as outside.
        const QRect expected(origin, painted);
        for (int y = 0; y < widget.height(); ++y)
            for (int x = 0; x < widget.width(); ++x) {
                // Edges may be blended; look at whole pixels only.
                const bool inside = expected.adjusted(1, 1, -1, -1).contains(x, y);
                // Together with inside this leaves a ring one pixel to either side of the edge
                // unchecked, where antialiasing may mix red with the background.
                const bool outside = !expected.adjusted(-1, -1, 1, 1).contains(x, y);
                if (inside) QCOMPARE(pixel(image, x, y), QRgb(0xff0000));
                if (outside) QVERIFY(pixel(image, x, y) != QRgb(0xff0000));
            }
    }

    void dropDownOpensBelowNearestButton_data() {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("pointerNear");
        QTest::addColumn<int>("expected");  // index of the button, -1 for (0, 0)
        QTest::newRow("near the left button") << 2 << 0 << 0;
        QTest::newRow("near the right button") << 2 << 1 << 1;
        QTest::newRow("no button") << 0 << 0 << -1;
    }
    void dropDownOpensBelowNearestButton() {
        QFETCH(int, buttons);
        QFETCH(int, pointerNear);
        QFETCH(int, expected);
        QWidget window;
        window.setGeometry(100, 100, 500, 200);
        auto* dropDown = new ostrel::DropDownWidget(&window);
        dropDown->setMinimumSize(50, 20);
        QList<QToolButton*> shown;
        for (int i = 0; i < buttons; ++i) {
            auto* button = new QToolButton(&window);
            // Both buttons carry the same action, so triggering it does not tell which button was
            // meant. The position of the pointer has to decide.
            button->setDefaultAction(dropDown->action());
            // The buttons are 300 pixels apart and 40 wide, so a pointer in the middle of one is
            // clearly nearer to it than to the other.
            button->setGeometry(20 + 300 * i, 20, 40, 30);
            shown << button;
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // (20, 15) is the middle of a button of 40 by 30. Without buttons the pointer stays where
        // it is, as the menu then goes to the screen's corner anyway.
        if (!shown.isEmpty()) QCursor::setPos(shown[pointerNear]->mapToGlobal(QPoint(20, 15)));

        QPoint at;
        // The position is copied while the menu is open and compared after whileOpen has returned.
        // A failing QCOMPARE inside the lambda would only leave the lambda.
        QVERIFY(whileOpen([&] { dropDown->action()->trigger(); }, [&](QMenu* menu) { at = menu->pos(); }));
        if (expected < 0) {
            // The menu keeps its small margin from the screen's edge.
            QVERIFY2(at.manhattanLength() <= 4, qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
        } else {
            // The menu's top left corner meets the button's bottom left corner. With the window at
            // (100, 100) the left button gives (120, 150) and the right one (420, 150).
            QCOMPARE(at, shown[expected]->mapToGlobal(QPoint(0, shown[expected]->height())));
        }
    }

    void contrastDrag() {
        ServiceFixture fixture;
        QVERIFY(fixture.load(YImage(64, 48, 7)));
        const YColorTable* grey = &YColorTable::grey();
        // Equal foreground and background put the mark at the left end of the strip, where the
        // drag below picks it up.
        fixture.service->setContrastData(ContrastData(100, 100, grey, false));

        QWidget bar;
        auto* control = new ostrel::FastContrastControl(&bar, fixture.service);
        QCOMPARE(control->sizeHint(), QSize(200, 30));
        QCOMPARE(
            control->action()->toolTip(),
            QStringLiteral(
                "Set image contrast. For a more sophisticated tool refer to Tools -> View -> Histogram."));
        QVERIFY(!control->action()->icon().isNull());

        // Created after the contrast was set above, so that only the records of the drag are
        // counted.
        QSignalSpy records(fixture.service, &ostrel::OstrelService::newContrastSignal);
        int width = 0;
        QList<double> foregrounds;
        QVERIFY(whileOpen([&] { control->action()->trigger(); },
                          [&](QMenu*) {
                              width = control->width();
                              auto move = [&](int x) {
                                  QTest::mouseMove(control, QPoint(x, 15));
                                  // Read back after each move, which gives the whole course of the
                                  // drag and not just its end.
                                  foregrounds << fixture.service->contrastData().foreground;
                              };
                              // The mark starts at x = 0 (foreground = background).
                              QTest::mousePress(control, Qt::LeftButton, {}, QPoint(0, 15));
                              move(30);
                              move(-50);  // left of the strip: clamped at 0
                              move(60);
                              move(2000);  // right of the strip: clamped at width - 1
                              QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(2000, 15));
                          }));
        QCOMPARE(width, 200);
        // The strip spans 22 steps on an asinh scale that starts at the background. A mark at
        // pixel x therefore means foreground = sinh(x * 0.11 + asinh(background)), cut to a whole
        // number. This relies on the width of 200 checked above.
        const double unit = 22.0 / 200;
        // The mark follows the pointer's movement from the clamped place:
        // from 0 at x = -50 to x = 60 is 110 pixels. The view holds a level
        // to what its 32-bit integer pixels can hold.
        const QList<double> expected = {
            std::trunc(std::sinh(30 * unit + std::asinh(100.0))), 100.0,
            std::trunc(std::sinh(110 * unit + std::asinh(100.0))),
            std::min(2147483647.0, std::trunc(std::sinh(199 * unit + std::asinh(100.0))))};
        // Makes sure the last expected value really tests the upper limit: the formula gives about
        // 3.2e11 at pixel 199, far above 2147483647.
        QVERIFY(std::sinh(199 * unit + std::asinh(100.0)) > 2147483647.0);
        QCOMPARE(foregrounds, expected);
        QVERIFY(expected[0] > 2000 && expected[0] < 3000);  // about 100 e^3.3

        // One record per move with the fast flag, one more on release without.
        QCOMPARE(records.count(), 5);
        // Records 0 to 3 come from the moves and record 4 from the release. The drag changes the
        // foreground alone; background and colour table have to come through untouched, the table
        // as the very same pointer.
        for (int i = 0; i < 5; ++i) {
            const auto record = records.at(i).at(0).value<ContrastData>();
            QCOMPARE(record.fastUpdate, i < 4);
            QCOMPARE(record.background, 100.0);
            QCOMPARE(record.colorTable, grey);
        }
        // The release repeats the last level without the fast flag and must not change it,
        // although the pointer is at x = 2000.
        QCOMPARE(fixture.service->contrastData().foreground, expected[3]);
    }

    // mark is the pixel where the mark should lie; the test computes the foreground from it with
    // the inverse of the strip's scale.
    void contrastStripColours_data() {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<double>("background");
        QTest::addColumn<int>("mark");
        QTest::newRow("no image: background only") << false << 100.0 << 0;
        QTest::newRow("grey ramp") << true << 100.0 << 100;
        QTest::newRow("foreground beyond the integer range") << true << 0.0 << 190;
    }
    void contrastStripColours() {
        QFETCH(bool, loaded);
        QFETCH(double, background);
        QFETCH(int, mark);
        ServiceFixture fixture;
        if (loaded) QVERIFY(fixture.load(YImage(64, 48, 7)));
        // For mark 100 and background 100 the exponent grows by 11, which gives a foreground of
        // about 6 million. For mark 190 and background 0 it is sinh(20.9), about 597 million.
        const double foreground = std::trunc(std::sinh(mark * 22.0 / 200 + std::asinh(background)));
        fixture.service->setContrastData(ContrastData(foreground, background, &YColorTable::grey(), false));
        // The foreground of this row still fits a 32-bit integer; it is the value of logForeground
        // that goes past the range. The check keeps the row from losing its point if the numbers
        // above are changed.
        if (mark == 190) QVERIFY(fixture.service->contrastData().logForeground() > 2147483646.0);

        QWidget bar;
        auto* control = new ostrel::FastContrastControl(&bar, fixture.service);
        QImage strip;
        QVERIFY(whileOpen([&] { control->action()->trigger(); },
                          [&](QMenu*) { strip = control->grab().toImage(); }));
        QCOMPARE(strip.width(), 200);
        const int y = 15;
        if (!loaded) {
            // Includes the pixels around x = 0, where the mark would lie: without an image the
            // mark is not drawn either.
            for (int x = 0; x < strip.width(); ++x) QCOMPARE(pixel(strip, x, y), QRgb(0x3c3c3c));
            return;
        }
        // The grey table runs from white at the background to black at the
        // foreground and beyond, darker to the right; the mark covers
        // mark - 5 .. mark + 5.
        auto grey = [&](int x) { return qGray(strip.pixel(x, y)); };
        // One pixel right of the mark's reach the foreground is passed, so the strip is black from
        // here to its right end.
        QCOMPARE(pixel(strip, mark + 6, y), QRgb(0x000000));
        QCOMPARE(pixel(strip, 199, y), QRgb(0x000000));
        QCOMPARE(pixel(strip, 6, y), QRgb(0xffffff));
        // Neighbours may be equal, since the table has fewer greys than a smooth ramp would need;
        // a pixel may only not be lighter than the one to its left.
        for (int x = 7; x < mark - 6; ++x) QVERIFY2(grey(x) <= grey(x - 1), qPrintable(QString::number(x)));
        // Just left of the mark the grey must lie strictly between white and black, which tells a
        // ramp from a hard step at the foreground.
        QVERIFY(grey(mark - 7) < 255 && grey(mark - 7) > 0);
        // The mark is drawn over the strip.
        bool markSeen = false;
        for (int x = mark - 5; x <= mark + 5; ++x)
            markSeen |= pixel(strip, x, y) != pixel(strip, mark + 6, y);
        QVERIFY(markSeen);
    }

    // The box shows the image shown while the series grows, and keeps a
    // number typed into it through re-reads and images shown, until Return
    // loads it.
    void gotoKeepsWhatIsTyped() {
        QTemporaryDir dir;
        auto write = [&](int k) {
            // The number is padded to five digits, so k = 3 gives grow_00003.cbf. Files that
            // differ only in this number form the series, and the number is what imageIndex and
            // the box show.
            const QString path = dir.filePath(QStringLiteral("grow_%1.cbf").arg(k, 5, 10, QLatin1Char('0')));
            halvren::imglib::YImageWriter::write(YImage(8, 6, k), QFile::encodeName(path).toStdString(),
                                                 halvren::imglib::YImageWriter::CBF);
            return path;
        };
        for (int k = 1; k <= 3; ++k) write(k);
        ServiceFixture fixture;
        ostrel::OstrelService* service = fixture.service;
        QSignalSpy images(service, &ostrel::OstrelService::newImageSignal);
        QSignalSpy rereads(service, &ostrel::OstrelService::imageContainerChangedSignal);
        service->openImage(QFile::encodeName(dir.filePath(QStringLiteral("grow_00003.cbf"))).constData());
        QVERIFY(images.wait(20000));
        ostrel::GotoWidget widget(service, nullptr);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        auto* spin = widget.findChild<QSpinBox*>();
        QCOMPARE(spin->value(), 3);

        // Grown and shown: the box follows the image shown.
        write(4);
        // No re-read is asked for here: opening by number has to find the file written after the
        // series was opened, and the box's range has to grow with it.
        service->openImage(4);
        QTRY_COMPARE_WITH_TIMEOUT(service->imageIndex(), 4, 20000);
        QCOMPARE(spin->maximum(), 4);
        QCOMPARE(spin->value(), 4);

        // Typed: kept through a re-read that finds more and an image shown.
        spin->setFocus();
        // The 4 has to be selected so that the key replaces it. Typed next to it, the digit would
        // make 24 or 42, beyond the maximum of 4.
        spin->selectAll();
        QTest::keyClicks(spin, QStringLiteral("2"));
        QCOMPARE(spin->value(), 2);
        write(5);
        rereads.clear();
        // The comma expression asks for a new scan on every poll and then tests whether a re-read
        // was reported, as a single scan might come too early to see the new file. The spy was
        // cleared after the write, so older reports do not count.
        QTRY_VERIFY_WITH_TIMEOUT((service->scanImageContainer(), rereads.count() > 0), 20000);
        QCOMPARE(spin->maximum(), 5);
        images.clear();
        service->openImage(5);
        // Waits for the image itself, since the box gives nothing to wait for: its value is
        // expected not to change.
        QVERIFY(images.wait(20000));
        QCOMPARE(service->imageIndex(), 5);
        QCOMPARE(spin->value(), 2);
        QTest::keyClick(spin, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(service->imageIndex(), 2, 20000);
        QCOMPARE(spin->value(), 2);
        // Taken: the box follows the image shown again.
        service->openImage(5);
        QTRY_COMPARE_WITH_TIMEOUT(spin->value(), 5, 20000);
    }

    void gotoKeepsTheNumberSelected_data() {
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("next");
        QTest::newRow("one digit") << 3 << 4;
        // Here the selection has to grow along with the text. Restoring the old length of one
        // character would leave the 0 of 10 unselected.
        QTest::newRow("one digit to two") << 9 << 10;
        QTest::newRow("two digits") << 10 << 11;
    }
    void gotoKeepsTheNumberSelected() {
        // The number selected to be typed over, and an image shown before the
        // first digit: the box shows the new number, still selected, and the
        // digit replaces it.
        QFETCH(int, shown);
        QFETCH(int, next);
        QTemporaryDir dir;
        auto path = [&](int k) {
            return QFile::encodeName(
                       dir.filePath(QStringLiteral("sel_%1.cbf").arg(k, 5, 10, QLatin1Char('0'))))
                .toStdString();
        };
        // Twelve files keep all the numbers used in range and still put the combinations of two
        // numbers, such as 42 or 102, out of range.
        for (int k = 1; k <= 12; ++k)
            halvren::imglib::YImageWriter::write(YImage(8, 6, k), path(k),
                                                 halvren::imglib::YImageWriter::CBF);
        ServiceFixture fixture;
        ostrel::OstrelService* service = fixture.service;
        QSignalSpy images(service, &ostrel::OstrelService::newImageSignal);
        service->openImage(path(shown).c_str());
        QVERIFY(images.wait(20000));
        ostrel::GotoWidget widget(service, nullptr);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        auto* spin = widget.findChild<QSpinBox*>();
        // QSpinBox does not show its selection in its public interface, so it is read from the
        // line edit inside it.
        auto* edit = spin->findChild<QLineEdit*>();
        QVERIFY(edit);
        spin->setFocus();
        QTRY_VERIFY(spin->hasFocus());
        spin->selectAll();
        QCOMPARE(edit->selectedText(), QString::number(shown));
        images.clear();
        service->openImage(next);
        QVERIFY(images.wait(20000));
        QCOMPARE(spin->value(), next);
        QCOMPARE(edit->selectedText(), QString::number(next));
        QTest::keyClicks(spin, QStringLiteral("2"));
        // Proves that the digit replaced the number: next to a 4 it would have made 24 or 42,
        // which the box does not accept.
        QCOMPARE(spin->value(), 2);
    }

    // Image 3 is open at the start. chosen is the number put into the box, loaded the image
    // expected afterwards, so 3 stands for nothing loaded.
    void gotoButton_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<int>("loaded");
        QTest::newRow("Return loads") << "return" << 5 << 5;
        QTest::newRow("Load File loads") << "load" << 2 << 2;
        QTest::newRow("Cancel keeps") << "cancel" << 5 << 3;
        QTest::newRow("closed without a choice keeps") << "none" << 5 << 3;
    }
    void gotoButton() {
        QFETCH(QString, how);
        QFETCH(int, chosen);
        QFETCH(int, loaded);
        QTemporaryDir dir;
        auto write = [&](int k) {
            const QString path = dir.filePath(QStringLiteral("scan_%1.cbf").arg(k, 5, 10, QLatin1Char('0')));
            halvren::imglib::YImageWriter::write(YImage(8, 6, k), QFile::encodeName(path).toStdString(),
                                                 halvren::imglib::YImageWriter::CBF);
            return path;
        };
        for (int k = 1; k <= 5; ++k) write(k);
        ServiceFixture fixture;
        ostrel::OstrelService* service = fixture.service;
        QSignalSpy images(service, &ostrel::OstrelService::newImageSignal);
        service->openImage(QFile::encodeName(dir.filePath(QStringLiteral("scan_00003.cbf"))).constData());
        QVERIFY(images.wait(20000));
        QCOMPARE(service->imageIndex(), 3);

        QWidget bar;
        auto* button = new ostrel::GotoButton(service, &bar);
        button->resize(40, 30);
        bar.resize(200, 60);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        // With InstantPopup a mouse press opens the menu and returns only once it is closed, which
        // is what whileOpen needs from its opener below.
        QCOMPARE(button->popupMode(), QToolButton::InstantPopup);
        auto* widget = qobject_cast<ostrel::GotoWidget*>(button->popup());
        QVERIFY(widget);
        auto* spin = widget->findChild<QSpinBox*>();
        auto* slider = widget->findChild<QSlider*>();
        QCOMPARE(spin->minimum(), 1);
        QCOMPARE(spin->maximum(), 5);
        QCOMPARE(spin->value(), 3);
        QCOMPARE(slider->value(), 3);
        // Box and slider have to follow each other in both directions, so each is changed once and
        // the other one read.
        slider->setValue(4);
        QCOMPARE(spin->value(), 4);
        spin->setValue(2);
        QCOMPARE(slider->value(), 2);

        // A file that appears later is in range when the drop-down opens.
        write(6);
        // Removes the record of image 3, so that a count above zero later on means an image loaded
        // from the drop-down.
        images.clear();
        QSignalSpy loads(widget, &ostrel::GotoWidget::loadFile);
        QSignalSpy cancels(widget, &ostrel::GotoWidget::cancel);
        // Results are carried out of the lambda and checked after it. Should the QTRY_COMPARE
        // inside fail, it leaves only the lambda, and this value stays 0.
        int maximumWhenOpen = 0;
        bool closedByChoice = false;
        QVERIFY(whileOpen([&] { QTest::mousePress(button, Qt::LeftButton); },
                          [&](QMenu* menu) {
                              QTRY_COMPARE_WITH_TIMEOUT(spin->maximum(), 6, 10000);
                              maximumWhenOpen = spin->maximum();
                              spin->setValue(chosen);
                              QPushButton* load = nullptr;
                              QPushButton* cancel = nullptr;
                              // Any button not labelled "Load File" is taken for the cancel
                              // button, which holds as long as the popup has just these two.
                              for (QPushButton* b : widget->findChildren<QPushButton*>())
                                  (b->text() == QLatin1String("Load File") ? load : cancel) = b;
                              // The two buttons get a press without a release, so the press alone
                              // has to make the choice and close the menu.
                              if (how == QLatin1String("return"))
                                  QTest::keyClick(spin, Qt::Key_Return);
                              else if (how == QLatin1String("load"))
                                  QTest::mousePress(load, Qt::LeftButton);
                              else if (how == QLatin1String("cancel"))
                                  QTest::mousePress(cancel, Qt::LeftButton);
                              // Read before whileOpen closes what is still open. Only the row
                              // "none" may find the menu visible here.
                              closedByChoice = !menu->isVisible();
                          }));
        QCOMPARE(maximumWhenOpen, 6);
        QCOMPARE(closedByChoice, how != QLatin1String("none"));
        QCOMPARE(loads.count(), int(how == QLatin1String("return") || how == QLatin1String("load")));
        QCOMPARE(cancels.count(), int(how == QLatin1String("cancel")));
        if (loaded != 3) {
            // The image may already have arrived while the menu was closing. wait only notices new
            // signals, so the count is looked at first.
            QVERIFY(images.count() > 0 || images.wait(20000));
            QCOMPARE(spin->value(), loaded);
            QCOMPARE(slider->value(), loaded);
        } else {
            QVERIFY(!images.wait(300));
        }
        QCOMPARE(service->imageIndex(), loaded);
    }
};

// Creates the QApplication that the widgets need and runs the slots. The .moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestKitWidgets)
#include "test_kit_widgets.moc"
