#pragma once
// The text area of the info bars: header lines, bold section headers and
// "label: value" lines in which some values are editable fields. A line is
// appended with each editable value between two "%" markers; the markers are
// removed, the field is painted on grey, and only the characters inside a
// field can be changed, and only to characters that can form a number.

#include <QList>
#include <QSizeF>
#include <QStringList>
#include <QTextEdit>

class QKeyEvent;
class QMimeData;
class QMouseEvent;

namespace ostrel {

class FieldEdit : public QTextEdit {
    Q_OBJECT

public:
    FieldEdit();

    // Removes all text and fields.
    void clear();
    // Appends a paragraph (plain text), keeping every field's extent.
    void append(const QString& text);
    // Appends a bold header line, after an empty line unless it is the first.
    void appendHeader(const QString& text);
    // Appends a line with one "%value%" field; returns the field's index.
    int appendEditLine(const QString& line);
    // Appends a line with two fields and stores their indices.
    void appendEditLine(const QString& line, int& first, int& second);
    // The field's text as a number (default locale, then C); false for an
    // index out of range (value untouched) or text that is not a number
    // (value 0).
    bool getValue(int field, double& value) const;
    // The field's text, and whether it differs from the text it was appended
    // with (false for an index out of range).
    QString fieldText(int field) const;
    bool fieldEdited(int field) const;

signals:
    void documentSizeChanged(const QSizeF& size);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Text comes only by the keys of keyPressEvent: nothing is pasted or
    // dropped (a middle click would put the X selection anywhere).
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private slots:
    void _cursorChangedSlot();

private:
    void _getCursorPos();
    // An empty field's box is its cell spaced out: a click on its right half
    // lands after the cell, outside the field. Such a cursor goes into the
    // field.
    QTextCursor _intoEmptyField(QTextCursor cursor) const;
    void _sizeEmptyFields();
    void _updateSelections();
    void _editField(QKeyEvent* event);

    // Index into _fields and _spaces of the field that holds the text cursor,
    // as found by the last _getCursorPos; -1 outside every field.
    int _fieldIt;
    // One per editable field, in index order: anchor at the field's start,
    // position at its end; and the blank cell that follows each field.
    QList<QTextEdit::ExtraSelection> _fields;
    QList<QTextEdit::ExtraSelection> _spaces;
    // Each field's text when it was appended.
    QStringList _appended;
    // 0 outside every field, 1 at the start, 2 at the end, 3 in an empty
    // field (one that holds no character), 4 strictly inside.
    int _cursorPos;
};

}  // namespace ostrel
