// The error dialog (one modal dialog per message, parented to the active
// window, shown one after the other; the hook that closes them unattended;
// not blocking, one dialog that collects them) and the About box with its
// two panes that unfold.
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>

#include "ErrorDialogSpy.h"
#include "widgets/About.h"
#include "widgets/ErrorDialog.h"

using ostrel::About;
using ostrel::ErrorDialog;

namespace {

QList<ErrorDialog*> visibleErrorDialogs() {
    QList<ErrorDialog*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<ErrorDialog*>(widget); dialog && dialog->isVisible()) found << dialog;
    return found;
}

QString messageOf(const QDialog* dialog) {
    const auto* label = dialog->findChild<QLabel*>(QStringLiteral("message"));
    return label ? label->text() : QString();
}

// Shows a small window and makes it active, for dialogs to go over it; true
// once it is.
bool showActive(QWidget& window) {
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// The line that counts the messages a collecting dialog does not show; empty
// while it is hidden.
QString countOf(const QDialog* dialog) {
    const auto* label = dialog->findChild<QLabel*>(QStringLiteral("count"));
    return label && !label->isHidden() ? label->text() : QString();
}

// The height a word-wrapped label of the dialog's font gives text at width.
int wrappedHeight(const QLabel* like, const QString& text, int width) {
    QLabel probe(text);
    probe.setFont(like->font());
    probe.setWordWrap(true);
    return probe.heightForWidth(width);
}

// Plays the user: every few milliseconds it looks at the open error
// dialogs, notes what it sees and closes the dialog with its Close button.
struct Operator {
    struct Seen {
        QString message;
        QWidget* parent;
        bool modal;
    };
    QList<Seen> seen;
    int mostAtOnce = 0;
    QTimer timer;

    Operator() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const QList<ErrorDialog*> open = visibleErrorDialogs();
            mostAtOnce = std::max(mostAtOnce, int(open.size()));
            if (open.isEmpty()) return;
            ErrorDialog* dialog = open.first();
            seen << Seen{messageOf(dialog), dialog->parentWidget(),
                         dialog->isModal() && QApplication::activeModalWidget() == dialog};
            QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
        });
        timer.start();
    }
};

// Not blocking while it lives, as a daemon runs.
struct BlockingOff {
    BlockingOff() { ErrorDialog::setBlocking(false); }
    ~BlockingOff() { ErrorDialog::setBlocking(true); }
    BlockingOff(const BlockingOff&) = delete;
    BlockingOff& operator=(const BlockingOff&) = delete;
};

}  // namespace

class TestKitDialogs : public QObject {
    Q_OBJECT

private slots:
    void showMessage_data() {
        QTest::addColumn<bool>("activeWindow");
        QTest::addColumn<QString>("message");
        QTest::newRow("no active window") << false << QStringLiteral("Cannot write to /no/such/dir/x.tif");
        QTest::newRow("over the active window") << true << QStringLiteral("Unrecognized file format");
        QTest::newRow("line breaks") << false << QStringLiteral("first line\nsecond line\nthird line");
        QTest::newRow("non-ASCII") << true << QStringLiteral("Cannot open /tmp/Ångström.cbf");
    }
    void showMessage() {
        QFETCH(bool, activeWindow);
        QFETCH(QString, message);
        std::unique_ptr<QWidget> window;
        if (activeWindow) {
            window = std::make_unique<QWidget>();
            QVERIFY(showActive(*window));
        }

        Operator user;
        const int result = ErrorDialog::showMessage(message.toUtf8().constData());

        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(user.seen.size(), 1);
        QCOMPARE(user.seen[0].message, message);
        QCOMPARE(user.seen[0].parent, window.get());
        QVERIFY(user.seen[0].modal);
        // Deleted when its run ended.
        QVERIFY(visibleErrorDialogs().isEmpty());
        const QWidgetList tops = QApplication::topLevelWidgets();
        QVERIFY(std::none_of(tops.begin(), tops.end(),
                             [](QWidget* w) { return qobject_cast<ErrorDialog*>(w) != nullptr; }));
    }

