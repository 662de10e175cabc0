/*
 * Shows the progress of a write job that runs in its own thread and ties the job's life to the
 * window's. The caller makes the dialog, then calls startWriteThread; progress reports update
 * label and bar, and the finished signal brings the result and enables Close in place of Abort.
 * Leaving early only asks the job to abort, and the destructor alone waits for it. One way out may
 * ask several times, so abort() has to bear repeated calls.
 */
#include "dialogs/WriteHeaderToFilesDialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "header/WriteHeaderToFilesThread.h"
#include "model/PathText.h"

namespace ostrel {

WriteHeaderToFilesDialog::WriteHeaderToFilesDialog(WriteHeaderToFilesThread* job)
    : QDialog(nullptr, Qt::WindowFlags()), _thread(job) {
    Q_ASSERT_X(job, "WriteHeaderToFilesDialog.cpp", "the dialog needs a job");
    // Closing deletes the dialog, so it must be made with new and its pointer not used after
    // close.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    _titleLabel = new QLabel(tr("Writing header info to present image series"), this);
    _titleLabel->setObjectName("title");
    _progressLabel = new QLabel(this);
    _progressLabel->setObjectName("progressLabel");
    _progressLabel->hide();
    _progressBar = new QProgressBar(this);
    _progressBar->setObjectName("progressBar");
    _failedList = new QListWidget(this);
    _failedList->setObjectName("failedList");
    _failedList->hide();
    _closeButton = new QPushButton(tr("Close"), this);
    _closeButton->setObjectName("closeButton");
    _closeButton->setEnabled(false);
    _closeButton->hide();
    _abortButton = new QPushButton(tr("Abort"), this);
    _abortButton->setObjectName("abortButton");
    connect(_abortButton, &QPushButton::clicked, this, &WriteHeaderToFilesDialog::_abortWriteThread);
    connect(_closeButton, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(_abortButton);
    buttons->addWidget(_closeButton);
    _layout = new QVBoxLayout(this);
    _layout->addWidget(_titleLabel);
    _layout->addWidget(_progressLabel);
    _layout->addWidget(_progressBar);
    _layout->addWidget(_failedList);
    _layout->addLayout(buttons);

    connect(_thread.get(), &WriteHeaderToFilesThread::progress, this,
            &WriteHeaderToFilesDialog::_progressSlot);
    // The signal comes from the job's thread and is queued to this one, so the slot reads the
    // failures after run() has returned.
    connect(_thread.get(), &QThread::finished, this, &WriteHeaderToFilesDialog::_finishedSlot);
}

WriteHeaderToFilesDialog::~WriteHeaderToFilesDialog() {
    // Nobody sees the job's reports any more: it stops before its next file.
    _thread->abort();
    // A QThread must not be destroyed while running, and the unique_ptr destroys it after this
    // body. For a job never started wait() returns at once.
    _thread->wait();
}

void WriteHeaderToFilesDialog::startWriteThread() { _thread->start(QThread::InheritPriority); }

void WriteHeaderToFilesDialog::closeEvent(QCloseEvent* event) {
    if (_thread->isRunning()) _thread->abort();
    QDialog::closeEvent(event);
}

void WriteHeaderToFilesDialog::done(int result) {
    if (_thread->isRunning()) _thread->abort();
    QDialog::done(result);
}

void WriteHeaderToFilesDialog::_progressSlot(int finished, int tot) {
    _progressLabel->setText(tr("Written image %1 of %2").arg(finished).arg(tot));
    _progressLabel->show();
    // The maximum goes first because QProgressBar ignores a value outside its range: from the
    // initial 0 to 100, a first report of 120 of 250 would be lost.
    _progressBar->setMaximum(tot);
    _progressBar->setValue(finished);
}

void WriteHeaderToFilesDialog::_finishedSlot() {
    const QList<WriteHeaderToFilesThread::Failure> failed = _thread->failures();
    if (failed.isEmpty()) {
        _titleLabel->setText(tr("Finished writing image headers"));
    } else {
        _titleLabel->setText(
            tr("Could not write the image header of %n file(s):", nullptr, int(failed.size())));
        // One line per file: why it failed, which names the file; the names
        // as a person reads them.
        for (const WriteHeaderToFilesThread::Failure& failure : failed) {
            auto* item = new QListWidgetItem(shownText(pathBytes(failure.reason).toStdString()), _failedList);
            item->setToolTip(shownText(pathBytes(failure.path).toStdString()));
        }
        // Wide enough for the paths, up to a limit; room for the list.
        _failedList->setMinimumWidth(
            std::min(800, _failedList->sizeHintForColumn(0) + 2 * _failedList->frameWidth() + 24));
        // Shown before adjustSize, since a layout gives hidden widgets no room. For the width
        // above, a column of 500 with a frame of 1 asks for 500 + 2 + 24 = 526; one of 900 stops
        // at 800.
        _failedList->show();
        adjustSize();
    }
    _abortButton->setEnabled(false);
    _closeButton->setEnabled(true);
    _closeButton->show();
}

void WriteHeaderToFilesDialog::_abortWriteThread() {
    _thread->abort();
    close();
}

}  // namespace ostrel
