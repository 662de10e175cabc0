#include "bars/FieldEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

#include "style/GlobalStyle.h"

namespace ostrel {

namespace {

const QChar marker = QLatin1Char('%');

const QFont& font() {
    static const QFont f(GLOBALSTYLE::fontFamily, 10);
    return f;
}

// Fields and their blank cells: the editor's font on solid grey.
const QTextCharFormat& highlightFormat() {
    static const QTextCharFormat format = [] {
        QTextCharFormat f;
        f.setFont(font());
        f.setBackground(QBrush(QColor(150, 150, 150), Qt::SolidPattern));
        return f;
    }();
    return format;
}

QTextBlockFormat blockFormat() {
    QTextBlockFormat format;
    format.setLeftMargin(10);
    return format;
}

// Turns the last "%value%" of the document into "value" followed by two
// blanks; field covers the value, space the first blank.
void getSelections(QTextDocument* document, QTextEdit::ExtraSelection& field,
                   QTextEdit::ExtraSelection& space) {
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    QTextCursor closing = document->find(QString(marker), end, QTextDocument::FindBackward);
    closing.removeSelectedText();
    closing.insertText(QStringLiteral("  "));
    closing.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 2);
    // The cursor follows the removal of the opening marker: it then names the
    // end of the value.
    QTextCursor opening = document->find(QString(marker), closing, QTextDocument::FindBackward);
    opening.removeSelectedText();
    const int e = closing.position();

    field.cursor = QTextCursor(document);
    field.cursor.setPosition(opening.position());
    field.cursor.setPosition(e, QTextCursor::KeepAnchor);
    field.format = highlightFormat();

    space.cursor = QTextCursor(document);
    space.cursor.setPosition(e);
    space.cursor.setPosition(e + 1, QTextCursor::KeepAnchor);
    space.format = highlightFormat();
}

bool isNumericKey(int key) {
    return (key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Plus || key == Qt::Key_Minus ||
           key == Qt::Key_Period || key == Qt::Key_E;
}

}  // namespace

FieldEdit::FieldEdit() : QTextEdit(nullptr), _fieldIt(-1), _cursorPos(0) {
    // The text is refilled for every image shown: an undo history would keep
    // every refill, growing without end, and no key here undoes anything.
    setUndoRedoEnabled(false);
    setAcceptDrops(false);
    QTextCharFormat chars;
    chars.setFont(font());
    QTextCursor cursor(document());
    cursor.setBlockFormat(blockFormat());
    cursor.setCharFormat(chars);
    setTextCursor(cursor);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &FieldEdit::documentSizeChanged);
    connect(this, &QTextEdit::cursorPositionChanged, this, &FieldEdit::_cursorChangedSlot);
}

void FieldEdit::clear() {
    _fields.clear();
    _spaces.clear();
    _appended.clear();
    _fieldIt = -1;
    setExtraSelections({});
    // The text colour stays (the owner sets it by its enabled state); the
    // font goes back to the plain one.
    const QTextCharFormat previous = currentCharFormat();
    QTextCharFormat chars;
    chars.setFont(font());
    if (previous.hasProperty(QTextFormat::ForegroundBrush)) chars.setForeground(previous.foreground());
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(blockFormat());
    cursor.setCharFormat(chars);
    setTextCursor(cursor);
    _cursorPos = 0;
}

void FieldEdit::append(const QString& text) {
    std::vector<std::pair<int, int>> extents;
    extents.reserve(static_cast<std::size_t>(_fields.size()));
    for (const ExtraSelection& field : _fields)
        extents.emplace_back(field.cursor.selectionStart(), field.cursor.selectionEnd());

    // Always plain text: header values are shown as they stand, never read
    // as markup; never spaced out as an empty field's cell.
    const QTextCursor current = textCursor();
    QTextCharFormat chars = current.charFormat();
    chars.clearProperty(QTextFormat::FontLetterSpacing);
    chars.clearProperty(QTextFormat::FontLetterSpacingType);
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    if (document()->isEmpty())
        end.setCharFormat(chars);
    else
        end.insertBlock(current.blockFormat(), chars);
    end.insertText(text, chars);

    for (std::size_t i = 0; i < extents.size(); ++i) {
        QTextCursor& cursor = _fields[static_cast<qsizetype>(i)].cursor;
        cursor.setPosition(extents[i].first);
        cursor.setPosition(extents[i].second, QTextCursor::KeepAnchor);
    }
    setExtraSelections(_fields);
}

