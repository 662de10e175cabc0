// The progress window of the header series job: its texts, progress bar and
// buttons at each report and at the end, the list of files that could not be
// rewritten with their reasons, and that closing it in any way stops the
// job.
#include <stdlib.h>
#include <unistd.h>

#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>
#include <yimage/YReadImage.h>

#include "dialogs/WriteHeaderToFilesDialog.h"
#include "header/WriteHeaderToFilesThread.h"

namespace fs = std::filesystem;
using halvren::imglib::YImage;
using halvren::imglib::YImageOptionalData;
using ostrel::WriteHeaderToFilesDialog;
using ostrel::WriteHeaderToFilesThread;

namespace {

// Returns the whole file as bytes, line ends and zero bytes included. A file that can't be opened
// reads as an empty string, so a file that has vanished differs from its earlier content.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A series run_<5 digits>.cbf in a private directory, or in a folder inside
// it whose name is the bytes of folder.
class Series {
public:
    explicit Series(const std::string& folder = {}) {
        // mkdtemp replaces the XXXXXX in place, so the pattern is a writable std::string and holds
        // the real directory name after the call.
        std::string pattern =
            (fs::temp_directory_path() / ("ostrel_header_dialog_" + std::to_string(::getpid()) + "_XXXXXX"))
                .string();
        if (::mkdtemp(pattern.data())) _top = _dir = pattern;
        if (!folder.empty()) {
            // A path keeps the bytes of folder as they are, with no text decoding, so a name that
            // is not valid UTF-8 reaches the file system unchanged.
            _dir = _top / folder;
            fs::create_directory(_dir);
        }
    }
    ~Series() {
        // With an error code remove_all reports a failed removal instead of throwing, which must
        // not happen in a destructor.
        std::error_code ignored;
        fs::remove_all(_top, ignored);
    }
    const fs::path& top() const { return _top; }
    std::string file(int k) const {
        char name[32];
        // Five digits with leading zeros: file(7) ends in run_00007.cbf and file(5000) in
        // run_05000.cbf.
        std::snprintf(name, sizeof name, "run_%05d.cbf", k);
        return (_dir / name).string();
    }
    void write(int first, int last) const {
        for (int k = first; k <= last; ++k) {
            YImage image(8, 6, k);
            YImageOptionalData md;
            // Each file starts with its own number as the angle. The jobs here give image k an
            // angle other than k, so a rewritten file can be told from an untouched one.
            md.set_rotation_angle(float(k));
            image.setOptionalData(md);
            halvren::imglib::YImageWriter::write(image, file(k), halvren::imglib::YImageWriter::CBF);
        }
    }
    float angleOf(int k) const {
        YImage image;
        halvren::imglib::readImage(image, file(k).c_str());
        // A file without an angle gives -1000, which is far from the 51 to 150 the tests expect
        // and so fails the comparison.
        return image.optionalData().rotation_angle().value_or(-1000.f);
    }

private:
    fs::path _top, _dir;
};

// The job for image current of the series: start angle 100, step 1.
WriteHeaderToFilesThread* jobFor(const std::string& path) {
    // The angle belongs to the image at path; the others are counted from it. With image 50 as the
    // current one, image k gets 100 + (k - 50), so image 1 gets 51.
    YImageOptionalData md;
    md.set_rotation_angle(100.f);
    md.set_rotation_angle_step(1.f);
    return WriteHeaderToFilesThread::create(path, md);
}

// More than one colour in the part of the shot that rect covers: something
// is drawn there.
bool drawnIn(const QImage& shot, const QRect& rect) {
    std::set<QRgb> colours;
    // QRect's bottom() and right() are the last row and column inside it, hence <=. An empty rect
    // runs no loop and counts as not drawn.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) colours.insert(shot.pixel(x, y));
    return colours.size() > 1;
}

// The job's end, seen in the main thread (its finished() comes from the
// worker thread; the spy watches this object instead).
class JobEnd : public QObject {
    Q_OBJECT

public:
    explicit JobEnd(WriteHeaderToFilesThread* job) {
        // Qt queues the call because this object lives in another thread than the one that emits
        // finished(). ended() is therefore emitted in the main thread, and only while that thread
        // processes its events.
        connect(job, &QThread::finished, this, [this] { emit ended(); });
    }

signals:
    void ended();
};

}  // namespace

