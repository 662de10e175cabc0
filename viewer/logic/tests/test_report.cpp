// The region-of-interest report: its text for each shape, and the file.

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "OstrelServiceTestKit.h"

using namespace ostrel;
using namespace ostrel::test;
using halvren::imglib::YImageWriter;

namespace {

// Gives a shape with both flags set. The caller fills in the geometry its selection needs; with
// regionDrawn cleared, the report leaves out the region's figures.
StatisticsData shapeOf(StatisticsData::Selection selection) {
    StatisticsData shape;
    shape.defined = true;
    shape.regionDrawn = true;
    shape.selection = selection;
    return shape;
}

QString g6(double value) { return QString::number(value, 'g', 6); }

// A view showing a 20 x 10 ramp read from a CBF file.
struct ReportFixture : ViewFixture {
    // Writes the ramp to a temporary directory and opens it in the view. The outcome is kept in
    // loaded because fatal assertions cannot be used in a constructor, so each test asserts it
    // before touching the view.
    ReportFixture() {
        path = dir.filePath("ramp_00001.cbf");
        YImageWriter::write(rampImage(20, 10), QFile::encodeName(path).toStdString(), YImageWriter::CBF);
        loaded = openAndWait(view, path);
    }
    QTemporaryDir dir;
    QString path;
    bool loaded = false;
};

}  // namespace

TEST(RegionReport, BoxWithBothProjections) {
    ReportFixture f;
    ASSERT_TRUE(f.loaded);
    StatisticsData box = shapeOf(StatisticsData::Box);
    // The end corner is exclusive: 2..6 by 3..5 covers 4 x 2 = 8 pixels. Row 3 sums to 12014 and
    // row 4 to 16014, together 28028, and the mean is 28028 / 8 = 3503.5. A projection is a mean
    // along the other axis: column 2 gives (3002 + 4002) / 2 = 3502, and row 3 gives 12014 / 4 =
    // 3003.5.
    box.beginX = 2;
    box.beginY = 3;
    box.endX = 6;
    box.endY = 5;
    f.view->setStatisticsData(box);
    // Pixels x + 1000 y over columns 2..5 and rows 3..4.
    const QString expected = "# " + f.path +
                             "\n"
                             "# Begin X 2\n"
                             "# Begin Y 3\n"
                             "# End X 6\n"
                             "# End Y 5\n"
                             "# Integral 28028\n"
                             "# Mean 3503.5\n"
                             "# Sigma 500.001\n"
                             "# Area 8\n"
                             "# Min 3002\n"
                             "# Max 4005\n"
                             "\n"
                             "\n"
                             "# X Pixel     X Projection\n"
                             "  2           3502\n"
                             "  3           3503\n"
                             "  4           3504\n"
                             "  5           3505\n"
                             "\n"
                             "# Y Pixel     Y Projection\n"
                             "  3           3003.5\n"
                             "  4           4003.5\n";
    EXPECT_EQ(f.view->roiStatisticsToString().toStdString(), expected.toStdString());

    // Without a drawn region: the path line, an empty line, the plots held.
    box.regionDrawn = false;
    // The shape must be set again, because the view is given the record by this call and not by
    // the edit above.
    f.view->setStatisticsData(box);
    EXPECT_TRUE(f.view->roiStatisticsToString().startsWith("# " + f.path + "\n\n\n# X Pixel"));
}

