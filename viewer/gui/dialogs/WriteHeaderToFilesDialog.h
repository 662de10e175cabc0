#pragma once
// The progress window of the job that writes edited header values into every
// CBF file of the current image's series. It owns the job: closing the window
// (Abort, its close control, Escape) stops the job before its next file, and
// the window's destruction waits for the file being written. At the end it
// reads "Finished writing image headers", or lists the files that could not
// be rewritten, each with its reason.

#include <QDialog>

#include <memory>

#include <yimage/YBasicImageOptionalData.h>

class QCloseEvent;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class OstrelService;
class WriteHeaderToFilesThread;

class WriteHeaderToFilesDialog : public QDialog {
    Q_OBJECT

public:
    // The job of the service's current image with the edited header data;
    // the service's exception for a path without a usable extension passes
    // before any window or thread exists.
    WriteHeaderToFilesDialog(OstrelService* service, const halvren::imglib::YImageOptionalData& data);
    // Takes the job, set up and not started.
    explicit WriteHeaderToFilesDialog(WriteHeaderToFilesThread* job);
    // Stops the job before its next file and waits for it.
    ~WriteHeaderToFilesDialog() override;

    // Starts the job's thread with the priority of the calling thread.
    void startWriteThread();

public slots:
    // Escape and the other ways a dialog ends come here: the job stops too.
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void _progressSlot(int finished, int tot);
    void _finishedSlot();
    void _abortWriteThread();

private:
    std::unique_ptr<WriteHeaderToFilesThread> _thread;
    QPushButton* _closeButton;
    QPushButton* _abortButton;
    QLabel* _titleLabel;
    QVBoxLayout* _layout;
    QLabel* _progressLabel;
    QProgressBar* _progressBar;
    QListWidget* _failedList;
};

}  // namespace ostrel
