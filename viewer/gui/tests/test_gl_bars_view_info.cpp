// The view bar and the info bars of a real image sub-window on an X server:
// the switches following the view model both ways, "Plot 3D" by the
// thumbnail's shader path, the colour mode chosen by name, and the info bars
// refilled from images our writers made.
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>
#include <yimage/YReadImage.h>

#include "DrawingPathRows.h"
#include "ServiceFixture.h"
#include "bars/FieldEdit.h"
#include "bars/InfoBarCursor.h"
#include "bars/InfoBarImage.h"
#include "bars/InfoBarRaw.h"
#include "bars/ViewBar.h"
#include "dialogs/WriteHeaderToFilesDialog.h"
#include "drawers/ImageDrawerThumbnail.h"
#include "model/OstrelCore.h"
#include "model/OstrelService.h"
#include "subwindow/SubWindow.h"
#include "widgets/ErrorDialog.h"
#include "windows/MainWindow.h"

using halvren::imglib::YImage;
using halvren::imglib::YImageOptionalData;
using halvren::imglib::YImageWriter;
using namespace ostrel;

namespace {

// A main window's core and one sub-window with its view model; the bars under
// test are made by each test.
struct Window {
    // Members are destroyed in reverse order, so the sub-window goes before the main window, and
    // both go before the core they were built on. Keep this order when adding members.
    PrivateSettings settings;
    OstrelCore core;
    std::unique_ptr<MainWindow> mainWindow;
    // A plain pointer obtained from core.newService(). This struct never deletes it, and it must
    // not be used once core is gone.
    OstrelService* service = nullptr;
    std::unique_ptr<SubWindow> subWindow;

    // The same shaders flag goes to the main window and the sub-window, so one argument picks the
    // drawing path for both. The default colour table is set before the service is created;
    // colourModeByNameMovesTheSelector() relies on it as the starting mode.
    explicit Window(bool shaders) {
        core.setDefaultColorTable(QStringLiteral("High Dynamic Range"));
        mainWindow = std::make_unique<MainWindow>(core, shaders, false);
        service = core.newService(QStringLiteral("bars"));
        subWindow = std::make_unique<SubWindow>(*mainWindow, service, shaders);
        subWindow->resize(300, 200);
        subWindow->show();
    }

    // Opens a file and waits until the service announces a new image. The spy is made before the
    // call so that a signal sent during openImage() is counted; otherwise the event loop runs for
    // up to 20 s. False means that no signal came in that time.
    bool open(const QString& path) {
        QSignalSpy spy(service, &OstrelService::newImageSignal);
        service->openImage(path.toLocal8Bit().constData());
        return spy.count() > 0 || spy.wait(20000);
    }
    // The same wait for an image held in memory. Such an image has no file behind it, which the
    // tests of "Write To All" depend on.
    bool open(const YImage& image) {
        QSignalSpy spy(service, &OstrelService::newImageSignal);
        service->openImage(image);
        return spy.count() > 0 || spy.wait(20000);
    }
};

// Splits the bar's text into its lines. Callers mostly compare whole lines, so the blanks that
// follow a field's value count too, as in "Start angle (deg): 10  ".
QStringList lines(const InfoBar& bar) {
    return bar.findChild<FieldEdit*>()->toPlainText().split(QLatin1Char('\n'));
}

// A 40 x 30 grey ramp with a detector header.
YImage headerImage(const YImageOptionalData& header) {
    // Each pixel holds x + 40 * y, so its value tells its position: (3, 4) holds 163 and the last
    // one, (39, 29), holds 1199. The expected maximum and cursor intensity below come from this.
    YImage image(40, 30, std::int32_t(0));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) image.setPixel<std::int32_t>(x, y, x + 40 * y);
    image.setOptionalData(header);
    return image;
}

