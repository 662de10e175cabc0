#pragma once
// Writes the frames of a series, as the series monitor announces them, into
// one local HDF5 file (LZ4-compressed chunks, one image each), counts them,
// reports lost frames and closes the file when the series is complete.

#include <memory>

#include <QObject>
#include <QString>

#include "metatypes/MetaTypes.h"

class QThread;

namespace halvren::imglib {
class YHdf5Writer;
}

namespace ostrel {

class BrenkMonitorWorker;

class BrenkFileWriterWorker : public QObject {
    Q_OBJECT
public:
    BrenkFileWriterWorker();
    // Closes an open file.
    ~BrenkFileWriterWorker() override;
    BrenkFileWriterWorker(const BrenkFileWriterWorker&) = delete;
    BrenkFileWriterWorker& operator=(const BrenkFileWriterWorker&) = delete;

public slots:
    // Prepares for a series of nImages frames written to fileName; closes a
    // file still open and resets the counters.
    void start(QString fileName, int nImages);
    // Frame 0 of the series: creates the file (truncating) with the series'
    // metadata. A file is created once per start(): a second call while
    // that file exists reports an error and leaves it as it is.
    void initSeries(halvren::imglib::YImage::OptionalData metadata, int seriesId);
    // Counts the frame ("Lost %1 frames" on a gap), appends it to the open
    // file ("Cannot add image before new file has been started" without
    // one) and closes the file after the expected number of frames.
    void add(halvren::imglib::YImage::ImageData image, int seriesId, int frameId);
    // The monitor loop ended: emits seriesFinished() and closes an open file.
    void finish();

signals:
    void error(QString message);
    void seriesFinished();

private:
    void _close();

    std::unique_ptr<halvren::imglib::YHdf5Writer> _writer;
    QString _fileName;
    int _nImages = 0;
    int _received = 0;
    int _firstFrameId = 0;
    bool _fileCreated = false;
};

// Ends the threads of a series monitor and of the file writer it feeds (each
// worker deleted at its thread's end): the monitor's loop is aborted and its
// thread ended first, then the writer's thread, after every call already
// queued to the writer (the frames the monitor handed over, its finish), so
// that the file holds every frame received and is closed when the writer
// goes. Returns when both threads have ended.
void endSeriesThreads(BrenkMonitorWorker* monitor, QThread* monitorThread, BrenkFileWriterWorker* writer,
                      QThread* writerThread);

}  // namespace ostrel
