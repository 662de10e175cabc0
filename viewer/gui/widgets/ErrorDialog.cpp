#include "widgets/ErrorDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <string>
#include <utility>

#include "model/PathText.h"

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

// A message's bytes as the dialog shows them: UTF-8 decoded, a byte that is
// not part of it as "\xNN", as in the titles.
QString shown(const char* message) { return shownText(std::string(message ? message : "")); }

// A scroll area that asks for the whole size of what it shows, with room for
// its scroll bar: the dialog grows to fit its text, the area scrolls only
// what the screen cannot hold, and a bar that shows does not narrow the text
// into more lines (which would keep the bar). Its least size is no larger
// (a line of text is not made as tall as a scroll bar).
class WholeTextArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        return widget()->sizeHint() + QSize(frame + verticalScrollBar()->sizeHint().width(), frame);
    }
    QSize minimumSizeHint() const override { return QScrollArea::minimumSizeHint().boundedTo(sizeHint()); }
};

void callHook(ErrorDialog* dialog, const char* message) {
    if (const ErrorDialog::ShownHook& hook = shownHook()) {
        const QString text = shown(message);
        QPointer<ErrorDialog> guard = dialog;
        QTimer::singleShot(0, dialog, [guard, hook, text] {
            if (guard) hook(guard, text);
        });
    }
}

}  // namespace

ErrorDialog::ErrorDialog(const char* message, QWidget* parent) : QDialog(parent) {
    _messages << shown(message);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    // The count of the messages not shown stays above the scrolled text.
    _countLine = new QLabel(this);
    _countLine->setObjectName(QStringLiteral("count"));
    _countLine->setTextFormat(Qt::PlainText);
    _countLine->hide();

    _text = new QLabel(_messages.front());
    _text->setObjectName(QStringLiteral("message"));
    _text->setTextFormat(Qt::PlainText);
    _text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A long message (a path and libhdf5's reason) is wrapped into lines
    // rather than making the dialog wider than the screen.
    _text->setWordWrap(true);

    _scroll = new WholeTextArea(this);
    _scroll->setObjectName(QStringLiteral("messages"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setWidget(_text);
    // The latest message is at the bottom: each new one scrolls it into
    // view.
    QScrollBar* bar = _scroll->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, bar, [bar](int, int max) { bar->setValue(max); });

    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setDefault(true);
    close->setMaximumWidth(50);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_countLine);
    layout->addWidget(_scroll, 1);
    layout->addLayout(buttons);
    // The keys go to the button (Space closes the dialog, as Return does),
    // not to the text before it.
    close->setFocus();
    _fit();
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
            dialog->_add(shown(message));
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
    if (_count > _messages.size()) {
        _countLine->setText(QStringLiteral("%1 earlier errors (on standard error), the latest %2:")
                                .arg(_count - _messages.size())
                                .arg(_messages.size()));
        _countLine->show();
    }
    _text->setText(_messages.join(QLatin1Char('\n')));
    _fit();
}

// Grows the dialog to fit its text, up to the room the screen has for it
// (the text scrolls beyond that), and keeps it on the screen. It never
// shrinks: a person who made it larger keeps that.
void ErrorDialog::_fit() {
    ensurePolished();
    // The layouts keep the size hints they last asked for.
    _scroll->updateGeometry();
    layout()->invalidate();
    const QScreen* on = screen();
    if (!on) return;
    const QRect room = on->availableGeometry();
    const QRect frame = frameGeometry(), inner = geometry();
    const QSize frameSize = frame.size() - inner.size();
    const QSize most = room.size() - frameSize;
    QSize wanted = sizeHint().expandedTo(minimumSizeHint());
    if (testAttribute(Qt::WA_Resized)) wanted = wanted.expandedTo(size());
    wanted = wanted.boundedTo(most);
    if (wanted != size()) resize(wanted);
    if (!isVisible()) return;
    // Grown past the screen's edge: moved back inside.
    QRect placed(pos(), wanted + frameSize);
    if (placed.right() > room.right()) placed.moveRight(room.right());
    if (placed.bottom() > room.bottom()) placed.moveBottom(room.bottom());
    if (placed.left() < room.left()) placed.moveLeft(room.left());
    if (placed.top() < room.top()) placed.moveTop(room.top());
    if (placed.topLeft() != pos()) move(placed.topLeft());
}

ErrorDialog::ShownHook ErrorDialog::setShownHook(ShownHook hook) {
    return std::exchange(shownHook(), std::move(hook));
}

}  // namespace ostrel
