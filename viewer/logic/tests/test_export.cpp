// Export of what the view shows, read back by PIL in a separate process:
// sizes, the legend's place and colours, a legend left of the image, and
// failures that leave nothing behind.

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <map>
#include <sstream>

#include <halvren/YException.h>
#include <yimage/YColorMap.h>
#include <yimage/YColorTable.h>
#include <yimage/YRect.h>

#include "OstrelServiceTestKit.h"

using namespace ostrel;
using namespace ostrel::test;
using halvren::imglib::YColorMap;
using halvren::imglib::YColorTable;
using halvren::imglib::YRect;

namespace {

// "x,y" pairs -> the picture's size and the RGBA of each pixel, by PIL.
std::vector<long> pilPixels(const QString& path, const std::vector<std::pair<int, int>>& points) {
    // The path becomes sys.argv[1] and the points follow it. The script prints plain numbers, so
    // the result is flat: width, height, then four values per point, with point i starting at
    // index 2 + 4 * i.
    QStringList args{path};
    for (auto [x, y] : points) args << QString("%1,%2").arg(x).arg(y);
    const std::string out = python(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGBA")
print(im.size[0], im.size[1])
for p in sys.argv[2:]:
    x, y = map(int, p.split(","))
    print(*im.getpixel((x, y)))
)",
                                   args);
    std::istringstream in(out);
    std::vector<long> values;
    for (long v; in >> v;) values.push_back(v);
    return values;
}

// Red, green, blue of a packed ARGB colour.
std::array<long, 3> rgbOf(std::uint32_t argb) { return {(argb >> 16) & 255, (argb >> 8) & 255, argb & 255}; }

}  // namespace

TEST(Export, PictureWithTheDialogsLegend) {
    QTemporaryDir dir;
    ViewFixture f;
    ASSERT_TRUE(takeAndWait(f.view, rampImage(1000, 1000)));
    // The same contrast goes to the view and to the YColorMap calls below, so the expected colours
    // are computed apart from the export and compared with what PIL reads from the file.
    const ContrastData contrast(5000, 100, &YColorTable::heat(), false);
    f.view->setContrastData(contrast);

    const QString plain = dir.filePath("plain.png");
    f.view->exportImage(plain, "PNG");
    // The dialog's rectangle for 1000 x 1000: (W, 0, max(W/10, 150), max(H/2, 400)).
    const QString withLegend = dir.filePath("legend.png");
    // The rectangle starts at x = 1000, right where the image ends, so the canvas becomes 1000 +
    // 150 = 1150 wide and keeps the image's height of 1000. The two exports also spell the format
    // in different case.
    f.view->exportImage(withLegend, "png", YRect(1000, 0, 150, 500));

    // The legend of 150 x 500: bar 50 x 450 at (85, 25) of the legend.
    halvren::imglib::YImage bar(50, 450, 0);
    // The bar is centred in height: 25 + 450 + 25 = 500. legend() also fills ticks, which this
    // test does not look at.
    std::map<int, double> ticks;
    YColorMap::legend(bar, ticks, contrast.foreground, contrast.background, contrast.logForeground(),
                      YColorTable::heat(), "ARGB");
    const auto* barPixels = reinterpret_cast<const std::uint32_t*>(bar.cdata());
    const halvren::imglib::YImage colours =
        YColorMap::rgb(f.view->image(), contrast.foreground, contrast.background, contrast.logForeground(),
                       YColorTable::heat(), "ARGB", &f.view->mask());
    const auto* imagePixels = reinterpret_cast<const std::uint32_t*>(colours.cdata());

    // Positions within the bar, its first and last rows among them, so a bar shifted or scaled in
    // height shows up. {30, 100} is looked up in the picture at (1000 + 85 + 30, 25 + 100) =
    // (1115, 125).
    const std::vector<std::pair<int, int>> barRows = {{0, 0}, {30, 100}, {25, 250}, {45, 449}};
    // The order fixes the indices used below: 0 to 3 are the bar, 4 and 5 the image, 6 and 7 the
    // white surroundings.
    std::vector<std::pair<int, int>> points;
    for (auto [bx, by] : barRows) points.push_back({1000 + 85 + bx, 25 + by});
    points.push_back({3, 7});                // image
    points.push_back({999, 999});            // image
    points.push_back({1100, 900});           // below the legend: white
    points.push_back({1000 + 85 + 25, 10});  // above the bar: white

    const std::vector<long> plainSize = pilPixels(plain, {});
    ASSERT_EQ(plainSize.size(), 2u);
    EXPECT_EQ(plainSize[0], 1000);
    EXPECT_EQ(plainSize[1], 1000);

    const std::vector<long> got = pilPixels(withLegend, points);
    // Checked before at() is used, which indexes without a check: 8 points give 2 + 32 = 34
    // values.
    ASSERT_EQ(got.size(), 2 + 4 * points.size());
    EXPECT_EQ(got[0], 1150);
    EXPECT_EQ(got[1], 1000);
    // Takes red, green and blue of point i and leaves out the alpha at 5 + 4 * i.
    auto at = [&](std::size_t i) {
        return std::array<long, 3>{got[2 + 4 * i], got[3 + 4 * i], got[4 + 4 * i]};
    };
    for (std::size_t i = 0; i < barRows.size(); ++i) {
        const auto [bx, by] = barRows[i];
        // Pixels lie row by row, 50 to a row, so {30, 100} is number 100 * 50 + 30 = 5030.
        EXPECT_EQ(at(i), rgbOf(barPixels[std::size_t(by) * 50 + bx])) << "bar " << bx << "," << by;
    }
    EXPECT_EQ(at(4), rgbOf(imagePixels[7 * 1000 + 3]));
    EXPECT_EQ(at(5), rgbOf(imagePixels[999 * 1000 + 999]));
    EXPECT_EQ(at(6), (std::array<long, 3>{255, 255, 255}));
    EXPECT_EQ(at(7), (std::array<long, 3>{255, 255, 255}));
}

