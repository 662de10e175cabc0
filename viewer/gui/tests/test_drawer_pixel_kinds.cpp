// The image views' pixel kinds without a card: which kind each element type
// goes up as, the frame and mask in their upload form for every element
// type, the mask's bytes, and the contrast's levels as each kind's shaders
// take them, floats becoming integers by the library's conversion rule.

#include <QTest>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <halvren/YConversionRules.h>
#include <halvren/YDispatch.h>
#include <yimage/YImage.h>

#include "drawers/PixelKinds.h"
#include "drawers/ToInteger.h"

using namespace ostrel;
using halvren::imglib::YImage;
namespace dt = halvren::datatypes;

namespace {

// An image of one row holding values (each converted to the element type S
// as the test's own cast; values are chosen to fit S).
template <class S>
YImage row(dt::Type type, const std::vector<long double>& values) {
    YImage image(int(values.size()), 1, type, int(sizeof(dt::YStorage<S>)));
    auto* p = reinterpret_cast<dt::YStorage<S>*>(image.data());
    for (std::size_t i = 0; i < values.size(); ++i) p[i] = static_cast<dt::YStorage<S>>(values[i]);
    return image;
}

// The value the card must get for v, by the rule "kept without wrapping":
// v limited to [lo, hi].
long double limited(long double v, long double lo, long double hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

class TestDrawerPixelKinds : public QObject {
    Q_OBJECT

private slots:
    void kindOfEveryElementType_data();
    void kindOfEveryElementType();
    void rowsOfTheTable();
    void uploadKeepsValuesWithoutWrapping_data();
    void uploadKeepsValuesWithoutWrapping();
    void uploadSharesPixelsOfTheCardsOwnTypes();
    void masksAsWords();
    void maskLowBytesOfAPart();
    void integersFromFloatsFollowTheLibrarysRule();
    void shaderLevelsOfEachKind_data();
    void shaderLevelsOfEachKind();
};

void TestDrawerPixelKinds::kindOfEveryElementType_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("kind");
    const int S = int(PixelKind::Signed), U = int(PixelKind::Unsigned), F = int(PixelKind::Float);
    QTest::newRow("BOOL 8") << int(dt::BOOL) << 8 << S;
    QTest::newRow("CHAR 8") << int(dt::CHAR) << 8 << S;
    QTest::newRow("INT 8") << int(dt::INT) << 8 << S;
    QTest::newRow("INT 16") << int(dt::INT) << 16 << S;
    QTest::newRow("INT 32") << int(dt::INT) << 32 << S;
    QTest::newRow("INT 64") << int(dt::INT) << 64 << S;
    QTest::newRow("UINT 8") << int(dt::UINT) << 8 << U;
    QTest::newRow("UINT 16") << int(dt::UINT) << 16 << U;
    QTest::newRow("UINT 32") << int(dt::UINT) << 32 << U;
    QTest::newRow("UINT 64") << int(dt::UINT) << 64 << U;
    QTest::newRow("FLOAT 32") << int(dt::FLOAT) << 32 << F;
    QTest::newRow("FLOAT 64") << int(dt::FLOAT) << 64 << F;
}

// The kind decided from the element type, and the upload form in the kind's
// element type of 32 bits.
void TestDrawerPixelKinds::kindOfEveryElementType() {
    QFETCH(int, type);
    QFETCH(int, bits);
    QFETCH(int, kind);
    const PixelKindRow& row = pixelKindOf(dt::Type(type));
    QCOMPARE(int(row.kind), kind);
    YImage image(3, 2, dt::Type(type), bits / 8);
    std::memset(image.data(), 0, image.size() * std::size_t(bits / 8));
    const YImage up = convertForUpload(image);
    QCOMPARE(up.type(), row.element);
    QCOMPARE(int(up.typeBits()), 32);
    QCOMPARE(up.width(), 3);
    QCOMPARE(up.height(), 2);
}

void TestDrawerPixelKinds::rowsOfTheTable() {
    // Each row names its own kind, the element type of the card's values
    // and a shader variant that reads that type.
    const struct {
        PixelKind kind;
        dt::Type element;
        GLint internalFormat;
        GLenum type;
        const char* pixel;
    } rows[] = {{PixelKind::Signed, dt::INT, GL_R32I, GL_INT, "#define PIXEL int\n"},
                {PixelKind::Unsigned, dt::UINT, GL_R32UI, GL_UNSIGNED_INT, "#define PIXEL uint\n"},
                {PixelKind::Float, dt::FLOAT, GL_R32F, GL_FLOAT, "#define PIXEL float\n"}};
    for (const auto& want : rows) {
        const PixelKindRow& row = pixelKindRow(want.kind);
        QCOMPARE(int(row.kind), int(want.kind));
        QCOMPARE(row.element, want.element);
        QCOMPARE(row.internalFormat, want.internalFormat);
        QCOMPARE(row.type, want.type);
        QCOMPARE(row.format, GLenum(want.kind == PixelKind::Float ? GL_RED : GL_RED_INTEGER));
        QVERIFY(std::string(row.shaderDefinitions).rfind(want.pixel, 0) == 0);
        QCOMPARE(&pixelKindOf(want.element), &row);
    }
}

void TestDrawerPixelKinds::uploadKeepsValuesWithoutWrapping_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("bits");
    QTest::addRow("CHAR 8") << int(dt::CHAR) << 8;
    QTest::addRow("INT 8") << int(dt::INT) << 8;
    QTest::addRow("INT 16") << int(dt::INT) << 16;
    QTest::addRow("INT 64") << int(dt::INT) << 64;
    QTest::addRow("UINT 8") << int(dt::UINT) << 8;
    QTest::addRow("UINT 16") << int(dt::UINT) << 16;
    QTest::addRow("UINT 64") << int(dt::UINT) << 64;
    QTest::addRow("FLOAT 64") << int(dt::FLOAT) << 64;
}