// Qt Test runs each private slot as a test. They share one pattern: write a series, make a job,
// attach a JobEnd and its spy, then call start(), so that an early end can't be missed. The window
// is closed last, and the test waits until it is deleted.
class TestWriteHeaderDialog : public QObject {
    Q_OBJECT

private:
    // The dialog's child widgets, found by object name. They are deleted with the dialog, so none
    // may be used once its QPointer is null.
    struct Widgets {
        QLabel* title;
        QLabel* progressLabel;
        QProgressBar* bar;
        QPushButton* abort;
        QPushButton* close;
        QListWidget* failed;
    };
    static Widgets widgets(WriteHeaderToFilesDialog* d) {
        // findChild gives null when no child has both the name and the type, so these names must
        // match the object names the dialog sets.
        return {d->findChild<QLabel*>("title"),
                d->findChild<QLabel*>("progressLabel"),
                d->findChild<QProgressBar*>("progressBar"),
                d->findChild<QPushButton*>("abortButton"),
                d->findChild<QPushButton*>("closeButton"),
                d->findChild<QListWidget*>("failedList")};
    }
    // Shows the dialog of job and starts it; every report is checked against
    // what the window shows once the dialog has taken it.
    QPointer<WriteHeaderToFilesDialog> start(WriteHeaderToFilesThread* job) {
        // The dialog has no parent and deletes itself on closing. Callers hold a QPointer, which
        // turns null at that moment, and wait for that.
        auto* dialog = new WriteHeaderToFilesDialog(job);
        const Widgets w = widgets(dialog);
        // Both members are shared by the tests, and one test calls start() twice, so each run
        // begins with an empty record.
        seen.clear();
        wrong = 0;
        // Qt calls slots in the order they were connected. This connection is made after the
        // dialog is built, so a connection made in the dialog's constructor has already updated
        // the window when the check runs.
        connect(job, &WriteHeaderToFilesThread::progress, dialog, [this, w](int finished, int total) {
            seen.append({finished, total});
            // isVisible() is true only when the window itself is shown too, so show() has to come
            // before the first report.
            if (w.progressLabel->text() != QString("Written image %1 of %2").arg(finished).arg(total) ||
                !w.progressLabel->isVisible() || w.bar->value() != finished || w.bar->maximum() != total)
                ++wrong;
        });
        dialog->show();
        // This wait processes events, so it comes before the job starts. A window that is not
        // exposed in time gives a warning, and the test goes on.
        if (!QTest::qWaitForWindowExposed(dialog)) qWarning("the dialog was not exposed");
        dialog->startWriteThread();
        return dialog;
    }

    // The (finished, total) pairs in the order they arrived.
    QList<QPair<int, int>> seen;
    // Reports that did not match the window. They are counted because a QCOMPARE inside the
    // handler would leave only the handler; the test body compares the count with 0.
    int wrong = 0;

private slots:
    void hundredFiles() {
        Series series;
        series.write(1, 100);
        WriteHeaderToFilesThread* job = jobFor(series.file(50));
        // Both must exist before start(): wait() further down returns true only for a signal that
        // arrives while it waits.
        JobEnd end_finished(job);
        QSignalSpy finished(&end_finished, &JobEnd::ended);
        QPointer<WriteHeaderToFilesDialog> dialog = start(job);
        const Widgets w = widgets(dialog);
        QCOMPARE(dialog->windowTitle(), QString());
        QVERIFY(!dialog->isModal());
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(w.title->text(), QString("Writing header info to present image series"));
        // The test has not processed events since the job was started, so the window is checked
        // here in its running state, however fast the worker is.
        QVERIFY(!w.close->isVisible());
        QVERIFY(w.abort->isEnabled());

        QVERIFY(finished.wait(20000));
        // Polled, because the dialog's own reaction to the end may be handled after ended().
        QTRY_COMPARE_WITH_TIMEOUT(w.title->text(), QString("Finished writing image headers"), 10000);
        // One report more than there are files: 0 of 100, then one for each file up to 100 of 100.
        QCOMPARE(seen.size(), 101);
        QCOMPARE(seen.front(), qMakePair(0, 100));
        QCOMPARE(seen.back(), qMakePair(100, 100));
        QCOMPARE(wrong, 0);
        QCOMPARE(w.progressLabel->text(), QString("Written image 100 of 100"));
        QCOMPARE(w.bar->maximum(), 100);
        QCOMPARE(w.bar->value(), 100);
        QVERIFY(w.close->isVisible());
        QVERIFY(w.close->isEnabled());
        QVERIFY(!w.abort->isEnabled());
        QVERIFY(!w.failed->isVisible());
        // Counted from image 50: 100 + (1 - 50) = 51 and 100 + (100 - 50) = 150, so files on both
        // sides of the current one are rewritten.
        QCOMPARE(series.angleOf(1), 51.f);
        QCOMPARE(series.angleOf(100), 150.f);

        // grab() renders the dialog with its children. The geometries used below are in the
        // parent's coordinates, which match the shot for direct children of the dialog.
        const QImage shot = dialog->grab().toImage();
        QVERIFY(drawnIn(shot, w.title->geometry()));
        QVERIFY(drawnIn(shot, w.close->geometry()));

        QTest::mouseClick(w.close, Qt::LeftButton);
        // WA_DeleteOnClose deletes the dialog through the event loop, not inside the click, so the
        // null pointer is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
    }

