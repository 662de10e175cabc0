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

}  // namespace

ErrorDialog::ErrorDialog(const char* message, QWidget* parent) : QDialog(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    auto* label = new QLabel(QString::fromUtf8(message ? message : ""), this);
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
    QPointer<ErrorDialog> dialog = new ErrorDialog(message, QApplication::activeWindow());
    if (const ShownHook& hook = shownHook()) {
        // Runs inside the dialog's own event loop, once the dialog is up.
        const QString text = QString::fromUtf8(message ? message : "");
        QTimer::singleShot(0, dialog, [dialog, hook, text] {
            if (dialog) hook(dialog, text);
        });
    }
    const int result = dialog->exec();
    // Closing deletes the dialog; one still open (the run ended some other
    // way) goes too.
    if (dialog) delete dialog;
    return result;
}

int ErrorDialog::showMessage(const QString& message) { return showMessage(message.toUtf8().constData()); }

ErrorDialog::ShownHook ErrorDialog::setShownHook(ShownHook hook) {
    return std::exchange(shownHook(), std::move(hook));
}

}  // namespace ostrel
