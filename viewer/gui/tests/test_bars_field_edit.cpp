// The info bars' text area: fields made from "%value%" markers, their
// extents and grey cells, the key rules that keep edits inside a field, the
// double click that selects a field, reading fields back, and lines shown
// as plain text.
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "bars/FieldEdit.h"
#include "style/GlobalStyle.h"

using ostrel::FieldEdit;

namespace {

// The editor's extra selections list the fields first, in the order of their indices, so a field
// number indexes the list directly. The number must belong to an existing field; an empty field
// gives an empty string.
QString fieldText(const FieldEdit& edit, int field) {
    return edit.extraSelections()[field].cursor.selectedText();
}

// Positions are document positions and move with every edit, so the tests ask again after a key
// press instead of keeping an old result.
int fieldStart(const FieldEdit& edit, int field) {
    return edit.extraSelections()[field].cursor.selectionStart();
}

// The end is the position just behind the field's last character, where the grey blank begins. For
// an empty field it equals the start.
int fieldEnd(const FieldEdit& edit, int field) { return edit.extraSelections()[field].cursor.selectionEnd(); }

// Without an anchor this is a plain caret. With one, the text between anchor and position gets
// selected and the caret ends at position: start + 3 with anchor start + 1 selects two characters.
// The cursor made here is separate from the editor's own, so it takes effect only through
// setTextCursor.
void placeCursor(FieldEdit& edit, int position, int anchor = -1) {
    QTextCursor cursor(edit.document());
    cursor.setPosition(anchor < 0 ? position : anchor);
    if (anchor >= 0) cursor.setPosition(position, QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
}

// "Distance (m): %<value>%" after two other lines; returns the field index.
int editorWithField(FieldEdit& edit, const QString& value) {
    // On a fresh or cleared editor the start angle line takes field 0, so the returned index is 1.
    // Field 0 with its value 0.5 serves the tests as the neighbour that must stay untouched, and
    // the returned field lies in the last block until a caller appends more.
    edit.append(QStringLiteral("Detector"));
    edit.appendEditLine(QStringLiteral("Start angle (deg): %0.5%"));
    return edit.appendEditLine(QStringLiteral("Distance (m): %") + value + QStringLiteral("%"));
}

}  // namespace

// Each slot builds its own editor, so no field or cursor carries over from one test to the next. A
// slot whose name ends in _data fills the table for the slot of the same name without the ending,
// which then runs once for every row and reads its columns by name with QFETCH.
class TestBarsFieldEdit : public QObject {
    Q_OBJECT

private slots:
    void beamCentreGivesTwoFieldsInOrder() {
        FieldEdit edit;
        edit.append(QStringLiteral("Beamline"));
        const int n = edit.appendEditLine(QStringLiteral("Start angle (deg): %12%"));
        // The plain line before it takes no index, so numbering starts at 0 with the first marker.
        QCOMPARE(n, 0);
        int first = -1;
        int second = -1;
        // One line with two markers reports both indices through its last arguments. They go in as
        // -1, which is no valid index, so the comparisons below fail if either is left unset.
        edit.appendEditLine(QStringLiteral("Beam Centre: ( %1.5%, %2.5% )"), first, second);
        QCOMPARE(first, n + 1);
        QCOMPARE(second, n + 2);

        double x = 0;
        double y = 0;
        QVERIFY(edit.getValue(first, x));
        QVERIFY(edit.getValue(second, y));
        QCOMPARE(x, 1.5);
        QCOMPARE(y, 2.5);
        // The markers vanish and each value is followed by two blanks. After 2.5 come three,
        // because the line's own blank before the bracket is kept.
        QCOMPARE(edit.document()->lastBlock().text(), QStringLiteral("Beam Centre: ( 1.5  , 2.5   )"));

        // Fields first, then one grey blank right after each field.
        const QList<QTextEdit::ExtraSelection> selections = edit.extraSelections();
        // Three fields and three blanks make six selections. The blank of field i therefore sits
        // at 3 + i, which is how the loop below finds it.
        QCOMPARE(selections.size(), 6);
        for (int field : {n, first, second}) {
            const QTextCursor& space = selections[3 + field].cursor;
            // Only the first of the two blanks behind a field is its grey cell: it begins where
            // the field ends and is one character long.
            QCOMPARE(space.selectionStart(), fieldEnd(edit, field));
            QCOMPARE(space.selectedText(), QStringLiteral(" "));
            QCOMPARE(selections[3 + field].format.background().color(), QColor(150, 150, 150));
            QCOMPARE(selections[field].format.background().color(), QColor(150, 150, 150));
        }
        QCOMPARE(fieldText(edit, first), QStringLiteral("1.5"));
        QCOMPARE(fieldText(edit, second), QStringLiteral("2.5"));

        // Later lines do not stretch the fields of the last one.
        edit.append(QStringLiteral("Exposure time (s): 1.000e-01"));
        QCOMPARE(fieldText(edit, second), QStringLiteral("2.5"));
    }

