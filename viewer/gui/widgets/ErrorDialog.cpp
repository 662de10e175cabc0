#include "widgets/ErrorDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>

namespace ostrel {

namespace {

ErrorDialog::ShownHook& shownHook() {
    static ErrorDialog::ShownHook hook;
    return hook;
}

bool blocking = true;

// The open collecting dialog, null when none is.
QPointer<ErrorDialog>& collecting() {
    static QPointer<ErrorDialog> dialog;
    return dialog;
}

// The window a collecting dialog goes over: the active window, or the window
// of the widget under it when it is a dialog (which would take the message
// with it when it closes).
QWidget* collectingParent() {
    QWidget* window = QApplication::activeWindow();
    while (window && qobject_cast<QDialog*>(window) && window->parentWidget())
        window = window->parentWidget()->window();
    return qobject_cast<QDialog*>(window) ? nullptr : window;
}

void callHook(ErrorDialog* dialog, const char* message) {
    if (const ErrorDialog::ShownHook& hook = shownHook()) {
        const QString text = QString::fromUtf8(message ? message : "");
        QPointer<ErrorDialog> guard = dialog;
        QTimer::singleShot(0, dialog, [guard, hook, text] {
            if (guard) hook(guard, text);
        });
    }
}

}  // namespace

ErrorDialog::ErrorDialog(const char* message, QWidget* parent) : QDialog(parent) {
    _messages << QString::fromUtf8(message ? message : "");
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    auto* label = new QLabel(_messages.front(), this);
    label->setObjectName(QStringLiteral("message"));
    label->setTextFormat(Qt::PlainText);
    // A long message (a path and libhdf5's reason) is wrapped into lines
    // rather than making the dialog wider than the screen.
    label->setWordWrap(true);

    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setDefault(true);
    close->setMaximumWidth(50);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(buttons);
}

ErrorDialog::~ErrorDialog() = default;

int ErrorDialog::showMessage(const char* message) {
    // Also on standard error: a daemon's log and a run without a person at
    // the screen keep it.
    std::fprintf(stderr, "ostrel: %s\n", message ? message : "");
    std::fflush(stderr);
    if (!blocking) {
        // No loop of its own: the handler that failed goes on at once, and
        // however many errors come, one dialog holds the latest of them.
        QPointer<ErrorDialog>& dialog = collecting();
        if (dialog && dialog->isVisible()) {
            dialog->_add(QString::fromUtf8(message ? message : ""));
        } else {
            dialog = new ErrorDialog(message, collectingParent());
            dialog->open();
        }
        callHook(dialog, message);
        return QDialog::Rejected;
    }
    QPointer<ErrorDialog> dialog = new ErrorDialog(message, QApplication::activeWindow());
    // The hook runs inside the dialog's own event loop, once the dialog is up.
    callHook(dialog, message);
    const int result = dialog->exec();
    // Closing deletes the dialog; one still open (the run ended some other
    // way) goes too.
    if (dialog) delete dialog;
    return result;
}

int ErrorDialog::showMessage(const QString& message) { return showMessage(message.toUtf8().constData()); }

void ErrorDialog::setBlocking(bool value) { blocking = value; }

void ErrorDialog::_add(const QString& message) {
    ++_count;
    _messages << message;
    while (_messages.size() > shownMessages) _messages.removeFirst();
    QString text;
    if (_count > _messages.size())
        text = QStringLiteral("%1 earlier errors (on standard error), the latest %2:\n")
                   .arg(_count - _messages.size())
                   .arg(_messages.size());
    text += _messages.join(QLatin1Char('\n'));
    if (auto* label = findChild<QLabel*>(QStringLiteral("message"))) label->setText(text);
}

ErrorDialog::ShownHook ErrorDialog::setShownHook(ShownHook hook) {
    return std::exchange(shownHook(), std::move(hook));
}

}  // namespace ostrel