    void lineBreaksShowAsLines() {
        auto* dialog = new ErrorDialog("one\ntwo\nthree", nullptr);
        const auto* label = dialog->findChild<QLabel*>(QStringLiteral("message"));
        QVERIFY(label);
        QVERIFY(label->sizeHint().height() >= 3 * label->fontMetrics().height());
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QPointer<ErrorDialog> guard = dialog;
        dialog->show();
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);
    }

    // A message of one long line is shown whole, on several lines, in a
    // dialog narrower than a small screen; a short one keeps one line.
    void aLongMessageIsWrappedIntoLines() {
        const std::string longMessage =
            "Failed to open /tmp/beamline/series_master.h5: a process that writes it holds it locked "
            "(HDF5 file locking; with HDF5_USE_FILE_LOCKING=FALSE in both it is read while written)";
        for (const std::string& message : {longMessage, std::string("short failure")}) {
            ErrorDialog dialog(message.c_str(), nullptr);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            const auto* label = dialog.findChild<QLabel*>(QStringLiteral("message"));
            const int lineHeight = label->fontMetrics().height();
            if (message == longMessage) {
                QVERIFY2(dialog.width() <= 1000, qPrintable(QString::number(dialog.width())));
                QVERIFY(label->height() >= 2 * lineHeight);
            } else {
                QVERIFY(label->height() < 2 * lineHeight);
            }
        }
    }

    void twoFailuresGiveTwoDialogsInTurn() {
        Operator user;
        ErrorDialog::showMessage("first failure");
        ErrorDialog::showMessage("second failure");
        QCOMPARE(user.seen.size(), 2);
        QCOMPARE(user.seen[0].message, QStringLiteral("first failure"));
        QCOMPARE(user.seen[1].message, QStringLiteral("second failure"));
        QCOMPARE(user.mostAtOnce, 1);
    }

    void spyRecordsAndCloses() {
        {
            ErrorDialogSpy spy;
            QCOMPARE(ErrorDialog::showMessage("a"), int(QDialog::Accepted));
            QCOMPARE(ErrorDialog::showMessage(QStringLiteral("b\nc")), int(QDialog::Accepted));
            QCOMPARE(spy.messages, QStringList({QStringLiteral("a"), QStringLiteral("b\nc")}));
        }
        // The hook is gone with the spy: the next dialog waits for the user.
        Operator user;
        ErrorDialog::showMessage("d");
        QCOMPARE(user.seen.size(), 1);
    }

    // Not blocking (a daemon): showMessage returns at once; one dialog over
    // the active window, modal to it, takes every message that comes while
    // it is open and shows the latest; once closed, the next opens anew.
    void notBlockingCollectsIntoOneDialog() {
        const BlockingOff off;
        QWidget window;
        QVERIFY(showActive(window));

        QCOMPARE(ErrorDialog::showMessage("first failure"), int(QDialog::Rejected));
        QList<ErrorDialog*> open = visibleErrorDialogs();
        QCOMPARE(open.size(), 1);
        QPointer<ErrorDialog> dialog = open.first();
        QCOMPARE(dialog->parentWidget(), &window);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(messageOf(dialog), QStringLiteral("first failure"));

        const int more = 10000;
        for (int i = 1; i <= more; ++i) ErrorDialog::showMessage(QStringLiteral("failure %1").arg(i));
        QCOMPARE(visibleErrorDialogs(), QList<ErrorDialog*>({dialog.data()}));
        QCOMPARE(dialog->messageCount(), more + 1);
        const QStringList lines = messageOf(dialog).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), ErrorDialog::shownMessages);
        QCOMPARE(countOf(dialog), QStringLiteral("%1 earlier errors (on standard error), the latest %2:")
                                      .arg(more + 1 - ErrorDialog::shownMessages)
                                      .arg(ErrorDialog::shownMessages));
        QCOMPARE(lines.front(), QStringLiteral("failure %1").arg(more + 1 - ErrorDialog::shownMessages));
        QCOMPARE(lines.back(), QStringLiteral("failure %1").arg(more));

        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 5000);
        ErrorDialog::showMessage("after closing");
        open = visibleErrorDialogs();
        QCOMPARE(open.size(), 1);
        QCOMPARE(messageOf(open.first()), QStringLiteral("after closing"));
        QCOMPARE(countOf(open.first()), QString());
        QCOMPARE(open.first()->messageCount(), 1);
        delete open.first();
    }

    // After 200 messages the collecting dialog has grown from its first size
    // to show its count line and the latest messages whole; when they need
    // more than the screen's room it stays within the screen and scrolls,
    // the count line above and the latest message in view at the bottom.
    void collectedMessagesShowWhole_data() {
        QTest::addColumn<int>("words");
        QTest::addColumn<bool>("fits");
        QTest::newRow("one line each") << 6 << true;
        QTest::newRow("more than the screen") << 120 << false;
    }
    void collectedMessagesShowWhole() {
        QFETCH(int, words);
        QFETCH(bool, fits);
        const BlockingOff off;
        QWidget window;
        QVERIFY(showActive(window));
        const auto message = [words](int i) {
            QString text =
                QStringLiteral("Error accessing /data/frame_%1.cbf:").arg(i, 5, 10, QLatin1Char('0'));
            for (int w = 0; w < words; ++w) text += QStringLiteral(" reason");
            return text;
        };

        ErrorDialog::showMessage(message(1));
        const QList<ErrorDialog*> open = visibleErrorDialogs();
        QCOMPARE(open.size(), 1);
        ErrorDialog* dialog = open.first();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const QSize first = dialog->size();
        const int count = 200;
        for (int i = 2; i <= count; ++i) ErrorDialog::showMessage(message(i));

        const auto* countLine = dialog->findChild<QLabel*>(QStringLiteral("count"));
        const auto* text = dialog->findChild<QLabel*>(QStringLiteral("message"));
        const auto* area = dialog->findChild<QScrollArea*>(QStringLiteral("messages"));
        QVERIFY(countLine && text && area);
        const QScrollBar* bar = area->verticalScrollBar();
        QCOMPARE(countOf(dialog), QStringLiteral("%1 earlier errors (on standard error), the latest %2:")
                                      .arg(count - ErrorDialog::shownMessages)
                                      .arg(ErrorDialog::shownMessages));
        // The layout settles in the dialog's own events.
        QTRY_COMPARE_WITH_TIMEOUT(text->height(), text->heightForWidth(text->width()), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 5000);

        const QRect room = dialog->screen()->availableGeometry();
        QVERIFY2(room.contains(dialog->frameGeometry()),
                 qPrintable(QStringLiteral("%1 x %2").arg(dialog->width()).arg(dialog->height())));
        QVERIFY(dialog->height() > first.height());
        // The count line whole, above the scrolled text.
        QVERIFY(countLine->isVisible());
        QVERIFY(dialog->rect().contains(QRect(countLine->mapTo(dialog, QPoint(0, 0)), countLine->size())));
        QVERIFY(countLine->width() >= countLine->fontMetrics().horizontalAdvance(countLine->text()));
        QVERIFY(countLine->mapTo(dialog, QPoint(0, countLine->height())).y() <=
                area->mapTo(dialog, QPoint(0, 0)).y());
        // The text's bottom at the viewport's bottom, and the latest
        // message no taller than the viewport: it is seen whole.
        const QWidget* viewport = area->viewport();
        QCOMPARE(text->mapTo(viewport, QPoint(0, text->height())).y(), viewport->height());
        QStringList shown = text->text().split(QLatin1Char('\n'));
        QCOMPARE(shown.back(), message(count));
        shown.removeLast();
        const int latest = text->height() - wrappedHeight(text, shown.join(QLatin1Char('\n')), text->width());
        QVERIFY2(latest > 0 && latest <= viewport->height(),
                 qPrintable(QStringLiteral("%1 of %2").arg(latest).arg(viewport->height())));
        // The keys go to the Close button, not to the scrolled text.
        QCOMPARE(dialog->focusWidget(), dialog->findChild<QPushButton*>());
        if (fits) {
            QCOMPARE(bar->maximum(), 0);
        } else {
            QVERIFY(bar->isVisible());
            QVERIFY(bar->maximum() > 0);
        }
        delete dialog;
    }

    // Bytes that are not UTF-8 (a file's name) show as \xNN, in a blocking
    // dialog, in a collecting one and to the hook.
    void bytesThatAreNotUtf8ShowAsHex_data() {
        QTest::addColumn<bool>("blocking");
        QTest::newRow("blocking") << true;
        QTest::newRow("collecting") << false;
    }
    void bytesThatAreNotUtf8ShowAsHex() {
        QFETCH(bool, blocking);
        ErrorDialog::setBlocking(blocking);
        QStringList hooked, seen;
        const ErrorDialog::ShownHook previous =
            ErrorDialog::setShownHook([&](ErrorDialog* dialog, const QString& message) {
                hooked << message;
                seen << messageOf(dialog);
                if (blocking) dialog->accept();
            });
        const QString first = QStringLiteral("Error accessing /tmp/M\u00e4rz/bytes\\xff\\xfe/x.cbf");
        ErrorDialog::showMessage("Error accessing /tmp/M\xc3\xa4rz/bytes\xff\xfe/x.cbf");
        ErrorDialog::showMessage("second \xe4");
        QTRY_COMPARE_WITH_TIMEOUT(hooked.size(), 2, 5000);
        ErrorDialog::setShownHook(previous);
        ErrorDialog::setBlocking(true);
        QCOMPARE(hooked, QStringList({first, QStringLiteral("second \\xe4")}));
        if (blocking) {
            QCOMPARE(seen, hooked);
        } else {
            const QList<ErrorDialog*> open = visibleErrorDialogs();
            QCOMPARE(open.size(), 1);
            QCOMPARE(messageOf(open.first()), first + QStringLiteral("\nsecond \\xe4"));
            delete open.first();
        }
    }

    // A dialog that is active when a failure comes (as the export dialog,
    // which closes after it) does not take the message with it: the message
    // goes over the dialog's window. The hook sees each message.
    void notBlockingGoesOverTheWindowOfAnActiveDialog() {
        const BlockingOff off;
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* export_ = new QDialog(&window);
        export_->show();
        export_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(export_));
        QStringList hooked;
        const ErrorDialog::ShownHook previous =
            ErrorDialog::setShownHook([&hooked](ErrorDialog*, const QString& message) { hooked << message; });
        ErrorDialog::showMessage("Cannot write to /no/such/dir/x.tif");
        ErrorDialog::showMessage("second");
        delete export_;
        const QList<ErrorDialog*> open = visibleErrorDialogs();
        QCOMPARE(open.size(), 1);
        QCOMPARE(open.first()->parentWidget(), &window);
        QTRY_COMPARE_WITH_TIMEOUT(hooked, QStringList({"Cannot write to /no/such/dir/x.tif", "second"}),
                                  5000);
        ErrorDialog::setShownHook(previous);
        delete open.first();
    }

    void aboutPanesUnfold() {
        struct Look {
            QSize folded, changelog, both, refolded;
            QStringList order;
            QString title, info, changelogText, licenseText;
            bool closed = false;
        } look;

        QTimer::singleShot(0, [&look] {
            auto* about = qobject_cast<About*>(QApplication::activeModalWidget());
            if (!about) return;
            auto sizeNow = [about] {
                about->layout()->activate();
                return about->size();
            };
            const QList<QLabel*> labels = about->findChildren<QLabel*>();
            look.title = labels.value(0)->text();
            look.info = labels.value(1)->text();
            auto* changelog = about->findChild<QTextEdit*>(QStringLiteral("changelog"));
            auto* license = about->findChild<QTextEdit*>(QStringLiteral("license"));
            look.changelogText = changelog->toPlainText();
            look.licenseText = license->toPlainText();
            QPushButton *changelogButton = nullptr, *licenseButton = nullptr, *close = nullptr;
            for (QPushButton* b : about->findChildren<QPushButton*>()) {
                if (b->text() == QLatin1String("Changelog")) changelogButton = b;
                if (b->text() == QLatin1String("License")) licenseButton = b;
                if (b->text() == QLatin1String("Close")) close = b;
            }
            look.folded = sizeNow();
            QTest::mouseClick(changelogButton, Qt::LeftButton);
            look.changelog = sizeNow();
            QTest::mouseClick(licenseButton, Qt::LeftButton);
            look.both = sizeNow();
            QList<std::pair<int, QString>> rows = {{changelog->y(), QStringLiteral("changelog")},
                                                   {changelogButton->y(), QStringLiteral("Changelog")},
                                                   {license->y(), QStringLiteral("license")},
                                                   {licenseButton->y(), QStringLiteral("License")},
                                                   {close->y(), QStringLiteral("Close")}};
            std::sort(rows.begin(), rows.end());
            for (const auto& row : rows) look.order << row.second;
            QTest::mouseClick(changelogButton, Qt::LeftButton);
            QTest::mouseClick(licenseButton, Qt::LeftButton);
            look.refolded = sizeNow();
            QTest::mouseClick(close, Qt::LeftButton);
            look.closed = true;
        });
        About about(nullptr);

        QVERIFY(look.closed);
        QVERIFY(!about.isVisible());
        QCOMPARE(look.title, QStringLiteral("OSTREL Viewer"));
        QVERIFY2(look.info.startsWith(QChar(0x00A9)), qPrintable(look.info));
        QVERIFY2(look.info.contains(QStringLiteral("\nVersion: ")), qPrintable(look.info));
        QVERIFY(!look.changelogText.isEmpty());
        QVERIFY(!look.licenseText.isEmpty());
        QVERIFY(look.folded.height() < 500);
        QVERIFY(look.changelog.width() >= 500 && look.changelog.height() >= 500 + look.folded.height() - 20);
        QVERIFY(look.both.height() >= look.changelog.height() + 500);
        QCOMPARE(look.order, QStringList({"changelog", "Changelog", "license", "License", "Close"}));
        QCOMPARE(look.refolded, look.folded);
    }
};

QTEST_MAIN(TestKitDialogs)
#include "test_kit_dialogs.moc"
