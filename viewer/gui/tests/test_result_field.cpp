// The result table: entry texts, the HTML grid, the plain text, and numbers
// that change under the field between paints.
#include <QImage>
#include <QTest>

#include "plots/ResultField.h"

using ostrel::ResultField;

namespace {

// Grabbing first matters when a number has changed since the last addVar, because text() then
// still holds the string built before the change. The grab paints at once, even for a widget that
// was never shown.
QString rendered(ResultField& field) {
    field.grab();  // paints, which rebuilds the text from the numbers
    return field.text();
}

}  // namespace

class TestResultField : public QObject {
    Q_OBJECT

private slots:
    // With no entry there are no columns, so the width, 150 per column in these tests, comes out
    // as 0.
    void newFieldIsEmpty() {
        ResultField field;
        QCOMPARE(rendered(field), QStringLiteral("<table width=0></table>"));
        QCOMPARE(field.getString(), QString());
    }

    // The last three arguments are significant digits, column and row, so 512.3456 with 5 digits
    // reads 512.35. Parentheses appear only around more than one value.
    void entryTexts() {
        bool valid = true;
        double mean = 512.3456, cx = 12.5, cy = 40.25, ex = 0.5;
        ResultField field;
        field.addVar("Mean", valid, std::vector<double*>{&mean}, {}, 5, 0, 0);
        // A null error pointer leaves out the error of that coordinate alone, here the second.
        field.addVar("Centroid", valid, std::vector<double*>{&cx, &cy}, {&ex, nullptr}, 5, 0, 1);
        // An error list shorter than the values is allowed; the values past its end are written
        // without an error.
        field.addVar("Short", valid, std::vector<double*>{&cx, &cy, &mean}, {&ex}, 5, 0, 2);
        field.addVar("Nothing", valid, std::vector<double*>{}, {}, 5, 0, 3);
        QCOMPARE(field.getString(), QString::fromUtf8("# Mean:  512.35\n"
                                                      "# Centroid:  (12.5 \u00B1 0.5,40.25)\n"
                                                      "# Short:  (12.5 \u00B1 0.5,40.25,512.35)\n"
                                                      "# Nothing:  \n"));
        // The field refers to the caller's flag instead of keeping its state, so clearing it here
        // blanks the numbers of all four entries and leaves their names.
        valid = false;
        QCOMPARE(field.getString(), QStringLiteral("# Mean:  \n# Centroid:  \n# Short:  \n# Nothing:  \n"));
        QVERIFY(rendered(field).contains(QStringLiteral("<td>Centroid:  </td>")));
    }

    void integerAndSingleValueForms() {
        bool valid = true;
        int count = 42, error = 3;
        double value = 2.0 / 3.0;
        ResultField field;
        field.addVar("Count", valid, std::vector<int*>{&count}, {&error}, 0, 0);
        // A null error means the value stands alone.
        field.addVar<int>("Single", valid, &count, nullptr, 0, 1);
        // Without a digits argument a double gets four significant digits, so 2/3 reads 0.6667.
        field.addVar<double>("Ratio", valid, &value, &value, 0, 2);
        QCOMPARE(field.getString(), QString::fromUtf8("# Count:  42 \u00B1 3\n# Single:  42\n"
                                                      "# Ratio:  0.6667 \u00B1 0.6667\n"));
    }

    // Two columns: plain cells, a lone first cell spanning the row, an empty
    // row as one empty spanning cell.
    void htmlGrid() {
        bool valid = true;
        double integral = 7, length = 12, mean = 3.5;
        ResultField field;
        field.addVar<double>("Integral", valid, &integral, nullptr, 0, 0);
        field.addVar<double>("Length", valid, &length, nullptr, 1, 0);
        field.addVar<double>("Mean", valid, &mean, nullptr, 0, 1);
        QCOMPARE(field.text(),
                 QStringLiteral("<table width=300><tr><td>Integral:  7</td><td>Length:  12</td></tr>"
                                "<tr><td colspan=2>Mean:  3.5</td></tr></table>"));
        // Row 3 takes the table from two rows to four. Max sits in column 1, so its row keeps an
        // empty plain cell in front and nothing spans.
        field.addVar<double>("Max", valid, &mean, nullptr, 1, 3);  // grows, row 2 stays empty
        QCOMPARE(field.text(),
                 QStringLiteral("<table width=300><tr><td>Integral:  7</td><td>Length:  12</td></tr>"
                                "<tr><td colspan=2>Mean:  3.5</td></tr>"
                                "<tr><td colspan=2></td></tr>"
                                "<tr><td></td><td>Max:  3.5</td></tr></table>"));
        // With a single column there is nothing to span, so neither the skipped row 0 nor the lone
        // entry gets a colspan.
        ResultField single;
        single.addVar<double>("A", valid, &mean, nullptr, 0, 1);
        QCOMPARE(single.text(),
                 QStringLiteral("<table width=150><tr><td></td></tr><tr><td>A:  3.5</td></tr></table>"));
    }

    // Replacing frees the old entry, never the numbers; the caller's numbers
    // show after update() alone.
    void replaceAndRepaint() {
        bool valid = true;
        double a = 1, b = 2;
        ResultField field;
        field.addVar<double>("A", valid, &a, nullptr, 0, 0);
        // Same column and row as A, so this entry takes its place.
        field.addVar<double>("B", valid, &b, nullptr, 0, 0);
        QCOMPARE(field.getString(), QStringLiteral("# B:  2\n"));
        QCOMPARE(a, 1.0);
        b = 1234.25;
        QCOMPARE(rendered(field), QStringLiteral("<table width=150><tr><td>B:  1234</td></tr></table>"));
        int n = 5;
        field.addVar("N", valid, std::vector<int*>{&n}, {}, 0, 1);
        // The vector passed to addVar is gone by now, but the field kept the address of n, so the
        // next paint reads 6.
        n = 6;
        QVERIFY(rendered(field).contains(QStringLiteral("N:  6")));
    }

    // White text on whatever is behind it (no background of its own).
    void whiteText() {
        bool valid = true;
        double v = 8888;
        QWidget host;
        host.setAutoFillBackground(true);
        QPalette p = host.palette();
        p.setColor(QPalette::Window, QColor(60, 60, 60));
        host.setPalette(p);
        // Allocated on the heap because the host, as parent, deletes it.
        auto* field = new ResultField;
        field->setParent(&host);
        field->addVar<double>("Integral", valid, &v, nullptr, 0, 0);
        host.resize(300, 60);
        field->resize(300, 60);
        const QImage image = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int white = 0, other = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                // Smoothed glyph edges blend white with the host's grey and keep equal channels,
                // so they count as neither; unequal channels reveal a colour from elsewhere.
                if (qRed(c) > 230 && qGreen(c) > 230 && qBlue(c) > 230)
                    ++white;
                else if (!(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c)))
                    ++other;
            }
        QVERIFY(white > 20);
        QCOMPARE(other, 0);
    }
};

QTEST_MAIN(TestResultField)
#include "test_result_field.moc"