TEST(RegionReport, CircleAndCentredCircle) {
    ReportFixture f;
    ASSERT_TRUE(f.loaded);
    StatisticsData circle = shapeOf(StatisticsData::Circle);
    circle.circleX = 10;
    circle.circleY = 5;
    circle.radius = 3;
    // The angle is held in radians and reported in degrees, so pi / 4 must print as 45.
    circle.circleTheta = M_PI / 4;
    f.view->setStatisticsData(circle);
    // The expected text is built from the computed numbers, so this test checks labels, order and
    // formatting, and leaves the arithmetic behind most figures to other tests.
    const RoiStatistics r = f.view->roiStatistics();
    const QStringList lines = f.view->roiStatisticsToString().split('\n');
    // The head is fourteen lines of figures and two empty ones. This guards the indexing below
    // against a shorter report.
    ASSERT_GE(lines.size(), 16);
    const QString plusMinus(QChar(0x00B1));
    const QStringList head = {
        "# " + f.path,
        "# Centre X 10",
        "# Centre Y 5",
        "# Radius X 3",
        "# Theta/deg 45",
        "# Intensity " + g6(r.netIntensity) + " " + plusMinus + " " + g6(r.netIntensityError),
        "# Integral " + g6(r.integral),
        "# Background " + g6(r.backgroundMean),
        "# Mean " + g6(r.mean),
        "# Sigma " + g6(r.sigma),
        "# Area " + g6(r.area),
        "# Min " + g6(r.min),
        "# Max " + g6(r.max),
        "# Centroid (" + g6(r.centroidX) + " " + g6(r.centroidY) + ")",
        "",
        ""};
    EXPECT_EQ(lines.mid(0, 16), head);
    EXPECT_EQ(lines[4], "# Theta/deg 45");
    // The area is the geometric pi r^2, about 28.27 for radius 3, and not a count of whole pixels.
    EXPECT_NEAR(r.area, M_PI * 9, 1e-9);

    StatisticsData ring = shapeOf(StatisticsData::CentredCircle);
    ring.innerRadius = 0;
    ring.outerRadius = 4;
    // The powder centre is NaN by default, so the ring needs one set explicitly.
    ring.powderX = 9;
    ring.powderY = 4;
    f.view->setStatisticsData(ring);
    const RoiStatistics c = f.view->roiStatistics();
    const QString text = f.view->roiStatisticsToString();
    // A ring is described by its two radii, without centre lines. The last "# " is the start of
    // the plot's header, which proves that nothing else stands between the figures and the table.
    const QString block = "# Inner Radius 0\n# Outer Radius 4\n# Integral " + g6(c.integral) + "\n# Mean " +
                          g6(c.mean) + "\n# Sigma " + g6(c.sigma) + "\n# Area " + g6(c.area) + "\n# Min " +
                          g6(c.min) + "\n# Max " + g6(c.max) + "\n\n\n# ";
    EXPECT_TRUE(text.startsWith("# " + f.path + "\n" + block)) << text.toStdString();
    // One row per radius, the value under the second label.
    ASSERT_FALSE(c.plot1.empty());
    const QString label = QString::fromUtf8(c.plot1Labels[0]);
    // The second column starts after "# ", the first label and five spaces. For a label such as "X
    // Pixel" that is 2 + 7 + 5 = 14.
    const int valueColumn = int(2 + label.length() + 5);
    const QStringList rows = text.split('\n');
    // The label is escaped because it may hold characters with a meaning in a pattern. The
    // trailing part takes in the rest of the header line, whose second label is checked below. No
    // match gives -1, which the assertion catches before the rows are indexed.
    const int header =
        int(rows.indexOf(QRegularExpression("^# " + QRegularExpression::escape(label) + " .*")));
    ASSERT_GE(header, 0);
    EXPECT_EQ(rows[header].indexOf(QString::fromUtf8(c.plot1Labels[1])), valueColumn);
    for (std::size_t i = 0; i < c.plot1.size(); ++i) {
        const QString& row = rows[header + 1 + int(i)];
        // A nonzero third entry marks a radius without open pixels, and the report prints 0 for it
        // whatever value is stored.
        const QString value = c.plot1[i][2] != 0 ? "0" : g6(c.plot1[i][1]);
        // The row is compared from the value column to its end, so trailing spaces or text would
        // also fail.
        EXPECT_EQ(row.mid(valueColumn), value) << row.toStdString();
        // The radius is left-aligned behind two spaces, which take the place of the header's "# ".
        EXPECT_EQ(row.left(2 + g6(c.plot1[i][0]).length()), "  " + g6(c.plot1[i][0]));
    }
}

TEST(RegionReport, FileIsUtf8AndAMissingDirectoryThrows) {
    ReportFixture f;
    ASSERT_TRUE(f.loaded);
    StatisticsData circle = shapeOf(StatisticsData::Circle);
    circle.circleX = 10;
    circle.circleY = 5;
    circle.radius = 2;
    f.view->setStatisticsData(circle);
    const QString path = f.dir.filePath("report.txt");
    f.view->writeRoiStatisticsToFile(QFile::encodeName(path).constData());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes, f.view->roiStatisticsToString().toUtf8());
    // These two bytes are the plus-minus sign in UTF-8. Latin-1 would store a single byte, so this
    // fails if the file is written in that encoding.
    EXPECT_TRUE(bytes.contains("\xc2\xb1"));

    const QByteArray missing = QFile::encodeName(f.dir.filePath("missing/report.txt"));
    // A try block is used rather than EXPECT_THROW because the message matters too: it must be
    // exactly the path that could not be written.
    try {
        f.view->writeRoiStatisticsToFile(missing.constData());
        ADD_FAILURE() << "wrote into a missing directory";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), missing.toStdString());
    }
    // A failed write must not create the directory on the way.
    EXPECT_FALSE(QDir(f.dir.filePath("missing")).exists());
}

