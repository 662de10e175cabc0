// The image sub-window's files on a real X server, with shaders and on the
// processor path: dropped files, export of the current view, and the export
// and save-as commands with their dialogs.

#include <filesystem>

#include "DrawingPathRows.h"
#include "ErrorDialogSpy.h"
#include "SubWinFixture.h"
#include "model/PathText.h"

using namespace ostrel;
using namespace ostrel::test;

// Runs each test once per drawing path, since the rows of initTestCase_data are global and the
// tests fetch "shaders" from them. Tests that load files or drop them build their own Window and
// start without an image; the export and save-as tests borrow a loaded one from _shared, so
// contrast, image and written files carry over between their rows. Loading is asynchronous, so an
// action is handed to waitForImage as a lambda or watched by a signal spy created before it. The
// dialog commands work the other way round: handlers are registered first, then the command is
// called, and the results are checked once it returns.
class TestSubWindowFiles : public QObject {
    Q_OBJECT

private:
    // Lent out by get(shaders), which the tests check for null before use. Whoever borrows it has
    // to set the state the test depends on, as an earlier row may have changed it.
    SharedWindow _shared;

private slots:
    // Drops the shared window while qExec is still running and the application object exists,
    // rather than leaving it to the destructor of the test object.
    void cleanupTestCase() { _shared.reset(); }

    // There is no initTestCase to go with it: Qt Test takes the rows as global data and repeats
    // every test function for each of them, multiplied by the function's own rows.
    void initTestCase_data() { addDrawingPathRows(); }

    void dropOpensLocalFiles() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        const QString path = w.writeCbf(ramp(), QStringLiteral("dropped.cbf"));

        // Web addresses alone open nothing.
        {
            QMimeData data;
            data.setUrls({QUrl(QStringLiteral("http://example.invalid/frame.cbf"))});
            QSignalSpy shown(w.service, &OstrelService::newImageSignal);
            QSignalSpy failed(w.service, &OstrelService::imageLoadErrorSignal);
            // The drop itself is still accepted; only the loading is left out.
            QVERIFY(drop(w.window->mainDrawer(), data));
            // Proving that nothing happens takes the full 300 ms. The wait also runs the event
            // loop, so a late load error would be counted by the next check.
            QVERIFY(!shown.wait(300));
            QCOMPARE(failed.count(), 0);
            QVERIFY(!w.service->imageLoaded());
        }

        QMimeData data;
        // The web address comes first on purpose: the local file must be found behind it, not only
        // when it leads the list.
        data.setUrls({QUrl(QStringLiteral("http://example.invalid/frame.cbf")), QUrl::fromLocalFile(path)});
        bool accepted = false;
        QVERIFY(w.waitForImage([&] { accepted = drop(w.window->mainDrawer(), data); }));
        QVERIFY(accepted);
        // Canonical paths on both sides, so that a temporary directory reached through a symbolic
        // link still compares equal.
        QCOMPARE(QFileInfo(w.service->imagePath()).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
        QCOMPARE(w.service->imageSize(), QSize(64, 48));
        QCOMPARE(w.window->windowTitle(), w.service->imageDescription());
    }

