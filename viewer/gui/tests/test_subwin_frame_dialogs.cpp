// The sub-window frame (title bar colours, activation, close requests, tool
// buttons, title elision) and the save-as and export dialogs, on the
// offscreen platform.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "subwindow/AbstractSubWindow.h"
#include "subwindow/ExportDialog.h"
#include "subwindow/SaveFileDialog.h"
#include "subwindow/SubWindow.h"
#include "subwindow/TitleLabel.h"

using ostrel::AbstractSubWindow;
using ostrel::ExportDialog;
using ostrel::SaveFileDialog;
using ostrel::TitleLabel;

namespace {

// Two test objects cover the widgets of a sub-window, and main runs them one after the other. The
// first drives a bare AbstractSubWindow by calls, focus moves and mouse clicks, then reads the
// outcome from its title bar, its signals and its rendered pixels. The second looks up the slots
// of SubWindow by name and works the two dialogs without a user. Each frame test builds its own
// Frame, a 400 x 200 window holding a line edit, so no colour, focus or activation carries over
// between tests. Tests that read pixels, focus or layout must show the window first.
struct Frame {
    Frame() {
        window = std::make_unique<AbstractSubWindow>();
        content = new QLineEdit;
        window->setWidget(content);
        window->resize(400, 200);
    }
    std::unique_ptr<AbstractSubWindow> window;
    // Not owned here: setWidget makes the window its parent, which deletes it. Once another
    // setWidget has detached it, it has no parent and must be deleted by hand, as
    // secondContentDetachesFirst does.
    QLineEdit* content;
};

// The colour of the title bar's last row, where the gradient reaches its colour.
QColor barColor(AbstractSubWindow& window) {
    AbstractSubWindow::TitleBar* bar = window.titleBar();
    const QImage picture = bar->grab().toImage();
    // The size is taken from the picture and not from the bar, because a grab at a device pixel
    // ratio above 1 has more pixels than the bar has units.
    return picture.pixelColor(picture.width() / 2, picture.height() - 1);
}

// Counts the style changes its object receives.
struct StyleChanges : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        // Only counted, never consumed: returning false lets the event go on to the watched
        // widget, so watching does not change how it is styled.
        if (event->type() == QEvent::StyleChange) ++count;
        return false;
    }
    int count = 0;
};

// Allows 8 steps in each channel, since a gradient's last row need not hit its end colour exactly.
// For 70, 70, 70 a red of 78 passes and 79 fails. The default colours differ by 50 in red, so one
// cannot pass for the other.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
           std::abs(a.blue() - b.blue()) <= 8;
}

}  // namespace

class TestSubWindowFrame : public QObject {
    Q_OBJECT

private slots:
    void titleBarColours_data() {
        QTest::addColumn<QList<int>>("active");
        QTest::addColumn<QColor>("storedActive");
        QTest::addColumn<QList<int>>("nonActive");
        QTest::addColumn<QColor>("storedNonActive");
        // An empty list means the setter is not called, so this row checks the colours a new frame
        // starts with.
        QTest::newRow("defaults") << QList<int>{} << QColor(20, 100, 220) << QList<int>{}
                                  << QColor(70, 70, 70);
        // Out of range on both sides: -5 and -1 become 0, 300 and 400 become 255, and values
        // within 0 to 255 stay as they are.
        QTest::newRow("clamped") << QList<int>{-5, 300, 128} << QColor(0, 255, 128) << QList<int>{400, -1, 12}
                                 << QColor(255, 0, 12);
    }
    void titleBarColours() {
        QFETCH(QList<int>, active);
        QFETCH(QColor, storedActive);
        QFETCH(QList<int>, nonActive);
        QFETCH(QColor, storedNonActive);
        Frame frame;
        if (!active.isEmpty()) frame.window->setActiveColor(active[0], active[1], active[2]);
        if (!nonActive.isEmpty()) frame.window->setNonActiveColor(nonActive[0], nonActive[1], nonActive[2]);
        QCOMPARE(frame.window->titleBar()->activeColor(), storedActive);
        QCOMPARE(frame.window->titleBar()->nonActiveColor(), storedNonActive);
        frame.window->show();
        // Both states are set by hand, so the pixel checks do not depend on which window the
        // platform makes active.
        frame.window->setActivated(true);
        QVERIFY2(near(barColor(*frame.window), storedActive), qPrintable(barColor(*frame.window).name()));
        frame.window->setActivated(false);
        QVERIFY2(near(barColor(*frame.window), storedNonActive), qPrintable(barColor(*frame.window).name()));
    }