// A path is bytes: the file names the image by its bytes, the text (the
// clipboard's) as a person reads them.
TEST(RegionReport, PathLineHoldsTheBytesOfTheImagesPath) {
    // The first folder is valid UTF-8 and is shown unchanged. The second holds two bytes that are
    // not valid UTF-8, and the text shows each as a visible escape of four characters: a
    // backslash, x and two hex digits.
    const struct {
        std::string folder;
        QString shown;
    } cases[] = {{"M\xc3\xa4rz", QString::fromUtf8("M\xc3\xa4rz")}, {"bytes\xff\xfe", "bytes\\xff\\xfe"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ViewFixture f;
        QTemporaryDir dir;
        const std::string top = QFile::encodeName(dir.path()).toStdString();
        const std::string image = top + "/" + c.folder + "/ramp_00001.cbf";
        ASSERT_TRUE(std::filesystem::create_directory(top + "/" + c.folder));
        YImageWriter::write(rampImage(20, 10), image, YImageWriter::CBF);
        // The spy must exist before the image is opened, or a signal sent early would be missed
        // and the wait would time out.
        QSignalSpy shown(f.view, &OstrelService::newImageSignal);
        f.view->openImage(image.c_str());
        ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty(); }));
        StatisticsData box = shapeOf(StatisticsData::Box);
        box.endX = 4;
        box.endY = 3;
        f.view->setStatisticsData(box);
        const QString text = f.view->roiStatisticsToString();
        const QString firstLine = "# " + dir.path() + "/" + c.shown + "/ramp_00001.cbf\n";
        // Fatal, because the comparison with the file below cuts the text at this line's length.
        ASSERT_TRUE(text.startsWith(firstLine)) << text.toStdString();

        const std::string report = top + "/report.txt";
        f.view->writeRoiStatisticsToFile(report.c_str());
        QFile file(dir.filePath("report.txt"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // File and text may differ in the path line only: the file has the raw bytes there, and
        // everything after it is the text in UTF-8.
        EXPECT_EQ(file.readAll().toStdString(),
                  "# " + image + "\n" + text.mid(firstLine.size()).toUtf8().toStdString());
    }
}

TEST(RegionReport, LineWithSpots) {
    ViewFixture f;
    // Three bright spots on a dark row.
    YImage image(64, 17, 0);
    // Pixels are written directly as 32-bit integers, row by row with a stride of 64, so (x, y) is
    // at y * 64 + x. Each spot is a 3 x 3 block around row 8 with 5000 at its centre and 2000
    // around it.
    auto* pixels = reinterpret_cast<std::int32_t*>(image.data());
    for (int x : {10, 30, 50})
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                pixels[(8 + dy) * 64 + x + dx] = dx == 0 && dy == 0 ? 5000 : 2000;
    ASSERT_TRUE(takeAndWait(f.view, image));
    StatisticsData line = shapeOf(StatisticsData::Line);
    line.beginX = 0;
    line.beginY = 8;
    line.endX = 63;
    line.endY = 8;
    f.view->setStatisticsData(line);
    const RoiStatistics r = f.view->roiStatistics();
    const QString text = f.view->roiStatisticsToString();
    // This image was handed over in memory and has no path, so the first line is "# " with nothing
    // after it.
    EXPECT_TRUE(text.startsWith("# \n# Begin X 0\n# Begin Y 8\n# End X 63\n# End Y 8\n# Integral "));
    EXPECT_TRUE(text.contains("# Length " + g6(r.length) + "\n# Min "));
    ASSERT_EQ(r.lineSpots.size(), 3u);
    QString table = "\n\n# Lattice Distances\n# (x1,y1)      (x2,y2)      Distance\n";
    // Each table row joins two neighbouring spots, so three spots give two rows. The i + 1 in the
    // condition also keeps an empty list from wrapping around.
    for (std::size_t i = 0; i + 1 < r.lineSpots.size(); ++i) {
        const QString a = QString("(%1,%2)").arg(r.lineSpots[i][0]).arg(r.lineSpots[i][1]);
        const QString b = QString("(%1,%2)").arg(r.lineSpots[i + 1][0]).arg(r.lineSpots[i + 1][1]);
        table +=
            "# " + a.leftJustified(13) + b.leftJustified(13) + QString::fromUtf8(r.lineSpotsString[i]) + "\n";
    }
    EXPECT_TRUE(text.contains(table)) << text.toStdString();
}

int main(int argc, char** argv) { return runTests(argc, argv); }