    // Several dropped files: the first opens here, each further one in a new
    // sub-window of the main window.
    // A file that cannot be opened reaches the user in the error dialog.
    void loadErrorShown() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        // Has to exist before the load starts, so that it is there when the error dialog comes up.
        ErrorDialogSpy errors;
        QSignalSpy failed(w.service, &OstrelService::imageLoadErrorSignal);
        w.window->loadFile(w.dir.filePath(QStringLiteral("missing.cbf")));
        // The error may be emitted inside loadFile or later. A spy's wait sees only new emissions,
        // so without the count check an error already reported would run into the 20 second
        // timeout.
        QVERIFY(failed.count() > 0 || failed.wait(20000));
        // The dialog may follow the signal with a delay, so the count is polled instead of read
        // once.
        QTRY_COMPARE_WITH_TIMEOUT(errors.messages.size(), 1, 5000);
        QCOMPARE(errors.messages.first(), failed.first().first().toString());
        QVERIFY(!errors.messages.first().isEmpty());
    }

    // A name's bytes are the file's name, also where they are no UTF-8: the
    // file opens, the title shows the name as a person reads it, and the
    // message on a missing file carries the name's bytes.
    void nameBytesReachTheirFile_data() {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QString>("shown");
        QTest::newRow("UTF-8") << QByteArray("M\xc3\xa4rz") << QString::fromUtf8("M\xc3\xa4rz");
        // The expected text holds real backslashes: bytes that are no UTF-8 are shown as escapes,
        // so the byte ff appears as the four characters \xff.
        QTest::newRow("no UTF-8") << QByteArray("bytes\xff\xfe") << QStringLiteral("bytes\\xff\\xfe");
    }
    void nameBytesReachTheirFile() {
        QFETCH_GLOBAL(bool, shaders);
        QFETCH(QByteArray, folder);
        QFETCH(QString, shown);
        Window w(shaders);
        QVERIFY(w.ready());
        // Joined as bytes in a std::string. A detour through QString would not keep ff and fe, and
        // the test would then use another folder name.
        const std::string dir = QFile::encodeName(w.dir.path()).toStdString() + "/" + folder.toStdString();
        // Gives true only for a newly made directory, so a leftover of the same name fails here.
        QVERIFY(std::filesystem::create_directory(dir));
        // QTemporaryDir removes by decoded names, which miss a name of bytes.
        const std::unique_ptr<const std::string, void (*)(const std::string*)> removed(
            &dir, [](const std::string* d) {
                // The overload with an error code does not throw. An exception leaving this
                // deleter during the pointer's destruction would end the program.
                std::error_code ignored;
                std::filesystem::remove_all(*d, ignored);
            });
        const std::string file = dir + "/frame_00001.cbf";
        YImageWriter::write(ramp(), file, YImageWriter::CBF);
        // loadFile takes a QString, so pathChars carries the raw bytes through it; the title is
        // checked against shownText, the readable form of the same path.
        QVERIFY(w.waitForImage([&] { w.window->loadFile(pathChars(file)); }));
        QCOMPARE(w.service->imageSize(), QSize(64, 48));
        QCOMPARE(w.window->windowTitle(), shownText(file));
        // The slashes on both sides make the folder match as a whole path component, not as part
        // of a longer name.
        QVERIFY2(w.window->windowTitle().contains(QLatin1Char('/') + shown + QLatin1Char('/')),
                 qPrintable(w.window->windowTitle()));

        ErrorDialogSpy errors;
        QSignalSpy failed(w.service, &OstrelService::imageLoadErrorSignal);
        const std::string missing = dir + "/missing.cbf";
        w.window->loadFile(pathChars(missing));
        QVERIFY(failed.count() > 0 || failed.wait(20000));
        // The message is turned back into bytes before comparing, since the readable form would
        // not show whether the name survived unchanged.
        QCOMPARE(pathBytes(failed.first().first().toString()).toStdString(),
                 "Error accessing " + missing + ": No such file or directory");
        QTRY_COMPARE_WITH_TIMEOUT(errors.messages.size(), 1, 5000);
    }

    void dropSeveralFiles() {
        QFETCH_GLOBAL(bool, shaders);
        Window w(shaders);
        QVERIFY(w.ready());
        QStringList paths;
        for (const char* name : {"one.cbf", "two.cbf", "three.cbf"})
            paths.append(w.writeCbf(ramp(), QString::fromLatin1(name)));
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
        data.setUrls(urls);
        QSignalSpy made(w.mainWindow.get(), &MainWindow::newSubWindowSignal);
        // The inner QVERIFY returns from the lambda only. A refused drop is recorded as a failure
        // there, while the outer check goes on waiting for an image.
        QVERIFY(w.waitForImage([&] { QVERIFY(drop(w.window->mainDrawer(), data)); }));
        QCOMPARE(QFileInfo(w.service->imagePath()).fileName(), QStringLiteral("one.cbf"));
        // Three files, one of them shown in this window, leave two new sub-windows.
        QCOMPARE(made.count(), 2);
        QStringList opened;
        for (const QList<QVariant>& arguments : made) {
            auto* other = arguments.at(0).value<SubWindow*>();
            // Each sub-window loads on its own, so each is waited for. The names are collected in
            // the order the windows were made, which must be the order of the drop.
            QTRY_VERIFY_WITH_TIMEOUT(other->service()->imageLoaded(), 20000);
            opened.append(QFileInfo(other->service()->imagePath()).fileName());
        }
        QCOMPARE(opened, (QStringList{QStringLiteral("two.cbf"), QStringLiteral("three.cbf")}));
    }

    void exportCurrentView_data() {
        QTest::addColumn<QRect>("legend");
        QTest::addColumn<QPoint>("viewAt");
        QTest::addColumn<QPoint>("legendAt");
        // An empty QRect is not valid, and that selects the export call without a legend.
        QTest::newRow("no legend") << QRect() << QPoint(0, 0) << QPoint();
        QTest::newRow("legend right") << QRect(-1, 0, 150, 400) << QPoint(0, 0) << QPoint(-1, 0);
        // The legend spans -200 to -50, left of the view's origin. The picture starts at the
        // legend's left edge, so the view moves to x = 200 and a gap of 50 pixels stays between
        // them.
        QTest::newRow("legend left") << QRect(-200, 0, 150, 400) << QPoint(200, 0) << QPoint(0, 0);
    }
    void exportCurrentView() {
        QFETCH_GLOBAL(bool, shaders);
        QFETCH(QRect, legend);
        QFETCH(QPoint, viewAt);
        QFETCH(QPoint, legendAt);
        Window* loaded = _shared.get(shaders);
        QVERIFY(loaded);
        Window& w = *loaded;
        // A fixed contrast, because an earlier row or test may have left another one in the shared
        // window.
        w.window->setContrast(120, 20);
        // Both pictures are brought to the same format, so that comparing them later compares
        // colours and not storage formats.
        const QImage view = w.window->mainDrawer()->grab().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(view.size(), w.window->displaySize());
        const int vw = view.width(), vh = view.height();
        // A left of -1 stands for "right beside the view".
        if (legend.isValid() && legend.left() == -1) legend.moveLeft(vw);
        if (legendAt.x() == -1) legendAt.setX(vw);

        const QString path = w.dir.filePath(w.fresh(QStringLiteral("view.png")));
        if (legend.isValid())
            w.window->exportToFile(path, QStringLiteral("png"),
                                   YRect(legend.left(), legend.top(), legend.width(), legend.height()));
        else
            w.window->exportToFile(path, QStringLiteral("png"));
        const QImage file = QImage(path).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!file.isNull());

        if (!legend.isValid()) {
            QCOMPARE(file.size(), view.size());
            QVERIFY(file == view);
            return;
        }
        // For the legend on the right this gives vw + 150. On the left the legend ends at -50, so
        // the view decides and the width is vw + 200.
        const int width = std::max(legend.left() + legend.width(), vw) + viewAt.x();
        const int height = std::max(legend.top() + legend.height(), vh) + viewAt.y();
        QCOMPARE(file.size(), QSize(width, height));
        QVERIFY(file.copy(QRect(viewAt, view.size())) == view);
        const QImage bar =
            w.service->colorLegend(legend.width(), legend.height()).convertToFormat(QImage::Format_RGB32);
        QVERIFY(file.copy(QRect(legendAt, bar.size())) == bar);
        // White where neither lies: below the view, left of the legend strip.
        QCOMPARE(file.pixel(viewAt.x() + 5, vh + 5), qRgb(255, 255, 255));
    }

    // The whole export command: file dialog, export dialog, the error dialog
    // on a failed write and the stored directory on success.
    void exportCommand_data() {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("currentView");
        QTest::newRow("current view") << true << true;
        QTest::newRow("entire image") << true << false;
        QTest::newRow("current view, unwritable") << false << true;
        QTest::newRow("entire image, unwritable") << false << false;
    }
    void exportCommand() {
        QFETCH_GLOBAL(bool, shaders);
        QFETCH(bool, writable);
        QFETCH(bool, currentView);
        Window* loaded = _shared.get(shaders);
        QVERIFY(loaded);
        Window& w = *loaded;
        const QString directory = writable ? w.dir.path() : unwritableDirectory(w.dir);
        QString chosen, caption, extension;
        ErrorDialogSpy errors;
        // Registered before openExportDialog is called, since the test gets control back only
        // after the command has finished.
        onDialog<SaveFileDialog>([&](SaveFileDialog* dialog) {
            caption = dialog->windowTitle();
            extension = dialog->extension();
            chooseFile(dialog, QDir(directory).filePath(w.fresh(QStringLiteral("export.png"))));
            // Read back from the dialog, so that the later comparisons use the path in the
            // dialog's own spelling.
            chosen = dialog->selectedFiles().value(0);
            // The export dialog follows the accepted file dialog, so its handler must be in place
            // before accept is called below.
            onDialog<ExportDialog>([&](ExportDialog* exportDialog) {
                if (currentView) buttonNamed(exportDialog, QStringLiteral("Current View"))->click();
                buttonNamed(exportDialog, QStringLiteral("Export"))->click();
            });
            // QFileDialog makes accept protected. Through the QDialog base it is public, and the
            // virtual call still reaches the file dialog's own version.
            static_cast<QDialog*>(dialog)->accept();
        });
        w.window->openExportDialog();

        QCOMPARE(caption, QStringLiteral("Export"));
        QCOMPARE(extension, QStringLiteral("png"));
        QVERIFY(!chosen.isEmpty());
        const QVariant stored = QSettings().value(QStringLiteral("ExportDirectory"));
        if (writable) {
            QCOMPARE(errors.messages, QStringList());
            const QImage file(chosen);
            QVERIFY(!file.isNull());
            // The legend adds 150 pixels in width and asks for at least 400 in height. The entire
            // image is written at one pixel per image pixel, so 64 x 48 becomes 214 x 400.
            if (currentView)
                QCOMPARE(file.size(), QSize(w.window->displaySize().width() + 150,
                                            std::max(400, w.window->displaySize().height())));
            else
                QCOMPARE(file.size(), QSize(64 + 150, 400));
            QCOMPARE(stored.toString(), QFileInfo(chosen).absolutePath());
        } else {
            QCOMPARE(errors.messages, QStringList{QStringLiteral("Cannot write to ") + chosen});
            QVERIFY(!QFileInfo::exists(chosen));
            // Expects no stored value at all, not just an unchanged one, so the key must be absent
            // from the settings when this row begins.
            QVERIFY(!stored.isValid());
        }
    }

    void saveAsCommand_data() {
        QTest::addColumn<bool>("writable");
        QTest::newRow("written") << true;
        QTest::newRow("unwritable") << false;
    }
    void saveAsCommand() {
        QFETCH_GLOBAL(bool, shaders);
        QFETCH(bool, writable);
        Window* loaded = _shared.get(shaders);
        QVERIFY(loaded);
        Window& w = *loaded;
        const QString directory = writable ? w.dir.path() : unwritableDirectory(w.dir);
        QString chosen, caption, extension;
        QStringList filters;
        ErrorDialogSpy errors;
        onDialog<SaveFileDialog>([&](SaveFileDialog* dialog) {
            caption = dialog->windowTitle();
            filters = dialog->nameFilters();
            extension = dialog->extension();
            chooseFile(dialog, QDir(directory).filePath(w.fresh(QStringLiteral("saved.cbf"))));
            chosen = dialog->selectedFiles().value(0);
            static_cast<QDialog*>(dialog)->accept();
        });
        w.window->openSaveAsDialog();

        QCOMPARE(caption, QStringLiteral("Save As"));
        QCOMPARE(filters, (QStringList{QStringLiteral("cbf ( *.cbf)"), QStringLiteral("tif ( *.tif)"),
                                       QStringLiteral("h5 ( *.h5)")}));
        // The proposed extension agrees with the first of the name filters.
        QCOMPARE(extension, QStringLiteral("cbf"));
        const QVariant stored = QSettings().value(QStringLiteral("SaveAsDirectory"));
        if (writable) {
            QCOMPARE(errors.messages, QStringList());
            QVERIFY(QFileInfo::exists(chosen));
            // Only the directory is remembered, without the file name.
            QCOMPARE(stored.toString(), QFileInfo(chosen).absolutePath());
            // What was saved opens again as the same image.
            QVERIFY(w.waitForImage([&] { w.window->loadFile(chosen); }));
            QCOMPARE(w.service->imageSize(), QSize(64, 48));
        } else {
            QCOMPARE(errors.messages.size(), 1);
            QVERIFY(!stored.isValid());
        }
    }
};

int main(int argc, char** argv) {
    // Declared first and so destroyed last: the settings directory outlives the application and
    // the test object.
    QTemporaryDir config;
    // Set before the application and any QSettings exist. Settings then go to the temporary
    // directory, and the user's own are neither read nor changed.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    // A QSettings without arguments, as the tests use it, finds its file by these two names.
    QCoreApplication::setOrganizationName(QStringLiteral("HALVREN"));
    QCoreApplication::setApplicationName(QStringLiteral("OSTREL"));
    TestSubWindowFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_gl_subwin_files.moc"