    // An empty field is a grey box a few digits wide, not the sliver of one
    // blank; once it holds a value its cell is one blank again.
    void emptyFieldsShowAsBoxes() {
        FieldEdit edit;
        edit.resize(400, 200);
        edit.show();
        // The cell widths and the grabbed pixels come from the laid out and painted editor, so the
        // window has to be on screen before anything is measured.
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        const int empty = edit.appendEditLine(QStringLiteral("Start angle (deg): %%"));
        const int full = edit.appendEditLine(QStringLiteral("Distance (m): %0.15%"));
        // Cell widths are judged against the width of one digit in this font, not against fixed
        // pixel numbers that would change with the fonts of the machine.
        const QFontMetrics metrics(QFont(GLOBALSTYLE::fontFamily, 10));
        const int digit = metrics.horizontalAdvance(QLatin1Char('0'));
        // The cell's extent on the screen: its left and right edge, its row.
        const auto cell = [&](int field) {
            // This editor holds exactly two fields, so the blanks start at index 2. The lambda
            // looks the selection up on every call, so it gives the current extent after each key
            // press below.
            const QTextCursor& c = edit.extraSelections()[2 + field].cursor;
            QTextCursor from(edit.document()), to(edit.document());
            from.setPosition(c.selectionStart());
            to.setPosition(c.selectionEnd());
            const QRect a = edit.cursorRect(from), b = edit.cursorRect(to);
            return QRect(QPoint(a.left(), a.top()), QPoint(b.left(), a.bottom()));
        };
        // The same kind of blank is at least three digits wide behind an empty field and less than
        // one digit wide behind a filled one.
        QVERIFY2(cell(empty).width() >= 3 * digit, qPrintable(QString::number(cell(empty).width())));
        QVERIFY(cell(full).width() < digit);
        // Grey across the box, as the user sees it.
        const QImage shot = edit.viewport()->grab().toImage();
        const QRect box = cell(empty);
        // Every third pixel along the middle row is sampled, staying two pixels away from both
        // edges so that the border of the box does not decide the result.
        for (int x = box.left() + 2; x < box.right() - 2; x += 3)
            QCOMPARE(shot.pixelColor(x, box.center().y()), QColor(150, 150, 150));

        placeCursor(edit, fieldStart(edit, empty));
        QTest::keyClick(&edit, Qt::Key_5);
        QCOMPARE(fieldText(edit, empty), QStringLiteral("5"));
        QVERIFY(cell(empty).width() < digit);
        // Removing the only digit has to bring the wide box back, so the width follows the field's
        // content in both directions and is not fixed when the line is appended.
        QTest::keyClick(&edit, Qt::Key_Backspace);
        QCOMPARE(fieldText(edit, empty), QString());
        QVERIFY(cell(empty).width() >= 3 * digit);
        // A click anywhere on the box puts the cursor into the field.
        for (const int x : {cell(empty).left() + 2, cell(empty).center().x(), cell(empty).right() - 2}) {
            // The caret is first sent to the start of the document, outside any field. Otherwise
            // the 7 could land in the field through the old caret even if the click had done
            // nothing.
            placeCursor(edit, 0);
            QTest::mouseClick(edit.viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(x, cell(empty).center().y()));
            QTest::keyClick(&edit, Qt::Key_7);
            QCOMPARE(fieldText(edit, empty), QStringLiteral("7"));
            // The field is emptied again so that the next click meets the wide box; the three x
            // positions were worked out once, before the loop, for that width.
            QTest::keyClick(&edit, Qt::Key_Backspace);
        }
        // Lines appended after an empty field are not spaced out.
        edit.append(QStringLiteral("Exposure"));
        QTextCursor end(edit.document());
        end.movePosition(QTextCursor::End);
        // Letter spacing left in the format at the document's end would carry on into text written
        // there, so it must be back to zero after a line that follows an empty field.
        QCOMPARE(end.charFormat().fontLetterSpacing(), 0.0);
    }