    // A colour changed while it is in use shows at once; the other one waits
    // for its turn.
    void colourChangeShowsAtOnce() {
        Frame frame;
        frame.window->show();
        // A newly shown frame is still non-active here, so this is the colour in use and the bar
        // must change without a change of state.
        frame.window->setNonActiveColor(200, 10, 10);
        QVERIFY(near(barColor(*frame.window), QColor(200, 10, 10)));
        frame.window->setActivated(true);
        frame.window->setActiveColor(-5, 300, 128);
        QVERIFY(near(barColor(*frame.window), QColor(0, 255, 128)));
        // The frame is active by now, so the new non-active colour is only stored and the bar
        // stays at 0, 255, 128.
        frame.window->setNonActiveColor(10, 10, 200);
        QVERIFY(near(barColor(*frame.window), QColor(0, 255, 128)));
    }

    // The bar is restyled only when its style changes: a new style sheet has
    // Qt restyle every widget of the bar (and keep what it works out for
    // them), so a state or colour set again leaves the bar alone.
    void restyledOnlyWhenTheStyleChanges() {
        Frame frame;
        frame.window->show();
        AbstractSubWindow::TitleBar* bar = frame.window->titleBar();
        StyleChanges changes;
        // The exit button stands for the bar's children: a style sheet set on the bar reaches it
        // as a StyleChange event, while a skipped restyle sends it nothing.
        bar->exitButton()->installEventFilter(&changes);
        const QString nonActive = bar->styleSheet();
        // Both calls repeat what already holds: the bar starts non-active, and 70, 70, 70 is the
        // default non-active colour.
        bar->setActivated(false);
        frame.window->setNonActiveColor(70, 70, 70);
        QCOMPARE(changes.count, 0);
        bar->setActivated(true);
        // Only more than zero is asked for, as how many events one new style sheet causes is Qt's
        // affair.
        QVERIFY(changes.count > 0);
        const QString active = bar->styleSheet();
        QVERIFY(active != nonActive);
        changes.count = 0;
        bar->setActivated(true);
        frame.window->setActiveColor(20, 100, 220);
        QCOMPARE(changes.count, 0);
        // Switching there and back must give the very same two style sheets, so the text depends
        // on state and colours alone and does not grow with each switch.
        bar->setActivated(false);
        QCOMPARE(bar->styleSheet(), nonActive);
        bar->setActivated(true);
        QCOMPARE(bar->styleSheet(), active);
    }

