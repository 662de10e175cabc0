/*
 * Shows peaks as lines of a text document and keeps two records of the highlight: _selections for
 * the drawing and _highlighted for the peak numbers. Mouse events change both and emit
 * highlightSignal; clear and highlightLines change both silently, so an owner can answer the
 * signal by refilling the table without causing another one. Text block numbers link mouse
 * positions, peaks and copied lines.
 */
#include "panels/PeakTable.h"

#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QMouseEvent>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace ostrel {

namespace {

// Block k + 2 holds peak k: the header and the empty line come first.
constexpr int FIRST_PEAK_BLOCK = 2;

// The closing line feed opens block 1, which stays empty; insertLine starts a new block, so the
// first peak lands in block 2.
const QString HEADER = QStringLiteral("X\tY\tIntensity\t\n");

QTextEdit::ExtraSelection highlight(const QTextCursor& cursor) {
    QTextEdit::ExtraSelection selection;
    selection.cursor = cursor;
    selection.format.setBackground(QBrush(Qt::blue, Qt::SolidPattern));
    selection.format.setForeground(QBrush(Qt::white, Qt::SolidPattern));
    return selection;
}

// A cursor selecting the whole lines of blocks first .. last (in either order).
QTextCursor lines(QTextDocument* document, int first, int last) {
    const QTextBlock top = document->findBlockByNumber(std::min(first, last));
    const QTextBlock bottom = document->findBlockByNumber(std::max(first, last));
    QTextCursor cursor(document);
    cursor.setPosition(top.position());
    // A block's length counts its separator, hence the -1: "12\t7\t350\t" has 9 characters and
    // length 10, and the selection ends after the last tab.
    cursor.setPosition(bottom.position() + bottom.length() - 1, QTextCursor::KeepAnchor);
    return cursor;
}

}  // namespace

PeakTable::PeakTable() : QTextEdit(nullptr) {
    setReadOnly(true);
    // A peak line must stay one visual line: lines and blocks are counted alike.
    setLineWrapMode(QTextEdit::NoWrap);
    clear();
    auto* shortcut = new QShortcut(QKeySequence::Copy, this);
    connect(shortcut, &QShortcut::activated, this, &PeakTable::_copyToClipboard);
}

void PeakTable::insertLine(int x, int y, double intensity) {
    const QString line = QString::number(x) + QLatin1Char('\t') + QString::number(y) + QLatin1Char('\t') +
                         QString::number(intensity, 'g', 6) + QLatin1Char('\t');
    QTextCharFormat normal;
    normal.setFontWeight(QFont::Normal);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock(QTextBlockFormat(), normal);
    cursor.insertText(line, normal);
}

void PeakTable::clear() {
    _selections.clear();
    _highlighted.clear();
    // The stored cursors belong to the old text, so the highlight is taken off before the document
    // is emptied.
    setExtraSelections(_selections);
    document()->clear();
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextCursor cursor(document());
    cursor.insertText(HEADER, bold);
    QTextCharFormat normal;
    normal.setFontWeight(QFont::Normal);
    setCurrentCharFormat(normal);
}

void PeakTable::highlightLines(const std::set<int>& peaks) {
    _selections.clear();
    _highlighted.clear();
    const int blocks = document()->blockCount();
    for (int k : peaks) {
        _highlighted.insert(k);
        const int block = k + FIRST_PEAK_BLOCK;
        // With three peaks there are 5 blocks: peak 0 maps to block 2, while peak 3 maps to block
        // 5 and is not drawn. Its number stays in _highlighted all the same.
        if (k < 0 || block >= blocks) continue;  // not listed
        _selections.append(highlight(lines(document(), block, block)));
    }
    setExtraSelections(_selections);
}

void PeakTable::mousePressEvent(QMouseEvent* event) {
    QTextEdit::mousePressEvent(event);
    const int block = cursorForPosition(event->position().toPoint()).blockNumber();
    _pressLine = block;
    _currentLine = block;
    // Without Ctrl as the sole modifier the click replaces the highlight. A click on the header or
    // the empty line then leaves no peak highlighted, and the signal carries an empty set.
    if (event->modifiers() != Qt::ControlModifier) {
        _selections.clear();
        _highlighted.clear();
    }
    _selections.append(highlight(lines(document(), block, block)));
    setExtraSelections(_selections);
    if (block >= FIRST_PEAK_BLOCK) _highlighted.insert(block - FIRST_PEAK_BLOCK);
    emit highlightSignal(_highlighted);
}

void PeakTable::mouseMoveEvent(QMouseEvent* event) {
    QTextEdit::mouseMoveEvent(event);
    // _pressLine keeps its value after the button is released, so the button test is what ends a
    // drag.
    if (!(event->buttons() & Qt::LeftButton) || _pressLine < 0) return;
    const int block = cursorForPosition(event->position().toPoint()).blockNumber();
    _currentLine = block;
    if (event->modifiers() != Qt::ControlModifier) {
        _selections.clear();
        _highlighted.clear();
    }
    // The range is always taken from the pressed line, so a plain drag shrinks again when the
    // mouse moves back; with Ctrl, lines once passed stay highlighted. Dragging from block 4 up to
    // block 2 gives peaks 0, 1 and 2.
    _selections.append(highlight(lines(document(), _pressLine, block)));
    setExtraSelections(_selections);
    for (int b = std::min(_pressLine, block); b <= std::max(_pressLine, block); ++b)
        if (b >= FIRST_PEAK_BLOCK) _highlighted.insert(b - FIRST_PEAK_BLOCK);
    emit highlightSignal(_highlighted);
}

void PeakTable::_copyToClipboard() {
    const QStringList lines = toPlainText().split(QLatin1Char('\n'));
    QString text;
    for (int j = 0; j < lines.size(); ++j) {
        const bool wanted = j == 0 || (j >= FIRST_PEAK_BLOCK && _highlighted.count(j - FIRST_PEAK_BLOCK) > 0);
        if (!wanted) continue;
        text += lines.at(j);
        if (j + 1 < lines.size()) text += QLatin1Char('\n');
    }
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

}  // namespace ostrel