// The header that the tests start from, changing single fields where needed. Its numbers appear
// again as text in the expected lines, so a change here must be carried over there. The filter
// transmission is left unset, which gives the empty field that imageInfoFromCbf() looks for.
YImageOptionalData fullHeader() {
    YImageOptionalData header;
    header.set_description(std::string("Brenk 1M"));
    header.set_detector_number(std::string("S/N 10-0101"));
    header.set_x_pixel_size(172e-6f);
    header.set_y_pixel_size(172e-6f);
    header.set_sensor_thickness(0.00045f);
    header.set_threshold_energy(6000.f);
    header.set_count_time(0.1f);
    header.set_frame_time(0.1f);
    header.set_wavelength(1.f);
    header.set_detector_distance(0.151f);
    header.set_beam_center_x(12.5f);
    header.set_beam_center_y(7.f);
    header.set_rotation_angle(10.f);
    header.set_rotation_angle_step(0.1f);
    header.set_saturation_value(1000000);
    return header;
}

}  // namespace

// Each test builds its own Window first and its bar second, so the bar is destroyed before the
// sub-window it was given. What passes from test to test is the default locale, the error hook and
// _errors.
class TestGlBarsViewInfo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // German writes a decimal comma. Starting from it shows that the bars still print and read
        // numbers with a point, whatever locale was set before them.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // The hook stands in for the user: it notes the message and rejects the dialog at once, so
        // no test is left waiting for someone to close it. It stays installed for all the tests
        // that follow.
        ErrorDialog::setShownHook([this](ErrorDialog* dialog, const QString& message) {
            _errors.append(message);
            dialog->reject();
        });
    }

    void imageInfoFromCbf() {
        QTemporaryDir dir;
        Window window(true);
        InfoBarImage bar(3, window.subWindow.get());
        QCOMPARE(bar.title(), QStringLiteral("Image Info"));
        const QString path = dir.filePath(QStringLiteral("scan_00001.cbf"));
        YImageWriter::write(headerImage(fullHeader()), path.toStdString(), YImageWriter::CBF);
        QVERIFY(window.open(path));
        const QStringList text = lines(bar);
        for (const QString& line :
             {QStringLiteral("Detector"), QStringLiteral("Brenk 1M, S/N 10-0101"),
              QStringLiteral("Number of pixels in X-direction: 40"),
              QStringLiteral("Number of pixels in Y-direction: 30"),
              QStringLiteral("Threshold setting (eV): 6e+03"), QStringLiteral("Maximum intensity: 1.199e+03"),
              QStringLiteral("Saturation Intensity (Count cutoff): 1000000"),
              QStringLiteral("Start angle (deg): 10  "), QStringLiteral("Beam Centre: ( 12.5  , 7   )"),
              QStringLiteral("Exposure time (s): 1.000e-01"), QStringLiteral("Wavelength (\u212B): 1  "),
              QStringLiteral("Beam energy (eV): 1.240e+04"), QStringLiteral("Distance (m): 0.151  "),
              QStringLiteral("Filter transmission:   ")})
            QVERIFY2(text.contains(line),
                     qPrintable(line + QStringLiteral(" in ") + text.join(QLatin1Char('|'))));
        // The button is found by its label once and the pointer is used again after further images
        // are opened, so this test needs the bar to keep the same button through its refills.
        QPushButton* writeToAll = nullptr;
        for (QPushButton* b : bar.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Write To All")) writeToAll = b;
        QVERIFY(writeToAll);
        QVERIFY(writeToAll->isEnabled());

        // Only files ending in ".cbf" can be rewritten.
        const QString tiff = dir.filePath(QStringLiteral("scan.tif"));
        // Header and pixels are the same as in the CBF file, so the file's ending is what makes
        // the difference here.
        YImageWriter::write(headerImage(fullHeader()), tiff.toStdString(), YImageWriter::TIF);
        QVERIFY(window.open(tiff));
        QVERIFY(!writeToAll->isEnabled());
        QVERIFY(window.open(path));
        QVERIFY(writeToAll->isEnabled());
        // Opening the CBF file again before this showed that the button comes back. An image from
        // memory has no file to rewrite, so it goes off once more.
        QVERIFY(window.open(headerImage(fullHeader())));
        QVERIFY(!writeToAll->isEnabled());
    }

    // variant picks the header change made in headerLines(). The strings in present and absent are
    // matched as whole lines, not as parts of lines.
    void headerLines_data() {
        QTest::addColumn<int>("variant");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // Two equal pixel sizes are merged into a single line; the separate X and Y lines then go.
        QTest::newRow("equal pixels") << 0 << QStringList{QStringLiteral("Pixel size (m): 0.000172")}
                                      << QStringList{QStringLiteral("X pixel size (m): 0.000172")};
        QTest::newRow("different pixels") << 1
                                          << QStringList{QStringLiteral("X pixel size (m): 0.000172"),
                                                         QStringLiteral("Y pixel size (m): 0.0002")}
                                          << QStringList{QStringLiteral("Pixel size (m): 0.000172")};
        // With only the X size known, neither the merged line nor the X line is shown.
        QTest::newRow("one pixel size") << 2 << QStringList{}
                                        << QStringList{QStringLiteral("Pixel size (m): 0.000172"),
                                                       QStringLiteral("X pixel size (m): 0.000172")};
        // A detector number that the description already contains is not appended a second time.
        QTest::newRow("number in description")
            << 3 << QStringList{QStringLiteral("Brenk 1M S/N 10-0101")}
            << QStringList{QStringLiteral("Brenk 1M S/N 10-0101, S/N 10-0101")};
        // Without a description the number is not shown on its own, nor with a leading comma.
        QTest::newRow("no description")
            << 4 << QStringList{QStringLiteral("Detector")}
            << QStringList{QStringLiteral("S/N 10-0101"), QStringLiteral(", S/N 10-0101")};
        // A missing wavelength leaves an empty field in its line. The energy, which would need a
        // division by it, must not turn up as "inf".
        QTest::newRow("no wavelength") << 5 << QStringList{QStringLiteral("Wavelength (\u212B):   ")}
                                       << QStringList{QStringLiteral("Beam energy (eV): inf")};
        // Tags in a description are shown as typed, not taken as formatting.
        QTest::newRow("markup in description")
            << 6 << QStringList{QStringLiteral("<b>Brenk</b>, S/N 10-0101")} << QStringList{};
    }
    void headerLines() {
        QFETCH(int, variant);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        YImageOptionalData header = fullHeader();
        // Variant 0 has no case: it uses fullHeader() as it is, with both pixel sizes at 172e-6.
        switch (variant) {
            case 1:
                header.set_y_pixel_size(0.0002f);
                break;
            case 2:
                header.set_y_pixel_size(boost::none);
                break;
            case 3:
                header.set_description(std::string("Brenk 1M S/N 10-0101"));
                break;
            case 4:
                header.set_description(boost::none);
                break;
            case 5:
                header.set_wavelength(boost::none);
                break;
            case 6:
                header.set_description(std::string("<b>Brenk</b>"));
                break;
        }
        Window window(true);
        InfoBarImage bar(3, window.subWindow.get());
        QVERIFY(window.open(headerImage(header)));
        const QStringList text = lines(bar);
        for (const QString& line : present) QVERIFY2(text.contains(line), qPrintable(line));
        for (const QString& line : absent) QVERIFY2(!text.contains(line), qPrintable(line));
        // The row's absent line only rules out the value "inf"; this rules out an energy line with
        // any value.
        if (variant == 5) QVERIFY(!text.join(QLatin1Char('|')).contains(QStringLiteral("Beam energy")));
        if (variant == 4) QCOMPARE(text.value(1), QString());
    }

    // Edits two fields by keyboard, applies them, then resets. A changed number reaches the
    // service's header, an emptied field leaves the header's value alone, and "Reset" brings back
    // the value the image came with.
    void applyAndReset() {
        Window window(true);
        InfoBarImage bar(3, window.subWindow.get());
        QVERIFY(window.open(headerImage(fullHeader())));
        FieldEdit* edit = bar.findChild<FieldEdit*>();
        QTextDocument* document = edit->document();

        // Start angle 10 becomes 12.5; the oscillation field is emptied.
        auto fieldOf = [&](const QString& prefix) {
            // Gives the document position of a field's first character: the start of the line plus
            // the length of its label. This holds because the label opens the line.
            const QTextBlock block = document->find(prefix).block();
            return block.position() + prefix.size();
        };
        QTextCursor cursor(document);
        const int angle = fieldOf(QStringLiteral("Start angle (deg): "));
        cursor.setPosition(angle);
        // Selects the two characters of "10", so that the typed text replaces them instead of
        // being put in front.
        cursor.setPosition(angle + 2, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        QTest::keyClicks(edit, QStringLiteral("12.5"));
        // Looked up only after the first edit: "12.5" is two characters longer than "10", so a
        // position taken earlier for a later line would be off by two.
        const int step = fieldOf(QStringLiteral("Oscillation range (deg): "));
        cursor.setPosition(step);
        // Three characters cover "0.1"; deleting them leaves the field empty.
        cursor.setPosition(step + 3, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        QTest::keyClick(edit, Qt::Key_Delete);

        // Made before the click so that a signal sent during the click is counted.
        QSignalSpy changed(window.service, &OstrelService::headerChangedSignal);
        for (QPushButton* b : bar.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Apply")) b->click();
        QVERIFY(changed.count() > 0 || changed.wait(5000));
        // The fallback of -1 makes a missing value fail the comparison instead of passing for a
        // real angle.
        QCOMPARE(window.service->optionalData().rotation_angle().value_or(-1.f), 12.5f);
        QCOMPARE(window.service->optionalData().rotation_angle_step().value_or(-1.f), 0.1f);
        // The text is filled again from the header after applying, so the emptied oscillation
        // field shows 0.1 again.
        QVERIFY(lines(bar).contains(QStringLiteral("Start angle (deg): 12.5  ")));
        QVERIFY(lines(bar).contains(QStringLiteral("Oscillation range (deg): 0.1  ")));

        for (QPushButton* b : bar.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Reset")) b->click();
        // The reset may finish after the click returns, so both checks are repeated for up to 5 s
        // while events are handled.
        QTRY_COMPARE_WITH_TIMEOUT(window.service->optionalData().rotation_angle().value_or(-1.f), 10.f, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(lines(bar).contains(QStringLiteral("Start angle (deg): 10  ")), 5000);
    }

    // A field edited into something that is no number keeps the header's
    // value, and the user is told which field was not taken.
    void applyNamesAFieldThatIsNotANumber() {
        Window window(true);
        InfoBarImage bar(3, window.subWindow.get());
        QVERIFY(window.open(headerImage(fullHeader())));
        const float distance = window.service->optionalData().detector_distance().value_or(-1.f);
        FieldEdit* edit = bar.findChild<FieldEdit*>();
        const QString prefix = QStringLiteral("Distance (m): ");
        const int field = edit->document()->find(prefix).block().position() + prefix.size();
        QTextCursor cursor(edit->document());
        // Nothing is selected, so "4e" goes in front of the old value and the field reads
        // "4e0.151", which is no number. The expected message therefore starts with "4e" inside
        // the quotes.
        cursor.setPosition(field);
        edit->setTextCursor(cursor);
        QTest::keyClicks(edit, QStringLiteral("4e"));
        // Messages of earlier tests are still in the list; without this the count of one below
        // could fail because of them.
        _errors.clear();
        for (QPushButton* b : bar.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Apply")) b->click();
        QCOMPARE(_errors.size(), 1);
        QVERIFY2(_errors.first().startsWith(QStringLiteral("Distance (m): \"4e")),
                 qPrintable(_errors.first()));
        QVERIFY(
            _errors.first().endsWith(QStringLiteral("\" is not a number\n"
                                                    "That value was not taken; the field keeps its value.")));
        QCOMPARE(window.service->optionalData().detector_distance().value_or(-1.f), distance);
    }

    // Writes two files, opens the first, edits its start angle and has the whole series rewritten.
    // The result is read back from disk, so it doesn't depend on what the bar or the service
    // shows.
    void writeToAllRewritesTheSeries() {
        QTemporaryDir dir;
        Window window(true);
        InfoBarImage bar(3, window.subWindow.get());
        std::vector<std::string> files;
        for (int k = 1; k <= 2; ++k) {
            // The number is padded with zeros to five digits: run_00001.cbf and run_00002.cbf.
            files.push_back(
                dir.filePath(QStringLiteral("run_%1.cbf").arg(k, 5, 10, QLatin1Char('0'))).toStdString());
            YImageWriter::write(headerImage(fullHeader()), files.back(), YImageWriter::CBF);
        }
        QVERIFY(window.open(QString::fromStdString(files[0])));
        FieldEdit* edit = bar.findChild<FieldEdit*>();
        const QString prefix = QStringLiteral("Start angle (deg): ");
        const int angle = edit->document()->find(prefix).block().position() + prefix.size();
        QTextCursor cursor(edit->document());
        cursor.setPosition(angle);
        cursor.setPosition(angle + 2, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        QTest::keyClicks(edit, QStringLiteral("33"));

        for (QPushButton* b : bar.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Write To All")) b->click();
        // The dialog is searched for among the top-level windows, where the click has put it. The
        // click returns while the dialog is open, so the test can watch its progress.
        WriteHeaderToFilesDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<WriteHeaderToFilesDialog*>(w)) dialog = d;
        QVERIFY(dialog);
        // Turns null when the dialog is deleted. Closing must lead to that without the test
        // deleting it; dialog is not to be used after close().
        QPointer<WriteHeaderToFilesDialog> guard(dialog);
        // The end of the writing is read from the dialog's own labels, so a change to the word
        // "Finished" there breaks this wait.
        auto finished = [&] {
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (label->text().contains(QStringLiteral("Finished"))) return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 10000);
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);

        // The series steps on from the edited start angle.
        const float expected[] = {33.f, 33.1f};
        for (int k = 0; k < 2; ++k) {
            YImage image;
            halvren::imglib::readImage(image, files[static_cast<std::size_t>(k)].c_str());
            // A small tolerance is allowed because the angle has been added up and has gone
            // through a file. A file without an angle gives -1 and fails.
            QVERIFY(std::abs(image.optionalData().rotation_angle().value_or(-1.f) - expected[k]) < 1e-4f);
        }
    }

    void writeToAllWithoutFileReportsError() {
        Window window(true);
        InfoBarImage bar(3, window.subWindow.get());
        QVERIFY(window.open(headerImage(fullHeader())));
        _errors.clear();
        // The signal is sent directly because the button is disabled for an image without a file,
        // so a click would do nothing.
        emit bar.clickedWriteToAll();
        QCOMPARE(_errors, QStringList{QStringLiteral("No image loaded or unknown file type")});
    }

    // Takes the raw header from three sources in turn: a string with tags in it, a file that was
    // written and read again, and a header without raw text.
    void rawHeaderIsPlainText() {
        Window window(true);
        InfoBarRaw bar(4, window.subWindow.get());
        QCOMPARE(bar.title(), QStringLiteral("Raw Header"));
        YImageOptionalData header = fullHeader();
        const std::string raw =
            "###CBF: VERSION 1.5\r\n# Detector: <b>Brenk</b> & <i>1M</i>\r\n# Pixel_size 172e-6 m";
        header.setRawHeader(raw);
        QVERIFY(window.open(headerImage(header)));
        FieldEdit* edit = bar.findChild<FieldEdit*>();
        // Had the tags been taken as markup, they would be missing from the plain text.
        QVERIFY2(edit->toPlainText().contains(QStringLiteral("# Detector: <b>Brenk</b> & <i>1M</i>")),
                 qPrintable(edit->toPlainText()));
        QVERIFY(edit->toPlainText().contains(QStringLiteral("# Pixel_size 172e-6 m")));
        // Goes through every run of equally formatted text: none may be bold, as "<b>" would make
        // it if it were interpreted.
        for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                QVERIFY(it.fragment().charFormat().fontWeight() < QFont::Bold);

        // A file's own header.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("raw_00001.cbf"));
        YImageWriter::write(headerImage(fullHeader()), path.toStdString(), YImageWriter::CBF);
        QVERIFY(window.open(path));
        QVERIFY2(edit->toPlainText().contains(QStringLiteral("Wavelength")), qPrintable(edit->toPlainText()));

        // No header: empty.
        QVERIFY(window.open(headerImage(YImageOptionalData())));
        QVERIFY(edit->toPlainText().isEmpty());
    }

    void cursorInfoFollowsTheModel() {
        Window window(true);
        InfoBarCursor bar(2, window.subWindow.get());
        // The bar has to be built before the locale check that follows, since it is the bar that
        // replaces the German default set in initTestCase().
        QCOMPARE(bar.title(), QStringLiteral("Cursor Info"));
        // Info bars fix the default locale of the program's number conversions.
        QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
        QVERIFY(window.open(headerImage(fullHeader())));
        // Pixel (3, 4) of the ramp holds 3 + 40 * 4 = 163.
        window.service->setCursorCoordinates(3, 4);
        QStringList text = lines(bar);
        QCOMPARE(text.mid(0, 3), (QStringList{QStringLiteral("Image X: 3"), QStringLiteral("Image Y: 4"),
                                              QStringLiteral("Intensity: 163")}));
        QCOMPARE(text.size(), 5);
        // A refill (here for a header change) shows the last position again.
        QSignalSpy changed(window.service, &OstrelService::headerChangedSignal);
        // Applying the service's own global header is a way to cause a header change and with it a
        // refill. There is no wait afterwards: the signal must come within this call.
        window.service->applyHeaderToSeries(window.service->globalHeader());
        QVERIFY(changed.count() > 0);
        QCOMPARE(lines(bar).mid(0, 3), text.mid(0, 3));
    }

    void disabledBarGreysItsText() {
        Window window(true);
        InfoBarCursor bar(2, window.subWindow.get());
        QVERIFY(window.open(headerImage(fullHeader())));
        window.service->setCursorCoordinates(1, 1);
        // Reads the colour stored in the format of the first piece of text, not the widget's
        // palette, so it shows that the text itself was recoloured.
        auto colour = [&] {
            const QTextBlock block = bar.findChild<FieldEdit*>()->document()->begin();
            return block.begin().fragment().charFormat().foreground().color();
        };
        bar.setEnabled(false);
        QCOMPARE(colour(), QColor(Qt::gray));
        // Disabling changes the colour but keeps the text.
        QCOMPARE(lines(bar).value(0), QStringLiteral("Image X: 1"));
        bar.setEnabled(true);
        QCOMPARE(colour(), QColor(Qt::black));
    }

    void plot3dByShaderPath_data() { test::addDrawingPathRows("shaders", "fixed function"); }
    // Runs once for each drawing path. "Plot 3D" is only usable when the thumbnail draws with
    // shaders, so without them the test ends after checking that the box is disabled.
    void plot3dByShaderPath() {
        QFETCH(bool, shaders);
        Window window(shaders);
        ViewBar bar(11, window.subWindow.get());
        QCOMPARE(bar.title(), QStringLiteral("View"));
        auto* thumbnail = bar.findChild<ImageDrawerThumbnail*>();
        QVERIFY(thumbnail);
        // Must be in place before the bar is shown, since showing it is what lets the thumbnail
        // set up OpenGL, and shader support is known only after that.
        QSignalSpy initialized(thumbnail, &ImageDrawer::initializedSignal);
        bar.setVisible(true);
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QVERIFY(initialized.count() > 0 || initialized.wait(10000));
        QCheckBox* plot = nullptr;
        for (QCheckBox* box : bar.findChildren<QCheckBox*>())
            if (box->text() == QStringLiteral("Plot 3D")) plot = box;
        QVERIFY(plot);
        QCOMPARE(plot->isEnabled(), shaders);
        QCOMPARE(thumbnail->glslEnabled(), shaders);
        if (!shaders) return;
        // Each click flips the mode at once: first to the surface, then back to the image.
        plot->click();
        QCOMPARE(window.service->plottingMode(), PLOT_SURFACE);
        plot->click();
        QCOMPARE(window.service->plottingMode(), PLOT_IMAGE);
    }

    void switchesFollowTheModelBothWays() {
        Window window(true);
        ViewBar bar(11, window.subWindow.get());
        // The boxes are looked up by label; a label that is not found gives a null pointer, which
        // the check below catches before use.
        QMap<QString, QCheckBox*> boxes;
        for (QCheckBox* box : bar.findChildren<QCheckBox*>()) boxes.insert(box->text(), box);
        QCheckBox* rings = boxes.value(QStringLiteral("Show Resolution Rings"));
        QCheckBox* defective = boxes.value(QStringLiteral("Highlight Defective Pixels"));
        QCheckBox* saturated = boxes.value(QStringLiteral("Highlight Saturated Pixels"));
        QVERIFY(rings && defective && saturated);
        // Rings need an image with a detector distance: the box is disabled with no image and with
        // an image lacking the distance, and enabled once an image has it.
        QVERIFY(!rings->isEnabled());

        YImageOptionalData noDistance = fullHeader();
        noDistance.set_detector_distance(boost::none);
        QVERIFY(window.open(headerImage(noDistance)));
        QVERIFY(!rings->isEnabled());
        QVERIFY(window.open(headerImage(fullHeader())));
        QVERIFY(rings->isEnabled());

        // Remote control switches the rings; the box follows.
        window.subWindow->showResolutionRings();
        QVERIFY(rings->isChecked());
        window.subWindow->hideResolutionRings();
        QVERIFY(!rings->isChecked());
        // The other direction: a click on the box reaches the service.
        rings->click();
        QVERIFY(window.service->showResolutionRings());

        // The starting value is read rather than assumed, so the checks hold whichever way the
        // highlight is set at first.
        const bool defectiveBefore = window.service->highlightDefective();
        QCOMPARE(defective->isChecked(), defectiveBefore);
        defective->click();
        QCOMPARE(window.service->highlightDefective(), !defectiveBefore);
        // Setting the model back must move the box as well, without a click.
        window.service->toggleHighlightDefective(defectiveBefore);
        QCOMPARE(defective->isChecked(), defectiveBefore);
        const bool saturatedBefore = window.service->highlightSaturated();
        QCOMPARE(saturated->isChecked(), saturatedBefore);
        window.service->toggleHighlightSaturated(!saturatedBefore);
        QCOMPARE(saturated->isChecked(), !saturatedBefore);
        saturated->click();
        QCOMPARE(window.service->highlightSaturated(), saturatedBefore);
    }

    void colourModeByNameMovesTheSelector() {
        Window window(true);
        ViewBar bar(11, window.subWindow.get());
        QVERIFY(window.open(headerImage(fullHeader())));
        // Gives the label of the checked button, or an empty string when none is checked.
        auto checked = [&] {
            for (QRadioButton* b : bar.findChildren<QRadioButton*>())
                if (b->isChecked()) return b->text();
            return QString();
        };
        QCOMPARE(checked(), QStringLiteral("High Dynamic Range"));
        window.subWindow->setColorMode(QStringLiteral("Grey Scale"));
        QCOMPARE(checked(), QStringLiteral("Grey Scale"));
        QCOMPARE(QString::fromStdString(window.service->contrastData().colorTable->identifier()),
                 QStringLiteral("Grey Scale"));
        // "H" selects "Heat", although "High Dynamic Range" begins with the same letter.
        window.subWindow->setColorMode(QStringLiteral("H"));
        QCOMPARE(checked(), QStringLiteral("Heat"));
        const ContrastData before = window.service->contrastData();
        // Made after the valid changes, so it counts only what the next call sends.
        QSignalSpy contrast(window.service, &OstrelService::newContrastSignal);
        // A name that matches no mode is ignored: selector and colour table stay as they were and
        // no contrast signal is sent.
        window.subWindow->setColorMode(QStringLiteral("gs"));
        QCOMPARE(checked(), QStringLiteral("Heat"));
        QCOMPARE(window.service->contrastData().colorTable, before.colorTable);
        QCOMPARE(contrast.count(), 0);
    }

private:
    // Filled by the hook from initTestCase() and shared by all tests. A test that checks it clears
    // it first.
    QStringList _errors;
};

QTEST_MAIN(TestGlBarsViewInfo)
#include "test_gl_bars_view_info.moc"
