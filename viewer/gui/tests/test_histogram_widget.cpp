// The histogram widget as the user sees it: bars, zones and the colour bar on
// grabs, the spin boxes and the count table, the read-out, and mouse drags
// that move the background and foreground through the view model.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <yimage/YColorTable.h>
#include <yimage/YContrast.h>

#include "ServiceFixture.h"
#include "SideBarGroundFixture.h"
#include "plots/Histogram.h"
#include "statistics/ImageStatistics.h"

using halvren::imglib::YColorTable;
using halvren::imglib::YImage;
using ostrel::ContrastData;
using ostrel::Histogram;

namespace {

template <class T>
YImage row(const std::vector<double>& values, halvren::datatypes::Type type) {
    YImage image(int(values.size()), 1, type, sizeof(T));
    T* p = reinterpret_cast<T*>(image.data());
    for (size_t i = 0; i < values.size(); ++i) p[i] = T(values[i]);
    return image;
}
YImage intRow(const std::vector<double>& values) {
    return row<std::int32_t>(values, halvren::datatypes::INT);
}
YImage floatRow(const std::vector<double>& values) { return row<float>(values, halvren::datatypes::FLOAT); }

// The values first..last, each once.
std::vector<double> range(int first, int last) {
    std::vector<double> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

// The histogram on the side-bar colour, at its hinted size.
struct Host {
    ServiceFixture f;
    QWidget window;
    Histogram* histogram = nullptr;

    explicit Host(const YImage& image) {
        histogram = new Histogram(f.service);
        ostrel::test::showOnSideBarGround(window, histogram, 330, 340);
        f.load(image);
        QCoreApplication::processEvents();
    }
    void contrast(double foreground, double background, const YColorTable* table = &YColorTable::grey()) {
        f.service->setContrastData(ContrastData(foreground, background, table, false));
    }
    const ContrastData& model() const { return f.service->contrastData(); }
    QDoubleSpinBox* spin(const char* name) { return histogram->findChild<QDoubleSpinBox*>(name); }
    QString table() { return histogram->findChild<QLabel*>("countTable")->text(); }
    void logX(bool on) { histogram->findChild<QCheckBox*>("logXCheckBox")->setChecked(on); }
    void logY(bool on) { histogram->findChild<QCheckBox*>("logYCheckBox")->setChecked(on); }
    QImage grab() { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    void press(int x, int y) { QTest::mousePress(histogram, Qt::LeftButton, {}, QPoint(x, y)); }
    void release(int x, int y) { QTest::mouseRelease(histogram, Qt::LeftButton, {}, QPoint(x, y)); }
    void move(int x, int y, Qt::MouseButtons buttons) {
        QMouseEvent event(QEvent::MouseMove, QPointF(x, y), histogram->mapToGlobal(QPointF(x, y)),
                          Qt::NoButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(histogram, &event);
    }
};

QRgb tableColour(const YColorTable& table, int entry) {
    const std::uint32_t word = table.linData()[entry];  // 0xAARRGGBB
    return qRgb(int((word >> 16) & 255), int((word >> 8) & 255), int(word & 255));
}

bool isWhite(QRgb c) { return c == qRgb(255, 255, 255); }

}  // namespace

class TestHistogramWidget : public QObject {
    Q_OBJECT

private slots:
    // Pixels 0..5, foreground 3, background 1: x from -10 to 15, the spin
    // boxes bounded by them, the counts at or below, between and at or above.
    void rangesAndCounts() {
        Host host(intRow(range(0, 5)));
        QVERIFY(host.histogram->isEnabled());
        host.contrast(3, 1);
        QCOMPARE(host.histogram->xMaximum(), 15.0);
        QCOMPARE(host.histogram->xMinimum(), -10.0);
        QCOMPARE(host.spin("foregroundSpinBox")->maximum(), 15.0);
        QCOMPARE(host.spin("foregroundSpinBox")->value(), 3.0);
        QCOMPARE(host.spin("backgroundSpinBox")->minimum(), -10.0);
        QCOMPARE(host.spin("backgroundSpinBox")->value(), 1.0);
        QCOMPARE(host.spin("foregroundSpinBox")->singleStep(), 1.0);
        const QString table = host.table();
        QVERIFY2(table.contains(QString::fromUtf8("# Pixels \u2264 BG:  2<")), qPrintable(table));
        QVERIFY2(table.contains(QStringLiteral("BG &lt; # Pixels &lt; FG:  1<")), qPrintable(table));
        QVERIFY2(table.contains(QString::fromUtf8("# Pixels \u2265 FG:  3<")), qPrintable(table));
        QVERIFY(host.histogram->findChild<QLabel*>("countTable")->isVisible());
    }

    // At the side bar's width, with levels of five digits and four
    // decimals, no label or field is narrower than its text.
    void levelFieldsUncut() {
        Host host(intRow({500, 1000, 2000, 30000}));
        host.contrast(7432, 500);
        QCoreApplication::processEvents();
        for (const QLabel* label : host.histogram->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->objectName() == QLatin1String("countTable")) continue;
            QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                     qPrintable(label->text()));
        }
        for (const char* name : {"foregroundSpinBox", "backgroundSpinBox"}) {
            const QDoubleSpinBox* box = host.spin(name);
            QVERIFY2(box->width() >= box->minimumSizeHint().width(), name);
        }
    }

    // Between the levels means strictly below the foreground, for fractional
    // levels and float pixels too.
    void middleCountStrictlyBelowForeground() {
        {
            Host host(intRow(range(0, 5)));
            host.contrast(3.5, 1);
            QVERIFY(host.table().contains(QStringLiteral("FG:  2</td></tr><tr><td># Pixels")));
            QVERIFY(host.table().contains(QString::fromUtf8("\u2265 FG:  2<")));
        }
        {
            Host host(floatRow({0.5, 1.5, 2.5, 2.75}));
            host.contrast(2.5, 0.5);
            QVERIFY(host.table().contains(QString::fromUtf8("\u2264 BG:  1<")));
            QVERIFY2(host.table().contains(QStringLiteral("FG:  1</td></tr><tr><td># Pixels")),
                     qPrintable(host.table()));
            QVERIFY(host.table().contains(QString::fromUtf8("\u2265 FG:  2<")));
        }
    }

    // Float images step by a power of ten of a thousandth of the range;
    // integer images always by 1.
    void spinBoxSteps_data() {
        QTest::addColumn<double>("maximum");
        QTest::addColumn<bool>("isFloat");
        QTest::addColumn<double>("step");
        QTest::newRow("float, range 20") << 0.0 << true << 0.1;  // the narrowest: -10 to 10
        QTest::newRow("float, range 5000") << 4990.0 << true << 1.0;
        QTest::newRow("float, range 50000") << 49990.0 << true << 10.0;
        QTest::newRow("int, range 50000") << 49990.0 << false << 1.0;
    }
    void spinBoxSteps() {
        QFETCH(double, maximum);
        QFETCH(bool, isFloat);
        QFETCH(double, step);
        Host host(isFloat ? floatRow({0, maximum}) : intRow({0, maximum}));
        host.contrast(maximum > 0 ? maximum / 2 : 1, 0);
        QCOMPARE(host.spin("foregroundSpinBox")->singleStep(), step);
        QCOMPARE(host.spin("backgroundSpinBox")->singleStep(), step);
    }

    // Bars in white over the dark side bar, the zones half transparent, and
    // the colour bar in the colours of the table: pixels 10..250 on a linear
    // x scale from 0 to 260, one value per column.
    void barsZonesAndColourBar() {
        Host host(intRow(range(10, 250)));
        host.contrast(255, 0);
        host.logX(false);
        QCOMPARE(host.histogram->xMinimum(), 0.0);
        QCOMPARE(host.histogram->xMaximum(), 260.0);
        QImage image = host.grab();
        // Bin 5 (values 65..78, 14 pixels) is the tallest: 90 pixels up from 150.
        QVERIFY(isWhite(image.pixel(110, 100)));
        QVERIFY(isWhite(image.pixel(110, 61)));
        QVERIFY(!isWhite(image.pixel(110, 58)));
        // Bin 0 holds 10..13: asinh(4) / asinh(14) of 90 pixels, 56.
        QVERIFY(isWhite(image.pixel(45, 100)));
        QVERIFY(isWhite(image.pixel(45, 95)));
        QVERIFY(!isWhite(image.pixel(45, 92)));
        // Foreground zone right of the foreground marker: grey at alpha 100
        // over (60, 60, 60).
        const QRgb zone = image.pixel(305, 60);
        QVERIFY2(std::abs(qRed(zone) - 95) <= 2, qPrintable(QString::number(qRed(zone))));
        QCOMPARE(image.pixel(200, 55), qRgb(60, 60, 60));
        // Colour bar: column 40 + i shows level i, entry i of the grey table.
        for (int i : {0, 1, 64, 128, 200, 254})
            for (int y : {156, 160, 164})
                QCOMPARE(image.pixel(40 + i, y), tableColour(YColorTable::grey(), i));

        // Hovering the foreground zone lights it.
        host.move(305, 100, Qt::NoButton);
        image = host.grab();
        QVERIFY2(std::abs(qRed(image.pixel(305, 60)) - 115) <= 2,
                 qPrintable(QString::number(qRed(image.pixel(305, 60)))));
        QVERIFY(std::abs(qRed(image.pixel(35, 60)) - 95) <= 2);
        QCOMPARE(host.histogram->cursor().shape(), Qt::CrossCursor);
        host.move(100, 20, Qt::NoButton);
        QCOMPARE(host.histogram->cursor().shape(), Qt::ArrowCursor);

        // Linear y: bin 0 is 4/14 of 90 pixels (25) high.
        host.logY(false);
        image = host.grab();
        QVERIFY(isWhite(image.pixel(45, 126)));
        QVERIFY(!isWhite(image.pixel(45, 123)));
    }

    // A value of 1500 in a bin of 42 pixels reads (1.5e+03,42); left of the
    // plot origin and right of the last edge there is no read-out.
    void readOut() {
        std::vector<double> values(42, 1500);
        values.push_back(10);
        values.push_back(2590);
        Host host(intRow(values));
        host.contrast(2000, 0);
        host.logX(false);
        QCOMPARE(host.histogram->xMaximum(), 2600.0);
        host.move(190, 100, Qt::NoButton);
        QVERIFY(host.histogram->cursorValid());
        QCOMPARE(host.histogram->cursorText(), QStringLiteral("(1.5e+03,42)"));
        host.move(35, 100, Qt::NoButton);
        QVERIFY(!host.histogram->cursorValid());
        host.move(305, 100, Qt::NoButton);
        QVERIFY(!host.histogram->cursorValid());

        // The marker on the colour bar: black over the white start of the
        // grey table, bright blue over its dark end, black with the rainbow
        // table.
        host.move(41, 100, Qt::NoButton);
        QVERIFY(host.histogram->cursorValid());
        QCOMPARE(host.grab().pixel(41, 160), qRgb(0, 0, 0));
        host.move(235, 100, Qt::NoButton);
        QVERIFY(host.histogram->cursorValid());
        const QColor darkBlue(0, 25, 100);
        QCOMPARE(host.grab().pixel(235, 160),
                 QColor::fromHsv(darkBlue.hsvHue(), darkBlue.hsvSaturation(), 255).rgb());
        host.contrast(2000, 0, &YColorTable::rainbow());
        host.move(235, 100, Qt::NoButton);
        QCOMPARE(host.grab().pixel(235, 160), qRgb(0, 0, 0));
    }

    // Drags on the linear scale of pixels 10..250 (one value per column from
    // x = 40): background 50 on column 90, foreground 150 on column 190.
    void dragBackground() {
        Host host(intRow(range(10, 250)));
        host.contrast(150, 50);
        host.logX(false);
        QSignalSpy spy(host.f.service, &ostrel::OstrelService::newContrastSignal);
        host.press(60, 100);
        host.move(90, 100, Qt::LeftButton);
        QCOMPARE(host.model().background, 80.0);
        QCOMPARE(host.model().foreground, 150.0);
        QVERIFY(host.model().fastUpdate);
        host.move(290, 100, Qt::LeftButton);  // past the foreground
        QCOMPARE(host.model().background, 150 - 0.000001);
        host.release(290, 100);
        QVERIFY(!host.model().fastUpdate);
        QCOMPARE(host.model().background, 150 - 0.000001);
        QCOMPARE(spy.count(), 3);
        QCOMPARE(host.spin("backgroundSpinBox")->value(), 150.0);  // four decimals
    }

    void dragForegroundStopsAtXMaximum() {
        Host host(intRow(range(10, 250)));
        host.contrast(150, 50);
        host.logX(false);
        host.press(250, 100);
        host.move(270, 100, Qt::LeftButton);
        QCOMPARE(host.model().foreground, 170.0);
        host.move(470, 100, Qt::LeftButton);
        QCOMPARE(host.model().foreground, 260.0);
        host.move(460, 100, Qt::LeftButton);  // the drag pixel stayed on 300
        QCOMPARE(host.model().foreground, 250.0);
        QCOMPARE(host.model().background, 50.0);
    }

    // The middle band moves both levels; at the left end the background stops
    // at x minimum and the foreground goes on to x minimum + 0.000001.
    void dragBothLevels() {
        Host host(intRow(range(10, 250)));
        host.contrast(150, 50);
        host.logX(false);
        host.press(150, 100);
        host.move(120, 100, Qt::LeftButton);
        QCOMPARE(host.model().foreground, 120.0);
        QCOMPARE(host.model().background, 20.0);
        host.move(-80, 100, Qt::LeftButton);
        QCOMPARE(host.model().foreground, 0.000001);
        QCOMPARE(host.model().background, 0.0);
        host.release(-80, 100);
        QVERIFY(!host.model().fastUpdate);
    }

    // A press outside the zones re-sends the unchanged record at every move,
    // marked interactive, and once more unmarked on release.
    void dragOutsideZonesResends() {
        Host host(intRow(range(10, 250)));
        host.contrast(150, 50);
        QSignalSpy spy(host.f.service, &ostrel::OstrelService::newContrastSignal);
        host.press(20, 100);
        host.move(60, 100, Qt::LeftButton);
        host.move(80, 100, Qt::LeftButton);
        QCOMPARE(spy.count(), 2);
        const auto last = spy.last().at(0).value<ContrastData>();
        QVERIFY(last.fastUpdate);
        QCOMPARE(last.foreground, 150.0);
        QCOMPARE(last.background, 50.0);
        host.release(80, 100);
        QCOMPARE(spy.count(), 3);
        QVERIFY(!spy.last().at(0).value<ContrastData>().fastUpdate);
    }

    void spinBoxesSendLevels() {
        Host host(intRow(range(0, 100)));
        host.contrast(80, 20);
        host.spin("foregroundSpinBox")->setValue(60);
        QCOMPARE(host.model().foreground, 60.0);
        QVERIFY(!host.model().fastUpdate);
        host.spin("backgroundSpinBox")->setValue(30);
        QCOMPARE(host.model().background, 30.0);
        QCOMPARE(host.model().foreground, 60.0);
    }

    void autoContrast() {
        const YImage image = intRow(range(0, 999));
        Host host(image);
        host.contrast(5, 1);
        host.histogram->findChild<QPushButton*>()->click();
        double upper = 0, lower = 0;
        const YImage mask = host.f.service->mask();
        halvren::imglib::YContrast(6.0, 10000)(upper, lower, image, &mask);
        QCOMPARE(host.model().foreground, upper);
        QCOMPARE(host.model().background, lower);
        QCOMPARE(host.spin("foregroundSpinBox")->value(), std::round(upper * 1e4) / 1e4);
    }

    // Values beyond the int range, infinities and a single value: no
    // division by zero, no out-of-range conversion, a picture all the same.
    void extremeImages_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<bool>("isFloat");
        QTest::newRow("beyond int") << QList<double>{-1e12, 0, 3e12} << true;
        QTest::newRow("infinite") << QList<double>{0, std::numeric_limits<double>::infinity(), 1} << true;
        QTest::newRow("not a number") << QList<double>{std::nan(""), 1, 2} << true;
        QTest::newRow("single") << QList<double>{7} << false;
    }
    void extremeImages() {
        QFETCH(QList<double>, values);
        QFETCH(bool, isFloat);
        const std::vector<double> v(values.begin(), values.end());
        Host host(isFloat ? floatRow(v) : intRow(v));
        host.contrast(1e11, -1e11);
        for (bool log : {true, false}) {
            host.logX(log);
            host.grab();
            for (int x : {20, 35, 45, 150, 305}) host.move(x, 100, Qt::NoButton);
            host.press(150, 100);
            host.move(400, 100, Qt::LeftButton);
            host.move(-100, 100, Qt::LeftButton);
            host.release(-100, 100);
            host.grab();
        }
        QVERIFY(host.model().foreground <= 2147483647.0);
        QVERIFY(host.model().background >= -2147483648.0);
    }

    // Nothing is drawn and nothing changes before an image; records that are
    // not defined are ignored.
    void beforeTheFirstImage() {
        ServiceFixture f;
        Histogram histogram(f.service);
        QVERIFY(!histogram.isEnabled());
        histogram.resize(330, 340);
        histogram.grab();
        f.service->setContrastData(ContrastData(5, 1, nullptr, false));
        QCOMPARE(histogram.xMaximum(), 0.0);
        QVERIFY(!histogram.findChild<QCheckBox*>("logXCheckBox")->isVisibleTo(&histogram));
    }
};

QTEST_MAIN(TestHistogramWidget)
#include "test_histogram_widget.moc"