    // The two ways to fail differ in what they leave behind. An index outside the list leaves the
    // caller's variable alone, so 7 stays 7; an existing field without a number sets it to 0. Both
    // return false, so a caller must check the result before using the value.
    void getValueOutOfRangeOrNotANumber() {
        FieldEdit edit;
        const int field = edit.appendEditLine(QStringLiteral("Wavelength: %%"));
        double value = 7;
        QVERIFY(!edit.getValue(-1, value));
        // The only field has index 0, so this asks for index 1, the first one past the end.
        QVERIFY(!edit.getValue(field + 1, value));
        QCOMPARE(value, 7.0);
        QVERIFY(!edit.getValue(field, value));
        QCOMPARE(value, 0.0);
    }

    // An emptied field holds nothing, as an empty "%%" field does; its cell
    // stays where it was.
    void backspaceEmptiesTheFieldThenDigitFills() {
        FieldEdit edit;
        const int field = editorWithField(edit, QStringLiteral("12"));
        placeCursor(edit, fieldEnd(edit, field));
        QTest::keyClick(&edit, Qt::Key_Backspace);
        QCOMPARE(fieldText(edit, field), QStringLiteral("1"));
        QTest::keyClick(&edit, Qt::Key_Backspace);
        QCOMPARE(fieldText(edit, field), QString());
        double value = 1;
        QVERIFY(!edit.getValue(field, value));
        // Three blanks remain: the one that belongs to the label and the two behind the field.
        // Emptying the field must eat none of them.
        QCOMPARE(edit.document()->lastBlock().text(), QStringLiteral("Distance (m):   "));

        placeCursor(edit, fieldStart(edit, field));
        QTest::keyClick(&edit, Qt::Key_5);
        QCOMPARE(fieldText(edit, field), QStringLiteral("5"));
        QVERIFY(edit.getValue(field, value));
        QCOMPARE(value, 5.0);
        // The other field is untouched.
        QVERIFY(edit.getValue(0, value));
        // Both the removal and the new digit took place in field 1, so field 0 must still read
        // 0.5.
        QCOMPARE(value, 0.5);
    }