    // Focus is the trigger here: the frame turns active when focus moves into one of its children,
    // and reports it by gotActivated and by windowStateChanged with the old and new state. The
    // test first reaches a known active state, resets it, and only then starts counting.
    void activationSignals() {
        Frame frame;
        auto* second = new QLineEdit;
        // A second widget that takes focus, placed in the bar while the first is the content, so
        // focus can move between two parts of the same frame.
        frame.window->addTitleBarWidget(second);
        frame.window->show();
        // Focus changes are delivered only within the active window, so the window must be active
        // before setFocus can have an effect.
        QApplication::setActiveWindow(frame.window.get());
        QVERIFY(QTest::qWaitForWindowActive(frame.window.get()));
        frame.content->setFocus();
        QTRY_VERIFY(frame.window->active());
        // Resets the state while focus stays in the content. Setting focus on the other line edit
        // below is then a real focus change that finds the frame non-active.
        frame.window->setActivated(false);
        QVERIFY(!frame.window->titleBar()->activated());
        // The spies start after the first activation and the reset, so neither is in the counts.
        QSignalSpy activated(frame.window.get(), &AbstractSubWindow::gotActivated);
        QSignalSpy states(frame.window.get(), &AbstractSubWindow::windowStateChanged);

        // Focus moving into a child activates once; further moves inside emit nothing.
        second->setFocus();
        QTRY_COMPARE(activated.count(), 1);
        QCOMPARE(activated.first().at(0).value<AbstractSubWindow*>(), frame.window.get());
        frame.content->setFocus();
        second->setFocus();
        // Lets pending events run before counting, so that a late extra signal would be seen.
        QCoreApplication::processEvents();
        QCOMPARE(activated.count(), 1);
        QCOMPARE(states.count(), 1);
        QCOMPARE(states.first().at(0).value<Qt::WindowStates>(), Qt::WindowStates(Qt::WindowNoState));
        QCOMPARE(states.first().at(1).value<Qt::WindowStates>(), Qt::WindowStates(Qt::WindowActive));
        QVERIFY(frame.window->titleBar()->activated());

        frame.window->setActivated(true);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(states.count(), 1);

        // Disabling the active frame deactivates it without gotActivated;
        // disabling it again emits nothing.
        frame.window->setEnabled(false);
        QCOMPARE(states.count(), 2);
        QCOMPARE(states.last().at(0).value<Qt::WindowStates>(), Qt::WindowStates(Qt::WindowActive));
        QCOMPARE(states.last().at(1).value<Qt::WindowStates>(), Qt::WindowStates(Qt::WindowNoState));
        QVERIFY(!frame.window->active());
        // Enabling does not bring the active state back, so the next disabling finds the frame
        // already non-active and the count stays at 2.
        frame.window->setEnabled(true);
        frame.window->setEnabled(false);
        QCOMPARE(states.count(), 2);
        frame.window->setActivated(false);
        QCOMPARE(states.count(), 2);
        QCOMPARE(activated.count(), 1);
    }

    // Closing is only a request: both the exit button and close() emit terminated with the frame
    // itself, and the window stays visible. Whoever receives the signal has to decide what becomes
    // of the window.
    void closeRequestKeepsWindow() {
        Frame frame;
        frame.window->show();
        QSignalSpy terminated(frame.window.get(), &AbstractSubWindow::terminated);
        QTest::mouseClick(frame.window->titleBar()->exitButton(), Qt::LeftButton);
        QCOMPARE(terminated.count(), 1);
        QCOMPARE(terminated.first().at(0).value<AbstractSubWindow*>(), frame.window.get());
        QVERIFY(frame.window->isVisible());
        frame.window->close();
        QCOMPARE(terminated.count(), 2);
        QVERIFY(frame.window->isVisible());
    }

    void toolItemsInOrderAndHidden() {
        Frame frame;
        auto* first = new QLineEdit;
        QAction action(QStringLiteral("Act"));
        auto* last = new QLineEdit;
        frame.window->addTitleBarWidget(first);
        frame.window->addTitleBarSpacing(10);
        frame.window->addTitleBarAction(&action);
        frame.window->addTitleBarWidget(last);
        frame.window->show();
        const QList<QWidget*> widgets = frame.window->titleBar()->titleWidgets();
        // Four additions give three widgets: the spacing is not listed, and the action appears as
        // a tool button that has it as default action.
        QCOMPARE(widgets.size(), 3);
        QCOMPARE(widgets[0], first);
        QCOMPARE(qobject_cast<QToolButton*>(widgets[1])->defaultAction(), &action);
        QCOMPARE(widgets[2], last);
        QCOMPARE(frame.window->titleBar()->titleActions(), QList<QAction*>{&action});
        // The positions must follow the order of the calls too, not just the list. They are valid
        // only because the window was shown and its layout has run.
        QVERIFY(first->x() < widgets[1]->x() && widgets[1]->x() < last->x());

        // Hidden by hand beforehand to show that showToolButtons does not remember this: it brings
        // back every title widget, this one included.
        last->hide();
        frame.window->hideToolButtons();
        // isHidden reads the widget's own flag, whereas isVisible would also be false if merely a
        // parent were hidden.
        for (QWidget* widget : widgets) QVERIFY(widget->isHidden());
        QVERIFY(frame.window->titleBar()->exitButton()->isHidden());
        QVERIFY(frame.window->titleBar()->titleLabel()->isVisible());
        frame.window->showToolButtons();
        for (QWidget* widget : widgets) QVERIFY(!widget->isHidden());
        QVERIFY(!frame.window->titleBar()->exitButton()->isHidden());
    }

