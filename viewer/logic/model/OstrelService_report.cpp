// The region-of-interest report: a "#" block describing the image and the
// shape, then the plot series as two aligned columns.

#include <QByteArray>
#include <QChar>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <stdexcept>

#include "model/OstrelService_p.h"
#include "model/PathText.h"
#include "roi/RoiResultFields.h"

namespace ostrel {

namespace {

// Six significant digits with trailing zeros dropped: 0.5 stays "0.5" and 1234567 becomes
// "1.23457e+06".
QString number(double value) { return QString("%1").arg(value, 0, 'g', 6); }

// "# <label> <value>\n" of an integer coordinate.
QString coordinateLine(const char* label, int value) {
    return QString("# ") + label + " " + QString::number(value, 10) + "\n";
}

// The report's line of a field of the result.
QString fieldLine(const RoiResultField& field, const RoiStatistics& r) {
    // The optional parts of a field are member pointers, null when absent. The error is tested
    // before the second value, so a field that had both would print only its error, joined by the
    // plus-minus sign U+00B1.
    if (field.error)
        return QString("# %1 %2 %3 %4\n")
            .arg(field.reportName, number(r.*field.value), QString(QChar(0x00B1)), number(r.*field.error));
    // A field with a second value prints the two as a pair in parentheses.
    if (field.second)
        return QString("# %1 (%2 %3)\n")
            .arg(field.reportName, number(r.*field.value), number(r.*field.second));
    return QString("# %1 %2\n").arg(field.reportName, number(r.*field.value));
}

QString spotText(const RoiSpot& spot) {
    // The arg calls can be chained because a formatted integer never contains a place marker that
    // the next call could replace.
    return QString("(%1,%2)").arg(qlonglong(spot[0]), 0, 10).arg(qlonglong(spot[1]), 0, 10);
}

// At least one blank is returned even for a zero or negative count, so an overlong entry shifts
// its row but never runs into the next column.
QString blanks(qsizetype count) { return QString(std::max<qsizetype>(1, count), QChar(' ')); }

// Missing labels count as empty text. Both labels go in through one arg call, so a label that
// itself contains "%2" is not expanded.
QString plotBlock(const std::vector<RoiPlotPoint>& plot, const std::vector<std::string>& labels) {
    const QString xLabel = labels.size() > 0 ? QString::fromUtf8(labels[0]) : QString();
    const QString valueLabel = labels.size() > 1 ? QString::fromUtf8(labels[1]) : QString();
    QString text = "\n";
    text += QString("# %1     %2\n").arg(xLabel, valueLabel);
    for (const RoiPlotPoint& point : plot) {
        const QString x = QString::number(point[0], 'g', 6);
        // A nonzero third element makes the row show 0 in place of the point's own value; the row
        // itself is kept, so the x column has no gap.
        const QString value =
            point[2] != 0 ? QString::number(0.0, 'g', 6) : QString::number(point[1], 'g', 6);
        // The value lines up under its label: the header puts "# ", the x label and five blanks
        // before it. With a label of 4 characters and x = "12.5", 4 + 5 - 4 = 5 blanks follow, and
        // the value starts at offset 11 in both lines.
        text += "  " + x + blanks(xLabel.length() + 5 - x.length()) + value + "\n";
    }
    return text;
}

}  // namespace

// The path is decoded here for reading, while writeRoiStatisticsToFile puts its raw bytes in the
// same place; the rest of the report is shared. Without a loaded image the first line is just "#
// ".
QString OstrelService::OstrelServicePrivate::roiStatisticsToString() const {
    return "# " + shownText(imageLoaded() ? imagePath : std::string()) + "\n" + roiStatisticsBody();
}

QString OstrelService::OstrelServicePrivate::roiStatisticsBody() const {
    const RoiStatistics r = roiResult;
    const StatisticsData& shape = statisticsShape;
    QString text;
    // Without a drawn region the shape lines are left out, but the plot blocks below depend only
    // on their own data and are still written.
    if (shape.regionDrawn) {
        switch (shape.selection) {
            case StatisticsData::Line:
            case StatisticsData::Box:
                text += coordinateLine("Begin X", shape.beginX);
                text += coordinateLine("Begin Y", shape.beginY);
                text += coordinateLine("End X", shape.endX);
                text += coordinateLine("End Y", shape.endY);
                for (const RoiResultField& field : roiResultFields(shape.selection))
                    text += fieldLine(field, r);
                if (shape.selection == StatisticsData::Line && !r.lineSpots.empty()) {
                    text += "\n\n# Lattice Distances\n";
                    text += "# (x1,y1)      (x2,y2)      Distance\n";
                    // Each line pairs a spot with its successor, so four spots give three lines.
                    // Writing the bound as i + 1 avoids subtracting from an unsigned size.
                    // Distance text i belongs to the pair (i, i + 1), and a missing one leaves its
                    // column empty.
                    for (std::size_t i = 0; i + 1 < r.lineSpots.size(); ++i) {
                        const QString first = spotText(r.lineSpots[i]);
                        const QString second = spotText(r.lineSpots[i + 1]);
                        const QString distance = i < r.lineSpotsString.size()
                                                     ? QString::fromUtf8(r.lineSpotsString[i])
                                                     : QString();
                        // The 13 matches the heading, where "(x1,y1)" and six blanks fill one
                        // column: "(120,45)" has 8 characters and gets 5 blanks.
                        text += "# " + first + blanks(13 - first.length()) + second +
                                blanks(13 - second.length()) + distance + "\n";
                    }
                }
                break;
            case StatisticsData::Circle:
                text += coordinateLine("Centre X", shape.circleX);
                text += coordinateLine("Centre Y", shape.circleY);
                text += coordinateLine("Radius X", shape.radius);
                // The factor is 180/pi, so the stored angle is in radians: pi/2 prints as 90.
                text +=
                    "# Theta/deg " + QString::number(shape.circleTheta * 57.29577951308232, 'g', 6) + "\n";
                for (const RoiResultField& field : roiResultFields(shape.selection))
                    text += fieldLine(field, r);
                break;
            case StatisticsData::CentredCircle:
                text += coordinateLine("Inner Radius", shape.innerRadius);
                text += coordinateLine("Outer Radius", shape.outerRadius);
                for (const RoiResultField& field : roiResultFields(shape.selection))
                    text += fieldLine(field, r);
                break;
            default:
                break;
        }
    }
    text += "\n";
    if (!r.plot1.empty()) text += plotBlock(r.plot1, r.plot1Labels);
    if (!r.plot2.empty()) text += plotBlock(r.plot2, r.plot2Labels);
    return text;
}

void OstrelService::OstrelServicePrivate::writeRoiStatisticsToFile(const char* path) const {
    // The file names the image by its bytes, which need not be UTF-8.
    const QByteArray report = "# " + QByteArray::fromStdString(imageLoaded() ? imagePath : std::string()) +
                              "\n" + roiStatisticsBody().toUtf8();
    const std::string name = path ? path : "";
    // Written beside the target and put in its place only when complete: a
    // failed write leaves an existing report as it was.
    QSaveFile file(QFile::decodeName(QByteArray(name.c_str())));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) throw std::runtime_error(name);
    // A short write counts as a failure. Throwing before a successful commit lets the destructor
    // of QSaveFile discard the partial file. The exception's text is only the file name.
    if (file.write(report) != report.size() || !file.commit()) throw std::runtime_error(name);
}

}  // namespace ostrel