    // Every key at both ends of a field emptied by BackSpace or by Delete,
    // with a line after it: nothing outside the field goes, whatever the
    // number of presses; only a numeric key fills it.
    void keysAtTheEndsOfAnEmptiedField_data() {
        QTest::addColumn<int>("emptyBy");
        QTest::addColumn<bool>("atEnd");  // the cursor put at the field's end, else its start
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        const std::pair<const char*, int> empties[] = {{"backspace", Qt::Key_Backspace},
                                                       {"delete", Qt::Key_Delete}};
        const struct {
            const char* name;
            int key;
            const char* text;
            const char* field;
        } keys[] = {{"backspace", Qt::Key_Backspace, "", ""},
                    {"delete", Qt::Key_Delete, "", ""},
                    {"left", Qt::Key_Left, "", ""},
                    {"right", Qt::Key_Right, "", ""},
                    {"digit", Qt::Key_7, "7", "7"}};
        // Two ways of emptying, two cursor places and five keys give twenty rows, each named after
        // its combination so that a failure shows which one broke.
        for (const auto& [how, emptyBy] : empties)
            for (const bool atEnd : {false, true})
                for (const auto& k : keys)
                    QTest::addRow("emptied by %s, %s at the %s", how, k.name, atEnd ? "end" : "start")
                        << emptyBy << atEnd << k.key << QString::fromLatin1(k.text)
                        << QString::fromLatin1(k.field);
    }
    void keysAtTheEndsOfAnEmptiedField() {
        QFETCH(int, emptyBy);
        QFETCH(bool, atEnd);
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(QString, field);
        FieldEdit edit;
        const int index = editorWithField(edit, QStringLiteral("0.3"));
        edit.append(QStringLiteral("Filter transmission: 1"));
        // Delete removes forwards and needs the caret at the start; BackSpace removes backwards
        // and needs it at the end. Either way three presses use up the three characters of 0.3.
        placeCursor(edit, emptyBy == Qt::Key_Delete ? fieldStart(edit, index) : fieldEnd(edit, index));
        for (int i = 0; i < 3; ++i) QTest::keyClick(&edit, Qt::Key(emptyBy));
        QCOMPARE(fieldText(edit, index), QString());
        // The whole text is kept as the reference, so a character lost anywhere, also in the line
        // below, shows up in the comparison after the key presses.
        const QString emptied = edit.toPlainText();
        placeCursor(edit, atEnd ? fieldEnd(edit, index) : fieldStart(edit, index));
        for (int i = 0; i < 3; ++i) {
            // The event is built by hand because both the key and the text it types come from the
            // row. Keys such as Left or Delete carry an empty text.
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(&edit, &press);
            // A digit is sent once only, since three presses would make 777 of the expected 7. The
            // other keys are repeated, as damage may show only after the first press.
            if (!field.isEmpty()) break;
        }
        QCOMPARE(fieldText(edit, index), field);
        if (field.isEmpty()) QCOMPARE(edit.toPlainText(), emptied);
        // A line was appended behind the field's line, so the field is in the last block but one.
        // Its two blanks must still be there.
        QCOMPARE(edit.document()->lastBlock().previous().text(),
                 QStringLiteral("Distance (m): ") + field + QStringLiteral("  "));
        QCOMPARE(edit.document()->lastBlock().text(), QStringLiteral("Filter transmission: 1"));
    }

    // The whole field selected by a double click, BackSpace, Delete three
    // times, then a new value: the value is the field and the next line
    // keeps every character.
    void doubleClickBackspaceDeletesThenNewValue() {
        FieldEdit edit;
        edit.resize(400, 200);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        const int index = editorWithField(edit, QStringLiteral("0.3"));
        edit.append(QStringLiteral("Filter transmission: 1"));
        QTextCursor middle(edit.document());
        // One character into the field, between 0 and the point, so the click lands on the value
        // itself and not on its edge.
        middle.setPosition(fieldStart(edit, index) + 1);
        QTest::mouseDClick(edit.viewport(), Qt::LeftButton, Qt::NoModifier, edit.cursorRect(middle).center());
        QCOMPARE(edit.textCursor().selectedText(), QStringLiteral("0.3"));
        QTest::keyClick(&edit, Qt::Key_Backspace);
        // The field is already empty here, so these presses have nothing of their own to remove.
        // Without the key rules they would eat the two blanks and then join the next line to this
        // one.
        for (int i = 0; i < 3; ++i) QTest::keyClick(&edit, Qt::Key_Delete);
        QTest::keyClicks(&edit, QStringLiteral("0.35"));
        QCOMPARE(fieldText(edit, index), QStringLiteral("0.35"));
        double value = 0;
        QVERIFY(edit.getValue(index, value));
        QCOMPARE(value, 0.35);
        // The edited state is kept per field: typing in this one must not mark field 0.
        QVERIFY(edit.fieldEdited(index));
        QVERIFY(!edit.fieldEdited(0));
        QCOMPARE(edit.document()->lastBlock().previous().text(), QStringLiteral("Distance (m): 0.35  "));
        QCOMPARE(edit.document()->lastBlock().text(), QStringLiteral("Filter transmission: 1"));
    }