    void secondContentDetachesFirst() {
        Frame frame;
        // The QPointer turns null if the line edit is deleted, which lets the check below tell
        // detaching from deleting.
        QPointer<QLineEdit> first = frame.content;
        auto* second = new QLineEdit;
        frame.window->setWidget(second);
        QVERIFY(first);
        QCOMPARE(first->parent(), nullptr);
        QCOMPARE(second->parentWidget(), frame.window.get());
        delete first.data();
    }

    void titleElidedAtTheLeft() {
        Frame frame;
        frame.window->show();
        const QString title = QStringLiteral("/data/some/long/directory/path/of/a/series/scan_000001.cbf");
        frame.window->setWindowTitle(title);
        TitleLabel* label = frame.window->titleBar()->titleLabel();
        QCOMPARE(label->toolTip(), title);

        frame.window->resize(150, 200);
        // Polled, since the layout follows the resize through events. This also makes sure the
        // label really is too narrow for the full title before the elided text is checked.
        QTRY_VERIFY(label->width() < label->fontMetrics().horizontalAdvance(title));
        QTRY_VERIFY(label->text() != title);
        QVERIFY(label->text().startsWith(QChar(0x2026)));
        // The beginning gives way to the ellipsis and the end stays, so the file name remains
        // readable for long paths. The tool tip keeps the whole title.
        QVERIFY(label->text().endsWith(QStringLiteral("cbf")));
        QCOMPARE(label->toolTip(), title);

        // With room again the full title returns, so the label has to elide from the stored title
        // and not from the text it shows.
        frame.window->resize(1200, 200);
        QTRY_COMPARE(label->text(), title);
    }
};

class TestSubWindowDialogs : public QObject {
    Q_OBJECT

private slots:
    // The remote-control server takes the first tagged slot whose signature
    // contains the command: every command must reach its own slot, with
    // parameters the server can fill.
    void remoteSlotsFoundByName_data() {
        QTest::addColumn<QString>("command");
        for (const char* command : {"loadFile",
                                    "loadImage",
                                    "addToPaintList",
                                    "setPaintList",
                                    "clearPaintList",
                                    "goTo",
                                    "setOffsetX",
                                    "setOffsetY",
                                    "setZoomPower",
                                    "setViewport",
                                    "setForeground",
                                    "setBackground",
                                    "setContrast",
                                    "setTitle",
                                    "unsetTitle",
                                    "setColorMode",
                                    "showResolutionRings",
                                    "hideResolutionRings",
                                    "hideToolButtons",
                                    "showToolButtons",
                                    "setActiveColor",
                                    "setNonActiveColor"})
            QTest::newRow(command) << QString::fromLatin1(command);
    }
    // Repeats the server's search over the meta object, inherited methods included, and stops at
    // the first hit. The search is by substring, so declaration order matters: unsetTitle contains
    // setTitle, and if it came first, the command setTitle would reach the wrong slot.
    void remoteSlotsFoundByName() {
        QFETCH(QString, command);
        const QByteArray name = command.toLatin1();
        const QMetaObject& meta = ostrel::SubWindow::staticMetaObject;
        QMetaMethod found;
        for (int i = 0; i < meta.methodCount() && !found.isValid(); ++i) {
            const QMetaMethod m = meta.method(i);
            if (m.methodType() == QMetaMethod::Slot && m.methodSignature().contains(name) &&
                qstrcmp(m.tag(), "API_CALLABLE") == 0)
                found = m;
        }
        QVERIFY(found.isValid());
        // The whole name must match, which catches a command that found a longer name containing
        // it.
        QCOMPARE(found.name(), name);
        // Compared as text in the form moc normalises: a const QString& parameter reads QString
        // here, while a pointer to const keeps its const. A type written differently in the slot's
        // declaration would not match.
        const QList<QByteArray> accepted{"int", "double", "QString", "const halvren::imglib::YImage*",
                                         "const halvren::imglib::YDrawingList<>*"};
        for (const QByteArray& type : found.parameterTypes())
            QVERIFY2(accepted.contains(type), type.constData());
    }