// Every value of a type's extremes and a few between reaches the card
// limited to the kind's range, never wrapped (NaN stays NaN on floats).
void TestDrawerPixelKinds::uploadKeepsValuesWithoutWrapping() {
    QFETCH(int, type);
    QFETCH(int, bits);
    dt::visitElementType(dt::Type(type), std::uint32_t(bits), [&]<class S>() {
        using V = dt::YStorage<S>;
        const long double lo = std::numeric_limits<V>::lowest(), hi = std::numeric_limits<V>::max();
        std::vector<long double> values = {lo, hi, 0, 1, -1, 12, -7, 5e9L, -5e9L, 3.75L, -3.75L};
        std::vector<long double> kept;
        for (long double v : values)
            if (v >= lo && v <= hi && (std::is_floating_point_v<V> || std::trunc(v) == v)) kept.push_back(v);
        const YImage up = convertForUpload(row<S>(dt::Type(type), kept));
        QCOMPARE(up.width(), int(kept.size()));
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const long double v = static_cast<long double>(static_cast<V>(kept[i]));
            long double got = 0, want = 0;
            if (up.type() == dt::FLOAT) {
                got = reinterpret_cast<const float*>(up.cdata())[i];
                want = float(
                    limited(v, std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max()));
            } else if (up.type() == dt::UINT) {
                got = reinterpret_cast<const std::uint32_t*>(up.cdata())[i];
                want = limited(v, 0, 4294967295.0L);
            } else {
                got = reinterpret_cast<const std::int32_t*>(up.cdata())[i];
                want = limited(v, -2147483648.0L, 2147483647.0L);
            }
            QVERIFY2(got == want,
                     qPrintable(
                         QString("value %1: %2, not %3").arg(double(v)).arg(double(got)).arg(double(want))));
        }
    });
    if (type == dt::FLOAT) {
        YImage nan = row<double>(dt::FLOAT, {0});
        reinterpret_cast<double*>(nan.data())[0] = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(std::isnan(reinterpret_cast<const float*>(convertForUpload(nan).cdata())[0]));
    }
}

