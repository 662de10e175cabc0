// CursorInfo: keys, order and value texts, also under a process locale that
// writes decimal commas.

#include <QLocale>
#include <QSignalSpy>

#include <clocale>

#include "OstrelServiceTestKit.h"
#include "model/CursorInfo.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

const QString resolutionKey = "Resolution (" + QString(QChar(0x212B)) + ")";

}  // namespace

TEST(CursorInfo, EmptyRecordAndViewWithoutImage) {
    const CursorInfo empty;
    EXPECT_TRUE(empty.imgX().isNull());
    EXPECT_TRUE(empty.infoKeys().isEmpty());
    EXPECT_EQ(empty.resolutionKey(), resolutionKey);
    EXPECT_EQ(empty.distanceKey(), "Distance (mm)");

    ViewFixture f;
    const CursorInfo info(f.view, 3, 4);
    EXPECT_EQ(info.infoKeys(), QStringList({"Image X", "Image Y", "Intensity"}));
    EXPECT_EQ(info.infoValues(), QStringList({"", "", ""}));
    EXPECT_FALSE(info.imgX().isNull());
    EXPECT_TRUE(info.distance().isNull());
}

TEST(CursorInfo, ImageWithoutGeometryHasNoDistance) {
    ViewFixture f;
    ASSERT_TRUE(takeAndWait(f.view, rampImage(20, 10, 5)));
    QSignalSpy spy(f.view, &OstrelService::cursorInfoSignal);
    f.view->setCursorCoordinates(2.9, 1.2);
    ASSERT_EQ(spy.count(), 1);
    const CursorInfo info = spy.first().first().value<CursorInfo>();
    EXPECT_EQ(info.infoKeys(), QStringList({"Image X", "Image Y", "Intensity"}));
    EXPECT_EQ(info.infoValues(), QStringList({"2", "1", "1007"}));
}

class CursorTexts : public ::testing::TestWithParam<bool> {};

// Texts with the geometry of the kit: beam centre (10, 3), 172 µm pixels,
// 0.1 m, 1 Å; once in the C locale, once under a decimal-comma locale.
TEST_P(CursorTexts, KeysOrderAndValues) {
    const bool commaLocale = GetParam();
    const std::string oldLocale = std::setlocale(LC_ALL, nullptr);
    const QLocale oldDefault;
    if (commaLocale) {
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    ViewFixture f;
    YImage image(40, 30, 2.5e6f);
    setGeometry(image, 10, 3);
    image.optionalData().set_beam_center_x(-280.0f);  // 290 px = 0.04988 m from pixel 10
    ASSERT_TRUE(takeAndWait(f.view, image));

    const CursorInfo info(f.view, 10.7, 3.2);
    EXPECT_EQ(info.infoKeys(),
              QStringList({"Distance (mm)", "Image X", "Image Y", "Intensity", resolutionKey}));
    EXPECT_EQ(info.imgX(), "10");
    EXPECT_EQ(info.imgY(), "3");
    EXPECT_EQ(info.intensity(), "2.5e+06");
    // 290 pixels of 172 µm: 49.88 mm; resolution by hand.
    EXPECT_EQ(info.distance(), "49.9");
    const double r = 290 * double(172e-6f);
    const double d = 1.0 / (2 * std::sin(std::atan(r / double(0.1f)) / 2));
    EXPECT_EQ(info.resolution(), QString::number(d, 'f', 3));
    EXPECT_EQ(info.resolution(), "2.181");

    // A negative position keeps the keys, without values.
    const CursorInfo outside(f.view, -0.5, 4);
    EXPECT_EQ(outside.infoKeys().size(), 5);
    for (const QString& value : outside.infoValues()) EXPECT_TRUE(value.isEmpty());
    const CursorInfo notANumber(f.view, std::numeric_limits<double>::quiet_NaN(), 4);
    EXPECT_TRUE(notANumber.imgX().isEmpty());
    // Beyond the right edge: position shown, intensity of outside.
    const CursorInfo beyond(f.view, 45, 2);
    EXPECT_EQ(beyond.imgX(), "45");
    EXPECT_EQ(beyond.intensity(), "0");

    QLocale::setDefault(oldDefault);
    std::setlocale(LC_ALL, oldLocale.c_str());
}

INSTANTIATE_TEST_SUITE_P(Locales, CursorTexts, ::testing::Values(false, true), [](const auto& info) {
    return info.param ? std::string("DecimalComma") : std::string("C");
});

int main(int argc, char** argv) { return runTests(argc, argv); }