    void filters() {
        SaveFileDialog dialog(nullptr, {QStringLiteral("cbf"), QStringLiteral("TIF"), QStringLiteral("h5")},
                              QStringLiteral("Save As"), QDir::tempPath());
        QCOMPARE(dialog.nameFilters(),
                 (QStringList{QStringLiteral("cbf ( *.cbf)"), QStringLiteral("tif ( *.tif)"),
                              QStringLiteral("h5 ( *.h5)")}));
        // The first extension offered is the one chosen at the start.
        QCOMPARE(dialog.extension(), QStringLiteral("cbf"));
        dialog.setExtension(QStringLiteral("TIF"));
        QCOMPARE(dialog.selectedNameFilter(), QStringLiteral("tif ( *.tif)"));
        // The filter text is in lower case, but extension() returns the spelling the caller
        // offered.
        QCOMPARE(dialog.extension(), QStringLiteral("TIF"));
        dialog.setExtension(QStringLiteral("cbf"));
        QCOMPARE(dialog.extension(), QStringLiteral("cbf"));
        QCOMPARE(dialog.defaultSuffix(), QStringLiteral("cbf"));
        // An extension not offered still becomes the default suffix.
        dialog.setExtension(QStringLiteral("png"));
        QCOMPARE(dialog.defaultSuffix(), QStringLiteral("png"));
    }