    void failedFilesListed() {
        Series series;
        // Two of the ten files are spoiled in different ways: file 4 is overwritten with plain
        // text, and file 7 becomes a directory of the same name.
        series.write(1, 10);
        { std::ofstream(series.file(4), std::ios::trunc) << "no header here\n"; }
        // The file has to go first, as a directory can't be created under a name that is in use.
        fs::remove(series.file(7));
        fs::create_directory(series.file(7));
        WriteHeaderToFilesThread* job = jobFor(series.file(5));
        JobEnd end_finished(job);
        QSignalSpy finished(&end_finished, &JobEnd::ended);
        QPointer<WriteHeaderToFilesDialog> dialog = start(job);
        const Widgets w = widgets(dialog);
        QVERIFY(finished.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(w.close->isVisible(), 10000);
        // Files that fail still count as finished, so the last report is 10 of 10 although two
        // were not written.
        QCOMPARE(seen.back(), qMakePair(10, 10));
        QCOMPARE(wrong, 0);
        QCOMPARE(w.title->text(), QString("Could not write the image header of 2 file(s):"));
        QVERIFY(w.failed->isVisible());
        // Each file with its reason, which names it.
        QCOMPARE(w.failed->count(), 2);
        // The list follows the order of the series: file 4 comes before file 7.
        QCOMPARE(w.failed->item(0)->text(),
                 QString::fromStdString("Can't rewrite " + series.file(4) +
                                        ": it has no header text field (no \"_array_data.header_contents\" "
                                        "before its binary section)"));
        QCOMPARE(w.failed->item(1)->text(),
                 QString::fromStdString("Can't open " + series.file(7) +
                                        " for reading: not a regular file (a directory)"));
        QCOMPARE(w.failed->item(0)->toolTip(), QString::fromStdString(series.file(4)));
        // 100 + (10 - 5) = 105: the job went on past both failures to the last file.
        QCOMPARE(series.angleOf(10), 105.f);

        // What a person sees: the title and the list with its two lines.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->rect().contains(w.failed->geometry()), 10000);
        const QImage shot = dialog->grab().toImage();
        QVERIFY(drawnIn(shot, w.title->geometry()));
        const QRect list = w.failed->geometry();
        const auto lineOf = [&](int row) {
            // The item's rect is in the viewport's coordinates. It is mapped to the dialog's, to
            // match the shot, and cut to the list's area, so a row scrolled out of view comes out
            // empty.
            const QRect r = w.failed->visualItemRect(w.failed->item(row));
            return QRect(w.failed->viewport()->mapTo(dialog.data(), r.topLeft()), r.size()).intersected(list);
        };
        const QRect first = lineOf(0), second = lineOf(1);
        QVERIFY(!first.isEmpty() && !second.isEmpty() && first.bottom() < second.top());
        // One pixel row is left out at the top and bottom, so the colours counted come from inside
        // the line and not from its edge.
        QVERIFY(drawnIn(shot, first.adjusted(0, 1, 0, -1)));
        QVERIFY(drawnIn(shot, second.adjusted(0, 1, 0, -1)));
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
    }

    // A name is bytes: the list shows a name that is not valid UTF-8 as a
    // person reads it, each other byte as \xNN.
    void failedFileNamedByItsBytes() {
        // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so both have to be escaped when
        // shown.
        Series series("bytes\xff\xfe");
        series.write(1, 3);
        { std::ofstream(series.file(2), std::ios::trunc) << "no header here\n"; }
        WriteHeaderToFilesThread* job = jobFor(series.file(1));
        JobEnd end(job);
        QSignalSpy finished(&end, &JobEnd::ended);
        QPointer<WriteHeaderToFilesDialog> dialog = start(job);
        const Widgets w = widgets(dialog);
        QVERIFY(finished.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(w.close->isVisible(), 10000);
        QCOMPARE(w.failed->count(), 1);
        // The expected text has a literal backslash, x and two digits for each of the two bytes;
        // the rest of the path is unchanged.
        const QString shown =
            QString::fromStdString(series.top().string()) + "/bytes\\xff\\xfe/run_00002.cbf";
        QCOMPARE(w.failed->item(0)->text(),
                 "Can't rewrite " + shown +
                     ": it has no header text field (no \"_array_data.header_contents\" before its binary "
                     "section)");
        QCOMPARE(w.failed->item(0)->toolTip(), shown);
        // 100 + (3 - 1) = 102: the escapes are for display, and the job still reaches the files
        // under the real bytes of the folder's name.
        QCOMPARE(series.angleOf(3), 102.f);
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
    }

    void noFileAndEmptyRange() {
        Series series;
        // No file of the series: no report, the end text at once.
        WriteHeaderToFilesThread* job = jobFor(series.file(3));
        JobEnd end_finished(job);
        QSignalSpy finished(&end_finished, &JobEnd::ended);
        QPointer<WriteHeaderToFilesDialog> dialog = start(job);
        Widgets w = widgets(dialog);
        QVERIFY(finished.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(w.title->text(), QString("Finished writing image headers"), 10000);
        QVERIFY(seen.isEmpty());
        // The label is still hidden, as no report came to fill it.
        QVERIFY(!w.progressLabel->isVisible());
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);

        // The current number far beyond the files: the report (0, 0).
        series.write(1, 3);
        job = jobFor(series.file(5000));
        JobEnd end_finishedToo(job);
        QSignalSpy finishedToo(&end_finishedToo, &JobEnd::ended);
        dialog = start(job);
        // The first dialog took its widgets with it, so they are looked up again in the new one.
        w = widgets(dialog);
        QVERIFY(finishedToo.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(w.title->text(), QString("Finished writing image headers"), 10000);
        QCOMPARE(seen, (QList<QPair<int, int>>{{0, 0}}));
        QCOMPARE(w.progressLabel->text(), QString("Written image 0 of 0"));
        QCOMPARE(w.bar->maximum(), 0);
        // The report (0, 0) passed the same check as the others: a visible label, and a bar with
        // value 0 and maximum 0.
        QCOMPARE(wrong, 0);
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
    }

    // The job is held at its report of file 5 while the window is closed:
    // the window goes at once, file 5 is complete, no later file is touched.
    void closingStopsTheJob_data() {
        // Qt Test runs closingStopsTheJob once for each row, and QFETCH there reads the column by
        // this name.
        QTest::addColumn<QString>("how");
        QTest::newRow("Abort") << "abort";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close control") << "close";
    }
    void closingStopsTheJob() {
        QFETCH(QString, how);
        Series series;
        series.write(1, 60);
        std::vector<std::string> before;
        // Index k - 1 holds the bytes of file k as they were before the job.
        for (int k = 1; k <= 60; ++k) before.push_back(readBytes(series.file(k)));
        WriteHeaderToFilesThread* job = jobFor(series.file(1));
        // Both start at 0: the worker releases reached when it gets to the report, then blocks on
        // resume. The handler holds them by reference, so they must outlive the job's last report.
        QSemaphore reached, resume;
        connect(
            job, &WriteHeaderToFilesThread::progress, job,
            [&](int finished, int) {
                // A direct connection runs this in the thread that emits the signal, so the
                // acquire below stops the job itself and not the window.
                if (finished != 5) return;
                reached.release();
                resume.acquire();
            },
            Qt::DirectConnection);
        QPointer<WriteHeaderToFilesDialog> dialog = start(job);
        const Widgets w = widgets(dialog);
        // This blocks the main thread without processing events, for at most 20 seconds, until the
        // worker is held at report 5.
        QVERIFY(reached.tryAcquire(1, 20000));
        if (how == "abort")
            QTest::mouseClick(w.abort, Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->close();
        // Checked while the job is still held: the window is hidden already, but the dialog object
        // has not been deleted yet.
        QVERIFY(!dialog.isNull() && !dialog->isVisible());
        // Without this the worker would stay blocked and the job could not end.
        resume.release();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
        // Image 1 is the current one, so image k gets 100 + (k - 1), which is 99 + k.
        for (int k = 1; k <= 5; ++k) QCOMPARE(series.angleOf(k), 99.f + float(k));
        for (int k = 6; k <= 60; ++k)
            QVERIFY2(readBytes(series.file(k)) == before[k - 1], qPrintable(QString::number(k)));
    }
};

// Supplies main() with the application object. The moc include after it is needed because classes
// with Q_OBJECT are defined in this source file.
QTEST_MAIN(TestWriteHeaderDialog)
#include "test_write_header_dialog.moc"
