/*
 * Turns keystrokes into fewer reports: each edit restarts a timer, and either its timeout or the
 * end of editing stores the text in _text and emits it.
 */
#include "widgets/DelayedLineEdit.h"

#include <QTimer>

namespace ostrel {

DelayedLineEdit::DelayedLineEdit(int delay, QWidget* parent) : DelayedLineEdit(QString(), delay, parent) {}

DelayedLineEdit::DelayedLineEdit(const QString& text, int delay, QWidget* parent)
    : QLineEdit(text, parent), _delay(delay), _timer(new QTimer(this)) {
    connect(this, &QLineEdit::textEdited, this, &DelayedLineEdit::_textEdited);
    connect(_timer, &QTimer::timeout, this, &DelayedLineEdit::_timeout);
    connect(this, &QLineEdit::editingFinished, this, &DelayedLineEdit::_finished);
}

DelayedLineEdit::~DelayedLineEdit() = default;

void DelayedLineEdit::_textEdited(const QString&) {
    // Every keystroke postpones the report.
    _timer->stop();
    _timer->start(_delay);
}

void DelayedLineEdit::_timeout() {
    // The timer repeats by default; without the stop it would report again after every further
    // delay.
    _timer->stop();
    _text = text();
    emit delayedTextEdited(_text);
}

void DelayedLineEdit::_finished() {
    _timer->stop();
    // Return and then losing the focus both end editing; the second finds nothing new.
    if (text() == _text) return;
    _text = text();
    emit delayedTextEdited(_text);
}

}  // namespace ostrel
