#include "DelayedLineEdit.h"

#include <QTimer>

namespace ostrel {

DelayedLineEdit::DelayedLineEdit(int delay, QWidget* parent)
    : QLineEdit(parent), _delay(delay), _timer(new QTimer(this)) {}

DelayedLineEdit::DelayedLineEdit(const QString& text, int delay, QWidget* parent)
    : QLineEdit(text, parent), _delay(delay), _timer(new QTimer(this)) {}

DelayedLineEdit::~DelayedLineEdit() = default;

void DelayedLineEdit::_textEdited(const QString&) {}
void DelayedLineEdit::_timeout() {}
void DelayedLineEdit::_finished() {}

}  // namespace ostrel