    // The rows start from 12345 with 23 selected. Removing the selection leaves 145, typing 9 over
    // it gives 1945, and e is accepted as part of a number, giving 1e45.
    void selectionInsideFieldIsReplacedOrRemoved_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << QString() << QStringLiteral("145");
        QTest::newRow("delete") << int(Qt::Key_Delete) << QString() << QStringLiteral("145");
        QTest::newRow("digit") << int(Qt::Key_9) << QStringLiteral("9") << QStringLiteral("1945");
        QTest::newRow("exponent") << int(Qt::Key_E) << QStringLiteral("e") << QStringLiteral("1e45");
    }
    void selectionInsideFieldIsReplacedOrRemoved() {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(QString, field);
        FieldEdit edit;
        const int index = editorWithField(edit, QStringLiteral("12345"));
        const int start = fieldStart(edit, index);
        placeCursor(edit, start + 3, start + 1);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&edit, &press);
        QCOMPARE(fieldText(edit, index), field);
    }

    void selectionReachingOutsideIsClampedToField() {
        FieldEdit edit;
        const int index = editorWithField(edit, QStringLiteral("12345"));
        const int start = fieldStart(edit, index);
        // From the line's first character to the middle of the field.
        placeCursor(edit, start + 2, edit.document()->lastBlock().position());
        // The selection covers the label and 12. Only the part inside the field goes, so 345 is
        // left and the label is whole.
        QTest::keyClick(&edit, Qt::Key_Delete);
        QCOMPARE(fieldText(edit, index), QStringLiteral("345"));
        QCOMPARE(edit.document()->lastBlock().text(), QStringLiteral("Distance (m): 345  "));
    }

    // Each row gives the value, the caret's place, the key with its text, how far the caret may
    // move and what the field holds afterwards. A move of 0 with an unchanged field means the key
    // was swallowed.
    void keysThatWouldLeaveOrBreakAField_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("offset");  // from the field's start; -1: its end
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("move");  // cursor moves by
        QTest::addColumn<QString>("field");
        QTest::newRow("empty left") << QString() << 0 << int(Qt::Key_Left) << QString() << 0 << QString();
        QTest::newRow("empty right") << QString() << 0 << int(Qt::Key_Right) << QString() << 0 << QString();
        QTest::newRow("empty backspace")
            << QString() << 0 << int(Qt::Key_Backspace) << QString() << 0 << QString();
        QTest::newRow("empty delete") << QString() << 0 << int(Qt::Key_Delete) << QString() << 0 << QString();
        QTest::newRow("empty digit") << QString() << 0 << int(Qt::Key_7) << QStringLiteral("7") << 1
                                     << QStringLiteral("7");
        QTest::newRow("start left") << QStringLiteral("42") << 0 << int(Qt::Key_Left) << QString() << 0
                                    << QStringLiteral("42");
        // Here BackSpace would take the blank of the label, so it must do nothing. The Delete row
        // at the end guards the grey blank in the same way.
        QTest::newRow("start backspace")
            << QStringLiteral("42") << 0 << int(Qt::Key_Backspace) << QString() << 0 << QStringLiteral("42");
        QTest::newRow("start right") << QStringLiteral("42") << 0 << int(Qt::Key_Right) << QString() << 1
                                     << QStringLiteral("42");
        QTest::newRow("end right") << QStringLiteral("42") << -1 << int(Qt::Key_Right) << QString() << 0
                                   << QStringLiteral("42");
        QTest::newRow("end delete") << QStringLiteral("42") << -1 << int(Qt::Key_Delete) << QString() << 0
                                    << QStringLiteral("42");
        QTest::newRow("end left") << QStringLiteral("42") << -1 << int(Qt::Key_Left) << QString() << -1
                                  << QStringLiteral("42");
        // Letters are refused, while the e of an exponent passes in the selection test above.
        QTest::newRow("letter") << QStringLiteral("42") << 1 << int(Qt::Key_A) << QStringLiteral("a") << 0
                                << QStringLiteral("42");
        QTest::newRow("comma") << QStringLiteral("42") << 1 << int(Qt::Key_Comma) << QStringLiteral(",") << 0
                               << QStringLiteral("42");
        // A minus is taken at any place, even where the result, 4-2, is no number. Keys are
        // filtered by character, so the value as a whole is judged only when it is read.
        QTest::newRow("minus inside") << QStringLiteral("42") << 1 << int(Qt::Key_Minus)
                                      << QStringLiteral("-") << 1 << QStringLiteral("4-2");
    }
    void keysThatWouldLeaveOrBreakAField() {
        QFETCH(QString, value);
        QFETCH(int, offset);
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, move);
        QFETCH(QString, field);
        FieldEdit edit;
        const int index = editorWithField(edit, value);
        // The position is worked out before the key is sent, because the move column counts from
        // where the caret stood then.
        const int at = offset < 0 ? fieldEnd(edit, index) : fieldStart(edit, index) + offset;
        placeCursor(edit, at);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&edit, &press);
        QCOMPARE(edit.textCursor().position(), at + move);
        QCOMPARE(fieldText(edit, index), field);
        QCOMPARE(edit.document()->lastBlock().text(),
                 QStringLiteral("Distance (m): ") + field + QStringLiteral("  "));
    }

    void nothingOutsideFieldsIsEditable() {
        FieldEdit edit;
        editorWithField(edit, QStringLiteral("3"));
        const QString before = edit.toPlainText();
        placeCursor(edit, 3);
        // The read-only state follows the caret: on outside a field, off inside one. Position 3 is
        // in the word Detector, which belongs to no field.
        QVERIFY(edit.isReadOnly());
        for (int key : {int(Qt::Key_Backspace), int(Qt::Key_Delete), int(Qt::Key_1)}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier,
                            key == Qt::Key_1 ? QStringLiteral("1") : QString());
            QApplication::sendEvent(&edit, &press);
        }
        QCOMPARE(edit.toPlainText(), before);
        // The field holds one character, so this is its end. The end still counts as inside;
        // otherwise nothing could be added behind the last digit.
        placeCursor(edit, fieldStart(edit, 1) + 1);
        QVERIFY(!edit.isReadOnly());
    }

    void doubleClickSelectsWholeField() {
        FieldEdit edit;
        edit.resize(400, 200);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        const int index = editorWithField(edit, QStringLiteral("0.151"));
        QTextCursor middle(edit.document());
        // The caret place is between the point and the 1. The selection must still span the whole
        // value and not stop at the point as a selection by words might.
        middle.setPosition(fieldStart(edit, index) + 2);
        const QPoint point = edit.cursorRect(middle).center();
        QTest::mouseDClick(edit.viewport(), Qt::LeftButton, Qt::NoModifier, point);
        QCOMPARE(edit.textCursor().selectedText(), QStringLiteral("0.151"));
        // Typing over the selection replaces all five characters with the one digit.
        QTest::keyClick(&edit, Qt::Key_8);
        QCOMPARE(fieldText(edit, index), QStringLiteral("8"));
        double value = 0;
        QVERIFY(edit.getValue(index, value));
        QCOMPARE(value, 8.0);

        // Outside fields a double click selects nothing.
        QTextCursor label(edit.document());
        // Two characters into the label, where a text editor would normally select the word under
        // the pointer.
        label.setPosition(edit.document()->lastBlock().position() + 2);
        QTest::mouseDClick(edit.viewport(), Qt::LeftButton, Qt::NoModifier, edit.cursorRect(label).center());
        QVERIFY(!edit.textCursor().hasSelection());
    }

    void clearRemovesFields() {
        FieldEdit edit;
        editorWithField(edit, QStringLiteral("1"));
        edit.clear();
        QVERIFY(edit.toPlainText().isEmpty());
        QVERIFY(edit.extraSelections().isEmpty());
        double value = 3;
        // Index 0 was valid before the clear and must now be refused like any other index past the
        // end.
        QVERIFY(!edit.getValue(0, value));
        edit.append(QStringLiteral("Image X: 1"));
        // The new line has a number but no markers, so it makes no field and the caret in it
        // leaves the editor read-only.
        placeCursor(edit, 2);
        QVERIFY(edit.isReadOnly());
    }

    // The bar is refilled for every image shown: nothing of the refills or
    // of the edits in between may be kept for an undo.
    void refillsAndEditsKeepNoHistory() {
        FieldEdit edit;
        for (int i = 0; i < 50; ++i) {
            edit.clear();
            edit.appendHeader(QStringLiteral("Image"));
            // The index has to start over after each clear, because it is used below to index a
            // selection list that was emptied as well.
            const int field = editorWithField(edit, QString::number(i));
            placeCursor(edit, fieldEnd(edit, field));
            QTest::keyClick(&edit, Qt::Key_7);
            QCOMPARE(fieldText(edit, field), QString::number(i) + QStringLiteral("7"));
        }
        // Fifty rounds of clearing, appending and typing would pile up steps if the document
        // recorded them. The typed digit matters too, as key presses normally add undo steps of
        // their own.
        QCOMPARE(edit.document()->availableUndoSteps(), 0);
        QCOMPARE(edit.document()->availableRedoSteps(), 0);
    }

    void headersAreBoldAfterAnEmptyLineAndTextIsPlain() {
        FieldEdit edit;
        edit.appendHeader(QStringLiteral("Detector"));
        // The line looks like markup but has to appear letter for letter, with the tags and the
        // ampersand kept and nothing made bold by them.
        edit.append(QStringLiteral("<b>not bold</b> & <i>x</i>"));
        edit.appendHeader(QStringLiteral("Image"));
        edit.append(QStringLiteral("Total intensity: 1"));
        // The first header opens the document without a gap, while the later one follows two empty
        // lines. That puts Image in block 4 and its text line in block 5, the numbers used below.
        const QStringList lines = edit.toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines, (QStringList{QStringLiteral("Detector"), QStringLiteral("<b>not bold</b> & <i>x</i>"),
                                     QString(), QString(), QStringLiteral("Image"),
                                     QStringLiteral("Total intensity: 1")}));
        const QTextDocument* document = edit.document();
        QVERIFY(document->findBlockByNumber(0).begin().fragment().charFormat().fontWeight() >= QFont::Bold);
        QVERIFY(document->findBlockByNumber(4).begin().fragment().charFormat().fontWeight() >= QFont::Bold);
        QVERIFY(document->findBlockByNumber(1).begin().fragment().charFormat().fontWeight() < QFont::Bold);
        QVERIFY(document->findBlockByNumber(5).begin().fragment().charFormat().fontWeight() < QFont::Bold);
    }
};

// The macro supplies a main with a QApplication, which the widgets need. The class is declared in
// a source file, so its moc output is included below.
QTEST_MAIN(TestBarsFieldEdit)
#include "test_bars_field_edit.moc"
