#include "FieldEdit.h"

namespace ostrel {

FieldEdit::FieldEdit() : _fieldIt(-1), _cursorPos(0) {}
void FieldEdit::clear() { QTextEdit::clear(); }
void FieldEdit::append(const QString& text) { QTextEdit::append(text); }
void FieldEdit::appendHeader(const QString& text) { append(text); }
int FieldEdit::appendEditLine(const QString& line) {
    append(line);
    return -1;
}
void FieldEdit::appendEditLine(const QString& line, int& first, int& second) {
    append(line);
    first = second = -1;
}
bool FieldEdit::getValue(int, double&) const { return false; }
void FieldEdit::mouseDoubleClickEvent(QMouseEvent*) {}
void FieldEdit::keyPressEvent(QKeyEvent*) {}
void FieldEdit::_cursorChangedSlot() {}
void FieldEdit::_getCursorPos() {}
void FieldEdit::_updateSelections() {}
void FieldEdit::_editField(QKeyEvent*) {}

}  // namespace ostrel