void FieldEdit::appendHeader(const QString& text) {
    if (document()->blockCount() > 1) append(QStringLiteral("\n"));
    const QFont previous = currentFont();
    QFont bold = previous;
    bold.setWeight(QFont::Bold);
    setCurrentFont(bold);
    append(text);
    setCurrentFont(previous);
}

int FieldEdit::appendEditLine(const QString& line) {
    append(line);
    ExtraSelection field;
    ExtraSelection space;
    getSelections(document(), field, space);
    const int index = static_cast<int>(_fields.size());
    _fields.append(field);
    _spaces.append(space);
    _appended.append(field.cursor.selectedText());
    _updateSelections();
    return index;
}

void FieldEdit::appendEditLine(const QString& line, int& first, int& second) {
    first = static_cast<int>(_fields.size());
    second = first + 1;
    append(line);
    ExtraSelection secondField;
    ExtraSelection secondSpace;
    ExtraSelection firstField;
    ExtraSelection firstSpace;
    getSelections(document(), secondField, secondSpace);
    getSelections(document(), firstField, firstSpace);
    _fields.append(firstField);
    _fields.append(secondField);
    _spaces.append(firstSpace);
    _spaces.append(secondSpace);
    _appended.append(firstField.cursor.selectedText());
    _appended.append(secondField.cursor.selectedText());
    _updateSelections();
}

bool FieldEdit::getValue(int field, double& value) const {
    if (field < 0 || field >= _fields.size()) return false;
    // Numbers in the C locale whatever the process locale; the blanks a field
    // may hold are ignored.
    bool ok = false;
    value = _fields[field].cursor.selectedText().toDouble(&ok);
    if (!ok) value = 0;
    return ok;
}

QString FieldEdit::fieldText(int field) const {
    if (field < 0 || field >= _fields.size()) return QString();
    return _fields[field].cursor.selectedText();
}

bool FieldEdit::fieldEdited(int field) const {
    if (field < 0 || field >= _fields.size()) return false;
    return _fields[field].cursor.selectedText() != _appended[field];
}

QTextCursor FieldEdit::_intoEmptyField(QTextCursor cursor) const {
    if (cursor.hasSelection()) return cursor;
    for (qsizetype i = 0; i < _fields.size(); ++i) {
        const QTextCursor& field = _fields[i].cursor;
        if (field.selectionStart() == field.selectionEnd() &&
            cursor.position() == _spaces[i].cursor.selectionEnd()) {
            cursor.setPosition(field.selectionStart());
            break;
        }
    }
    return cursor;
}

void FieldEdit::mousePressEvent(QMouseEvent* event) {
    QTextEdit::mousePressEvent(event);
    const QTextCursor cursor = textCursor();
    const QTextCursor into = _intoEmptyField(cursor);
    if (into.position() != cursor.position()) setTextCursor(into);
}

void FieldEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    setTextCursor(_intoEmptyField(cursorForPosition(event->position().toPoint())));
    _getCursorPos();
    if (_cursorPos == 0) return;
    const QTextCursor& field = _fields[_fieldIt].cursor;
    QTextCursor cursor = textCursor();
    cursor.setPosition(field.selectionStart());
    cursor.setPosition(field.selectionEnd(), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void FieldEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool numeric = isNumericKey(key) && !event->text().isEmpty();
    if (!numeric && key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Backspace &&
        key != Qt::Key_Delete) {
        event->ignore();
        return;
    }
    if (numeric) {
        if (_cursorPos == 0) return;
        _editField(event);
        return;
    }
    switch (_cursorPos) {
        case 1:  // start of a field
            if (key == Qt::Key_Right)
                QTextEdit::keyPressEvent(event);
            else if (key == Qt::Key_Delete)
                _editField(event);
            break;
        case 2:  // end of a field
            if (key == Qt::Key_Left)
                QTextEdit::keyPressEvent(event);
            else if (key == Qt::Key_Backspace)
                _editField(event);
            break;
        case 4:  // inside
            if (key == Qt::Key_Left || key == Qt::Key_Right)
                QTextEdit::keyPressEvent(event);
            else
                _editField(event);
            break;
        default:  // outside, or an empty field: only numeric keys
            break;
    }
}

