#pragma once
// The table of the peak finder bar: a read-only text with a bold header line
// "X\tY\tIntensity\t", an empty line, then one line per peak (strongest
// first). Lines are highlighted with the mouse (Ctrl adds to the highlight);
// the highlighted peaks go out with highlightSignal, and the copy shortcut puts
// the header and the highlighted lines on the clipboard. Peak k is block k + 2.

#include <QList>
#include <QTextEdit>

#include <set>

namespace ostrel {

class PeakTable : public QTextEdit {
    Q_OBJECT

public:
    PeakTable();

    // Appends the line "x\ty\tintensity\t" (intensity with six significant digits).
    void insertLine(int x, int y, double intensity);
    // Back to the header alone, with no highlight.
    void clear();
    // Highlights exactly the given peaks.
    void highlightLines(const std::set<int>& peaks);

signals:
    void highlightSignal(const std::set<int>& peaks);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private slots:
    void _copyToClipboard();

private:
    QList<QTextEdit::ExtraSelection> _selections;
    int _pressLine = -1;
    int _currentLine = -1;
    std::set<int> _highlighted;
};

}  // namespace ostrel