void TestDrawerPixelKinds::uploadSharesPixelsOfTheCardsOwnTypes() {
    for (dt::Type type : {dt::INT, dt::UINT, dt::FLOAT}) {
        YImage image(4, 4, type, 4);
        image.optionalData().set_saturation_value(77);
        const YImage up = convertForUpload(image);
        QCOMPARE(static_cast<const void*>(up.cdata()), static_cast<const void*>(image.cdata()));
    }
    // A converted copy keeps the image's metadata.
    YImage small(2, 2, dt::UINT, 2);
    small.optionalData().set_saturation_value(1234);
    QCOMPARE(convertForUpload(small).optionalData().saturation_value().value_or(0), 1234);
    QVERIFY(convertForUpload(YImage()).empty());
}

void TestDrawerPixelKinds::masksAsWords() {
    // Integers keep their low 32 bits, bool gives 0 or 1, floats exact when
    // whole in [0, 2^32), else 1 when masking, 0 for 0 and NaN.
    YImage bools = row<bool>(dt::BOOL, {0, 1});
    reinterpret_cast<std::uint8_t*>(bools.data())[1] = 7;
    const YImage b = convertMask(bools);
    QCOMPARE(reinterpret_cast<const std::uint32_t*>(b.cdata())[0], 0u);
    QCOMPARE(reinterpret_cast<const std::uint32_t*>(b.cdata())[1], 1u);
    // (A signed value's bits of its own width: -1 of 16 bits is 0xffff.)
    const YImage s = convertMask(row<short>(dt::INT, {-1, 16}));
    QCOMPARE(reinterpret_cast<const std::uint32_t*>(s.cdata())[0], 65535u);
    QCOMPARE(reinterpret_cast<const std::uint32_t*>(s.cdata())[1], 16u);
    YImage d = row<double>(dt::FLOAT, {4294967295.0, 4294967296.0, 17.0, 0.5, -0.0, -2});
    const YImage w = convertMask(d);
    const std::uint32_t want[] = {4294967295u, 1, 17, 1, 0, 1};
    for (int i = 0; i < 6; ++i) QCOMPARE(reinterpret_cast<const std::uint32_t*>(w.cdata())[i], want[i]);
    YImage words(2, 2, dt::UINT, 4);
    QCOMPARE(static_cast<const void*>(convertMask(words).cdata()), static_cast<const void*>(words.cdata()));
}

void TestDrawerPixelKinds::maskLowBytesOfAPart() {
    YImage words(5, 4, dt::UINT, 4);
    auto* w = reinterpret_cast<std::uint32_t*>(words.data());
    for (int i = 0; i < 20; ++i) w[i] = 0x1200u + std::uint32_t(i);
    const ByteBlock bytes = maskLowBytes(words, QRect(1, 2, 3, 2));
    const std::uint8_t want[] = {11, 12, 13, 16, 17, 18};
    for (int i = 0; i < 6; ++i) QCOMPARE(int(bytes[i]), int(want[i]));
    const ByteBlock whole = maskLowBytes(words, QRect(0, 0, 5, 4));
    for (int i = 0; i < 20; ++i) QCOMPARE(int(whole[i]), i);
}

// Within the range, truncation is the library's floatToInteger; beyond it
// the nearest end; NaN 0.
void TestDrawerPixelKinds::integersFromFloatsFollowTheLibrarysRule() {
    const double inside[] = {0.0, 0.99, -0.99, 3.7, -3.7, 123456.5, -2147483647.5, 2147483646.9};
    for (double v : inside) QCOMPARE(limitedToInteger<int>(v), dt::floatToInteger<int>(v));
    for (double v : {0.5, 3.7, 4294967294.9, 2147483648.5})
        QCOMPARE(limitedToInteger<unsigned int>(v), dt::floatToInteger<unsigned int>(v));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QCOMPARE(truncToInt(nan), 0);
    QCOMPARE(truncToInt(1e300), std::numeric_limits<int>::max());
    QCOMPARE(truncToInt(inf), std::numeric_limits<int>::max());
    QCOMPARE(truncToInt(-inf), std::numeric_limits<int>::min());
    QCOMPARE(truncToInt(2147483647.5), std::numeric_limits<int>::max());
    QCOMPARE(truncToInt(-2147483648.0), std::numeric_limits<int>::min());
    QCOMPARE(limitedToInteger<unsigned int>(nan), 0u);
    QCOMPARE(limitedToInteger<unsigned int>(-5.0), 0u);
    QCOMPARE(limitedToInteger<unsigned int>(5e9), 4294967295u);
}

