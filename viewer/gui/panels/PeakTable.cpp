#include "PeakTable.h"

namespace ostrel {

PeakTable::PeakTable() {}
void PeakTable::insertLine(int, int, double) {}
void PeakTable::clear() {}
void PeakTable::highlightLines(const std::set<int>&) {}
void PeakTable::mousePressEvent(QMouseEvent* event) { QTextEdit::mousePressEvent(event); }
void PeakTable::mouseMoveEvent(QMouseEvent* event) { QTextEdit::mouseMoveEvent(event); }
void PeakTable::_copyToClipboard() {}

}  // namespace ostrel