    void choosingFilterRenames_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "run1.tif"
                               << "run1.cbf";
        // Only the last ending is exchanged, so the number in scan.001.tif stays part of the name.
        QTest::newRow("dots kept") << "scan.001.tif"
                                   << "scan.001.cbf";
        QTest::newRow("same suffix") << "run2.cbf"
                                     << "run2.cbf";
    }
    void choosingFilterRenames() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        SaveFileDialog dialog(nullptr, {QStringLiteral("tif"), QStringLiteral("cbf")},
                              QStringLiteral("Save As"), dir.path());
        dialog.selectFile(QDir(dir.path()).filePath(typed));
        QCOMPARE(dialog.selectedFiles().value(0), QDir(dir.path()).filePath(typed));
        // The user picks the cbf filter in the dialog's own combo box.
        auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        // Qt's own widget-based file dialog gives its filter box this object name. A native dialog
        // would have no such child, and the test could not go on.
        QVERIFY(combo);
        combo->setCurrentIndex(1);
        // Setting the index from code does not emit textActivated, which Qt keeps for a user's
        // choice, so it is emitted here by hand.
        emit combo->textActivated(combo->currentText());
        QCOMPARE(dialog.extension(), QStringLiteral("cbf"));
        QCOMPARE(dialog.defaultSuffix(), QStringLiteral("cbf"));
        QCOMPARE(QFileInfo(dialog.selectedFiles().value(0)).fileName(), expected);
        // The rename must touch the name only and leave the file in its folder.
        QCOMPARE(QFileInfo(dialog.selectedFiles().value(0)).absolutePath(),
                 QFileInfo(dir.path()).absoluteFilePath());
    }

    // A typed name and the chosen type agree once the dialog is accepted:
    // an ending that is another offered extension chooses it, any other
    // ending gets the chosen one.
    void acceptingMatchesNameAndType_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("extension");
        QTest::newRow("tif typed, cbf chosen") << "saved.tif"
                                               << "cbf"
                                               << "saved.tif"
                                               << "tif";
        QTest::newRow("h5 typed, cbf chosen") << "saved.h5"
                                              << "cbf"
                                              << "saved.h5"
                                              << "h5";
        // The ending is compared without regard to case: the file keeps the typed TIF, while the
        // extension is reported as offered, tif.
        QTest::newRow("upper case") << "saved.TIF"
                                    << "h5"
                                    << "saved.TIF"
                                    << "tif";
        QTest::newRow("the chosen one") << "saved.cbf"
                                        << "cbf"
                                        << "saved.cbf"
                                        << "cbf";
        QTest::newRow("no ending") << "saved"
                                   << "tif"
                                   << "saved.tif"
                                   << "tif";
        // 001 is not an offered extension, so it counts as part of the name and h5 is added after
        // it.
        QTest::newRow("another ending") << "scan.001"
                                        << "h5"
                                        << "scan.001.h5"
                                        << "h5";
        QTest::newRow("an ending not offered") << "saved.png"
                                               << "cbf"
                                               << "saved.png.cbf"
                                               << "cbf";
    }
    void acceptingMatchesNameAndType() {
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        QFETCH(QString, file);
        QFETCH(QString, extension);
        // A new, empty folder: none of the names exists yet, so accepting cannot stop to ask about
        // replacing a file.
        QTemporaryDir dir;
        SaveFileDialog dialog(nullptr, {QStringLiteral("cbf"), QStringLiteral("tif"), QStringLiteral("h5")},
                              QStringLiteral("Save As"), dir.path());
        dialog.setExtension(chosen);
        dialog.selectFile(QDir(dir.path()).filePath(typed));
        // accept is public in QDialog but protected in QFileDialog, hence the cast. The call is
        // virtual and still runs the dialog's own version.
        static_cast<QDialog&>(dialog).accept();  // as the dialog's Save button does
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.extension(), extension);
        QCOMPARE(dialog.selectedNameFilter(), SaveFileDialog::nameFilterOf(extension));
        QCOMPARE(dialog.selectedFiles(), QStringList{QDir(dir.path()).filePath(file)});
    }

    void legendRectangles_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QRect>("expected");
        // The legend starts at the image's right edge. The rows agree with a tenth of the width
        // but at least 150, and half the height but at least 400: 1000 / 10 = 100 is raised to
        // 150, and 3000 / 2 = 1500 is kept.
        QTest::newRow("1000 x 3000") << 1000 << 3000 << QRect(1000, 0, 150, 1500);
        QTest::newRow("2000 x 500") << 2000 << 500 << QRect(2000, 0, 200, 400);
        QTest::newRow("small") << 100 << 100 << QRect(100, 0, 150, 400);
    }
    void legendRectangles() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QRect, expected);
        const halvren::imglib::YRect rect = ExportDialog::entireImageLegend(width, height);
        QCOMPARE(QRect(rect.left(), rect.top(), rect.width(), rect.height()), expected);
        // For the current view the size does not grow with the image: it is 150 x 400 even at a
        // width of 2000, and only the left edge moves.
        const halvren::imglib::YRect view = ExportDialog::currentViewLegend(width);
        QCOMPARE(QRect(view.left(), view.top(), view.width(), view.height()), QRect(width, 0, 150, 400));
    }

    void exportDialogDefaultsAndClose() {
        ExportDialog dialog(nullptr, QStringLiteral("x.png"), QStringLiteral("png"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Export"));
        const QList<QAbstractButton*> buttons = dialog.findChildren<QAbstractButton*>();
        QStringList checked;
        for (QAbstractButton* button : buttons)
            if (button->isChecked()) checked.append(button->text());
        // Sorted, so the comparison does not depend on the order in which the dialog creates its
        // buttons.
        checked.sort();
        QCOMPARE(checked, (QStringList{QStringLiteral("Color Bar"), QStringLiteral("Entire Image")}));
        // exec blocks until the dialog ends, so the close is queued beforehand and runs in exec's
        // own event loop. Closing without a choice counts as rejected.
        QTimer::singleShot(0, &dialog, [&] { dialog.close(); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    }
};

// Written out because QTEST_MAIN runs a single test object and there are two. The application must
// exist before any widget is made, so it comes first and outlives both objects.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int status = 0;
    {
        TestSubWindowFrame frame;
        // qExec returns 0 only if nothing failed. Joining the results with or keeps a failure of
        // the first object in the exit code when the second one passes.
        status |= QTest::qExec(&frame, argc, argv);
    }
    {
        TestSubWindowDialogs dialogs;
        status |= QTest::qExec(&dialogs, argc, argv);
    }
    return status;
}

#include "test_subwin_frame_dialogs.moc"