bool FieldEdit::canInsertFromMimeData(const QMimeData*) const { return false; }

void FieldEdit::insertFromMimeData(const QMimeData*) {}

void FieldEdit::_cursorChangedSlot() {
    _getCursorPos();
    setReadOnly(_cursorPos == 0);
}

void FieldEdit::_getCursorPos() {
    const QTextCursor c = textCursor();
    _cursorPos = 0;
    _fieldIt = -1;
    for (qsizetype i = 0; i < _fields.size(); ++i) {
        const QTextCursor& f = _fields[i].cursor;
        const int start = f.selectionStart();
        const int end = f.selectionEnd();
        int state = 0;
        if (start == c.position() && end == c.position())
            state = 3;
        else if (start == c.position())
            state = 1;
        else if (end == c.position())
            state = 2;
        else if (start < c.selectionEnd() && c.position() < end)
            state = 4;
        if (state != 0) {
            _cursorPos = state;
            _fieldIt = static_cast<int>(i);
            return;
        }
    }
}

// An empty field shows as a grey box of a few digits' width, not as the one
// blank of its cell: that blank is spaced out while the field holds nothing
// but blanks.
void FieldEdit::_sizeEmptyFields() {
    const qreal wide = QFontMetricsF(font()).horizontalAdvance(QStringLiteral("0000"));
    for (qsizetype i = 0; i < _fields.size(); ++i) {
        const qreal spacing = _fields[i].cursor.selectedText().trimmed().isEmpty() ? wide : 0;
        QTextCursor cell(document());
        cell.setPosition(_spaces[i].cursor.selectionStart());
        cell.setPosition(_spaces[i].cursor.selectionEnd(), QTextCursor::KeepAnchor);
        if (cell.charFormat().fontLetterSpacing() == spacing &&
            (spacing == 0 || cell.charFormat().fontLetterSpacingType() == QFont::AbsoluteSpacing))
            continue;
        QTextCharFormat format;
        format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        format.setFontLetterSpacing(spacing);
        cell.mergeCharFormat(format);
    }
}

void FieldEdit::_updateSelections() {
    _sizeEmptyFields();
    setExtraSelections(_fields + _spaces);
    _getCursorPos();
    setReadOnly(_cursorPos == 0);
}

// Every key edits the field's own text only: the characters between its start
// and its end. An emptied field holds nothing (as an empty "%%" field does)
// and keeps its cell, so no later key reaches what follows it.
void FieldEdit::_editField(QKeyEvent* event) {
    ExtraSelection& field = _fields[_fieldIt];
    ExtraSelection& space = _spaces[_fieldIt];
    const int start = field.cursor.selectionStart();
    int end = field.cursor.selectionEnd();

    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        // Only the part of the selection inside the field is touched.
        const int from = std::max(cursor.selectionStart(), start);
        const int to = std::min(cursor.selectionEnd(), end);
        if (from > to) return;
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
    }
    const bool selection = cursor.hasSelection();
    const int at = cursor.position();
    if (at < start || at > end) return;
    // Nothing before the field's start or from its end on is removed.
    const bool backspace = event->key() == Qt::Key_Backspace;
    const bool deletion = event->key() == Qt::Key_Delete;
    if (!selection && ((backspace && at == start) || (deletion && at == end))) return;
    end -= cursor.selectionEnd() - cursor.selectionStart();

    switch (event->key()) {
        case Qt::Key_Backspace:
            cursor.deletePreviousChar();
            if (!selection) --end;
            break;
        case Qt::Key_Delete:
            cursor.deleteChar();
            if (!selection) --end;
            break;
        default:
            cursor.insertText(event->text().left(1));
            ++end;
            break;
    }
    setTextCursor(cursor);

    if (end < start) end = start;
    field.cursor.setPosition(start);
    field.cursor.setPosition(end, QTextCursor::KeepAnchor);
    space.cursor.setPosition(end);
    space.cursor.setPosition(end + 1, QTextCursor::KeepAnchor);
    _updateSelections();
}

}  // namespace ostrel