TEST(Export, LegendLeftOfTheImageWidensTheCanvas) {
    QTemporaryDir dir;
    ViewFixture f;
    ASSERT_TRUE(takeAndWait(f.view, rampImage(300, 200)));
    const ContrastData contrast(200000, 0, &YColorTable::grey(), false);
    f.view->setContrastData(contrast);
    const QString path = dir.filePath("left.png");
    // The canvas must cover x from -200 to 300 and y from 0 to 400, which is 500 x 400. The
    // image's left edge therefore moves to x = 200 in the picture, and 50 empty columns separate
    // it from the legend.
    f.view->exportImage(path, "png", YRect(-200, 0, 150, 400));
    const halvren::imglib::YImage colours =
        YColorMap::rgb(f.view->image(), contrast.foreground, contrast.background, contrast.logForeground(),
                       YColorTable::grey(), "ARGB", &f.view->mask());
    const auto* imagePixels = reinterpret_cast<const std::uint32_t*>(colours.cdata());
    // The legend of 150 x 400: bar 50 x 360 at (85, 20).
    const std::vector<long> got = pilPixels(path, {{200 + 0, 0}, {200 + 299, 199}, {110, 200}, {400, 300}});
    // Four points: 2 + 4 * 4 values. The colours start at 2, 6, 10 and 14, each followed by its
    // alpha.
    ASSERT_EQ(got.size(), 2u + 16u);
    EXPECT_EQ(got[0], 500);
    EXPECT_EQ(got[1], 400);
    EXPECT_EQ((std::array<long, 3>{got[2], got[3], got[4]}), rgbOf(imagePixels[0]));
    EXPECT_EQ((std::array<long, 3>{got[6], got[7], got[8]}), rgbOf(imagePixels[199 * 300 + 299]));
    // Inside the bar at its middle row: not white.
    EXPECT_NE((std::array<long, 3>{got[10], got[11], got[12]}), (std::array<long, 3>{255, 255, 255}));
    // Below the image: white.
    EXPECT_EQ((std::array<long, 3>{got[14], got[15], got[16]}), (std::array<long, 3>{255, 255, 255}));
}

TEST(Export, FailuresLeaveNothingBehind) {
    QTemporaryDir dir;
    ViewFixture f;
    // Without image nothing happens.
    f.view->exportImage(dir.filePath("none.png"), "png");
    EXPECT_FALSE(QFile::exists(dir.filePath("none.png")));

    ASSERT_TRUE(takeAndWait(f.view, rampImage(40, 30)));
    const QString missing = dir.filePath("missing/picture.png");
    // A try block instead of EXPECT_THROW, because the message is checked as well.
    try {
        f.view->exportImage(missing, "png");
        ADD_FAILURE() << "exported into a missing directory";
    } catch (const halvren::YNoFileAccessException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write to " + missing.toStdString());
    }
    // An unknown format fails the same way and keeps an existing file whole.
    const QString existing = dir.filePath("kept.png");
    {
        // The inner scope closes the file, so its content is on disk before the export tries the
        // same path.
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old content");
    }
    EXPECT_THROW(f.view->exportImage(existing, "no-such-format"), halvren::YNoFileAccessException);
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old content"));
    // Hidden files are counted too, so a temporary file under a dotted name would be noticed. The
    // one entry is kept.png.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(Export, ColourLegendAlone) {
    ViewFixture f;
    f.view->setContrastData(ContrastData(1000, 0, &YColorTable::grey(), false));
    // No image has been loaded: the legend needs nothing but the contrast data set above.
    const QImage legend = f.view->colorLegend(150, 400);
    ASSERT_EQ(legend.size(), QSize(150, 400));
    EXPECT_EQ(legend.pixel(5, 5), qRgb(255, 255, 255));
    // The bar: 50 x 360 at (85, 20); its right column ends at 134.
    EXPECT_NE(legend.pixel(110, 200), qRgb(255, 255, 255));
    // The bar covers columns 85 to 85 + 50 - 1 = 134, so 140 lies just right of it, in the same
    // row as the check before.
    EXPECT_EQ(legend.pixel(140, 200), qRgb(255, 255, 255));
}

int main(int argc, char** argv) { return runTests(argc, argv); }