void TestDrawerPixelKinds::shaderLevelsOfEachKind_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("foreground");
    QTest::addColumn<double>("background");
    QTest::addColumn<double>("wantForeground");
    QTest::addColumn<double>("wantBackground");
    const int S = int(PixelKind::Signed), U = int(PixelKind::Unsigned), F = int(PixelKind::Float);
    QTest::newRow("signed, truncated") << S << 1000.7 << 100.2 << 1000.0 << 100.0;
    QTest::newRow("signed, negative") << S << -10.5 << -300.9 << -10.0 << -300.0;
    QTest::newRow("signed, beyond the range") << S << 1e12 << -1e12 << 2147483647.0 << -2147483648.0;
    QTest::newRow("unsigned, below zero") << U << 500.9 << -20.0 << 500.0 << 0.0;
    QTest::newRow("unsigned, beyond the signed range") << U << 3e9 << 2147483648.5 << 3e9 << 2147483648.0;
    QTest::newRow("unsigned, beyond its range") << U << 1e12 << 1.0 << 4294967295.0 << 1.0;
    QTest::newRow("float, kept") << F << 1000.7 << 100.2 << double(1000.7f) << double(100.2f);
    QTest::newRow("float, beyond its range")
        << F << 1e300 << -1e300 << double(std::numeric_limits<float>::max())
        << double(std::numeric_limits<float>::lowest());
}

// The levels as the kind's shaders see them, and the ramps' slopes computed
// from those: the linear ramp spans background to foreground, the
// logarithmic one foreground to the logarithmic foreground.
void TestDrawerPixelKinds::shaderLevelsOfEachKind() {
    QFETCH(int, kind);
    QFETCH(double, foreground);
    QFETCH(double, background);
    QFETCH(double, wantForeground);
    QFETCH(double, wantBackground);
    const PixelKindRow& row = pixelKindRow(PixelKind(kind));
    const ShaderLevels s = shaderLevels(row, foreground, background, foreground * 10000, 256, 64);
    QCOMPARE(s.foreground.type, row.levelUniform);
    QCOMPARE(s.foreground.value(), wantForeground);
    QCOMPARE(s.background.value(), wantBackground);
    const double fg = s.foreground.value(), bg = s.background.value(), lfg = s.logForeground.value();
    if (bg < fg) {
        QCOMPARE(s.slope, float(256 / (fg - bg)));
        if (bg < lfg) {
            const double logSlope = 63 / std::log((lfg - bg) / (fg - bg));
            QCOMPARE(s.logSlope, float(logSlope));
            QCOMPARE(s.logOffset, float(-std::log(fg - bg) * logSlope));
        }
    }
    // A cut-off of the kind's type: a float for float frames, else an int.
    const UniformValue cutoff = kindCutoff(row, 1500);
    QCOMPARE(cutoff.type, PixelKind(kind) == PixelKind::Float ? UniformType::Float : UniformType::Int);
    QCOMPARE(cutoff.value(), 1500.0);
    // NaN levels give 0 on the integer kinds.
    if (PixelKind(kind) != PixelKind::Float)
        QCOMPARE(kindLevel(row, std::numeric_limits<double>::quiet_NaN()).value(), 0.0);
}

QTEST_APPLESS_MAIN(TestDrawerPixelKinds)

#include "test_drawer_pixel_kinds.moc"
