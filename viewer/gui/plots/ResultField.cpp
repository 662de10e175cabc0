/*
 * Turns numbers held elsewhere into text, as an HTML table for the label and as plain "# " lines
 * for callers. The add methods first enlarge the grid, then put an entry into its cell; the entry
 * keeps pointers and reads through them when its getString runs. _setText joins the entry strings
 * row by row into the table, and paintEvent calls it before drawing. An empty cell is a null
 * pointer, which both walks over the grid check before use.
 */
#include "plots/ResultField.h"

#include <QPalette>

#include <algorithm>
#include <cmath>

#include "style/GlobalStyle.h"

namespace ostrel {

namespace {

// "name:  v" or "name:  (v1 ± e1,v2)"; values only while the flag is set.
template <class T, class Format>
QString entryText(const QString& name, bool valid, const std::vector<T*>& values,
                  const std::vector<T*>& errors, Format format) {
    QString text = name + QStringLiteral(":  ");
    // Returns before a value pointer is read, so a cleared flag leaves just the name and colon.
    if (!valid) return text;
    const size_t n = values.size();
    if (n >= 2) text += QLatin1Char('(');
    for (size_t i = 0; i < n; ++i) {
        // A null value leaves its place empty but keeps the separators: a 3 followed by a null
        // pointer gives "(3,)".
        if (values[i]) text += format(*values[i]);
        // Errors pair with values by index and may be fewer: values 3 and 4 with the single error
        // 1 give "(3 ± 1,4)".
        if (i < errors.size() && errors[i] && values[i])
            text += QStringLiteral(" \u00B1 ") + format(*errors[i]);
        if (i + 1 < n)
            text += QLatin1Char(',');
        else if (n >= 2)
            text += QLatin1Char(')');
    }
    return text;
}

}  // namespace

QString ResultField::ResultVarInt::getString() const {
    return entryText(name, valid, values, errors, [](int v) { return QString::number(v, 10); });
}

QString ResultField::ResultVarDouble::getString() const {
    const int digits = precision;
    const bool whole = wholeInFull;
    // With 4 digits the 'g' format would turn 24000 into "2.4e+04"; the whole-number branch gives
    // "24000". NaN and infinity fail isfinite and take the 'g' path.
    return entryText(name, valid, values, errors, [digits, whole](double v) {
        // Below 2^53 every whole number is exact.
        if (whole && std::isfinite(v) && v == std::trunc(v) && std::abs(v) < 9007199254740992.0)
            return QString::number(v, 'f', 0);
        return QString::number(v, 'g', digits);
    });
}

ResultField::ResultField() : font(GLOBALSTYLE::fontFamily, 10) {
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette p = palette();
    p.setBrush(QPalette::All, QPalette::WindowText, QBrush(Qt::white, Qt::SolidPattern));
    setPalette(p);
    setFont(font);
    setIndent(indent);
}

// Keeps the grid a full rectangle, stored column by column. New columns get the larger of the old
// and new heights, so growing a 1 x 2 grid with enlarge(3, 1) adds two columns of height 2; the
// second block then lengthens the older columns.
void ResultField::enlarge(unsigned columns, unsigned rows) {
    if (columns > columnCount) {
        const unsigned height = std::max(rows, rowCount);
        columnCount = columns;
        while (static_cast<unsigned>(cells.size()) < columns)
            cells.append(QList<QSharedPointer<AbstractResultVar>>(static_cast<qsizetype>(height)));
    }
    if (rows > rowCount) {
        rowCount = rows;
        for (auto& column : cells)
            while (static_cast<unsigned>(column.size()) < rows)
                column.append(QSharedPointer<AbstractResultVar>());
    }
}

void ResultField::addVar(const QString& name, const bool& valid, const std::vector<int*>& values,
                         const std::vector<int*>& errors, unsigned column, unsigned row) {
    // Indexes count from 0 and sizes from 1, hence the + 1; without this call the cell below might
    // not exist.
    enlarge(column + 1, row + 1);
    cells[column][row] = QSharedPointer<AbstractResultVar>(new ResultVarInt(name, valid, values, errors));
}

void ResultField::addCountVar(const QString& name, const bool& valid, double* value, int precision,
                              unsigned column, unsigned row) {
    enlarge(column + 1, row + 1);
    cells[column][row] = QSharedPointer<AbstractResultVar>(
        new ResultVarDouble(name, valid, precision, std::vector<double*>{value}, {}, true));
}

void ResultField::addVar(const QString& name, const bool& valid, const std::vector<double*>& values,
                         const std::vector<double*>& errors, int precision, unsigned column, unsigned row) {
    enlarge(column + 1, row + 1);
    cells[column][row] =
        QSharedPointer<AbstractResultVar>(new ResultVarDouble(name, valid, precision, values, errors));
    // Builds the text now, so the label's size hint takes in the new entry before the first paint.
    _setText();
}

QString ResultField::getString() const {
    QString text;
    for (unsigned row = 0; row < rowCount; ++row)
        for (unsigned column = 0; column < columnCount; ++column)
            if (const auto& entry = cells[column][row])
                text += QStringLiteral("# ") + entry->getString() + QLatin1Char('\n');
    return text;
}

void ResultField::paintEvent(QPaintEvent* event) {
    _setText();
    QLabel::paintEvent(event);
}

void ResultField::_setText() {
    QString html = QString::asprintf("<table width=%d>", int(columnCount) * columnWidth);
    for (unsigned row = 0; row < rowCount; ++row) {
        html += QStringLiteral("<tr>");
        for (unsigned column = 0; column < columnCount; ++column) {
            // True when the cells to the right are all empty; this cell then spans them and ends
            // the row. With three columns and one entry in column 0 the row is a single cell with
            // colspan=3. The last column has nothing to span and stays a plain cell.
            bool restEmpty = column + 1 < columnCount;
            for (unsigned c = column + 1; restEmpty && c < columnCount; ++c)
                restEmpty = cells[c][row].isNull();
            html += restEmpty ? QStringLiteral("<td colspan=") + QString::number(columnCount - column) +
                                    QStringLiteral(">")
                              : QStringLiteral("<td>");
            if (const auto& entry = cells[column][row]) html += entry->getString();
            html += QStringLiteral("</td>");
            if (restEmpty) break;
        }
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    // New text makes the label lay out and repaint itself, so a paint that finds the same text
    // leaves the label alone.
    if (html != text()) setText(html);
}

}  // namespace ostrel
