#include "detector/BrenkFileWriterWorker.h"

#include <exception>
#include <iostream>

#include <QThread>

#include <halvren/YCompression.h>
#include <yimage/YHdf5Writer.h>

#include "detector/BrenkMonitorWorker.h"

namespace ostrel {

namespace {

QString failureText(const std::exception& e) { return QString::fromLocal8Bit(e.what()); }

}  // namespace

BrenkFileWriterWorker::BrenkFileWriterWorker() : QObject(nullptr) { registerMetaTypes(); }

BrenkFileWriterWorker::~BrenkFileWriterWorker() {
    if (!_writer) return;
    try {
        _writer->close();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
    _writer.reset();
}

void BrenkFileWriterWorker::_close() {
    if (!_writer) return;
    try {
        _writer->close();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        emit error(failureText(e));
    }
    _writer.reset();
}

void BrenkFileWriterWorker::start(QString fileName, int nImages) {
    _fileName = fileName;
    _received = 0;
    _firstFrameId = 0;
    _nImages = nImages;
    _fileCreated = false;
    _close();
}

void BrenkFileWriterWorker::initSeries(halvren::imglib::YImage::OptionalData metadata, int seriesId) {
    (void)seriesId;
    // One file per start: frames already written are never truncated away.
    if (_fileCreated) {
        emit error(QStringLiteral("Series file %1 was already started").arg(_fileName));
        return;
    }
    _close();
    if (_fileName.isEmpty()) {
        emit error(QStringLiteral("Cannot start a series file without a file name"));
        return;
    }
    _fileCreated = true;
    try {
        _writer = std::make_unique<halvren::imglib::YHdf5Writer>(
            _fileName.toLocal8Bit().toStdString(), 0, metadata.neXus(), halvren::image::YCompression::LZ4);
    } catch (const std::exception& e) {
        _writer.reset();
        std::cerr << e.what() << std::endl;
        emit error(failureText(e));
    }
}

void BrenkFileWriterWorker::add(halvren::imglib::YImage::ImageData image, int seriesId, int frameId) {
    (void)seriesId;
    if (_received == 0) {
        _firstFrameId = frameId;
        _received = 1;
    } else {
        const long long expected = static_cast<long long>(_firstFrameId) + _received;
        if (frameId != expected) emit error(QStringLiteral("Lost %1 frames").arg(frameId - expected));
        _received = static_cast<int>(static_cast<long long>(frameId) - _firstFrameId + 1);
    }

    if (_writer) {
        try {
            // Compressed here into the file's chunk form, which the writer
            // stores as it is: far cheaper than HDF5's filter pipeline for
            // frames of many megabytes. The frame itself stays as it was.
            halvren::imglib::YImage::ImageData chunk(image);
            chunk.setFilter(halvren::image::YCompression::LZ4);
            _writer->write(chunk);
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
            emit error(failureText(e));
        }
    } else {
        emit error(QStringLiteral("Cannot add image before new file has been started"));
    }

    // Complete: the file is closed before the signal, so whoever hears it
    // finds the file whole. A frame number past the end also completes an
    // open file.
    const bool complete = _nImages > 0 && (_received == _nImages || (_received > _nImages && _writer));
    if (complete) {
        _close();
        emit seriesFinished();
    }
}

void BrenkFileWriterWorker::finish() {
    _close();
    emit seriesFinished();
}

void endSeriesThreads(BrenkMonitorWorker* monitor, QThread* monitorThread, BrenkFileWriterWorker* writer,
                      QThread* writerThread) {
    monitor->abort();
    monitorThread->quit();
    monitorThread->wait();
    // Nothing is handed to the writer any more. A quit() now would end its
    // event loop before the calls still queued: the frames among them would
    // never reach the file. The quit is queued behind them instead.
    QMetaObject::invokeMethod(
        writer, [writerThread] { writerThread->quit(); }, Qt::QueuedConnection);
    writerThread->wait();
}

}  // namespace ostrel
