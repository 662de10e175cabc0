#include "loader/ImageLoaderThread.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <exception>
#include <iostream>
#include <new>
#include <utility>

#include <halvren/YDataTypes.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>
#include <yimage/YPixelMask.h>

#include "reader/ReaderProcess.h"
#include "roi/RoiComputer.h"
#include "statistics/ImageStatistics.h"
#include "statistics/Thumbnail.h"

namespace ostrel {

using halvren::imglib::ownPixelMask;

namespace {

void printTime(const char* stage, const QElapsedTimer& timer) {
    std::cout << stage << timer.elapsed() << std::endl;
}

const char* const SUBTOTAL = "               SUBTOTAL TIME LOADING: ";

}  // namespace

ImageLoaderThread::ImageLoaderThread(ImageLoader* loader, ImageLoader::Task task, ImageLoader::Data data,
                                     bool signalLoadError, std::atomic<bool>& abort,
                                     std::shared_ptr<ReadAhead> readAhead)
    : _loader(loader),
      _task(task),
      _data(std::move(data)),
      _signalLoadError(signalLoadError),
      _abort(abort),
      _readAhead(std::move(readAhead)) {}

ImageLoaderThread::~ImageLoaderThread() = default;

void ImageLoaderThread::run() {
    if (_abort) return;

    QString error;
    bool failed = false;
    try {
        QElapsedTimer step;
        step.start();
        QElapsedTimer total;
        total.start();
        try {
            _load(step, total);
        } catch (const ReadCancelled&) {
            return;  // the loader stops: nobody waits for this load
        } catch (const std::bad_alloc&) {
            failed = true;
            error = QStringLiteral("Not enough memory to load the image");
        } catch (const std::exception& e) {
            failed = true;
            error = QString::fromLatin1(e.what());
        } catch (...) {
            failed = true;
            error = QStringLiteral("Unknown failure while loading the image");
        }
    } catch (...) {
        // Even the failure text could not be built.
        failed = true;
    }
    // Nothing may leave a pool thread's task.
    if (failed && _signalLoadError) {
        try {
            emit _loader->loadError(error.isEmpty() ? QStringLiteral("Cannot load the image") : error);
        } catch (...) {
            std::cerr << "WARNING: A load error could not be reported" << std::endl;
        }
    }
}

void ImageLoaderThread::_load(QElapsedTimer& step, const QElapsedTimer& total) {
    _takeImage(step);
    if (_shown) _compute(step, total);
}

// The series part of the task, with the series to itself: the image opened,
// read or taken, its index and path.
void ImageLoaderThread::_takeImage(QElapsedTimer& step) {
    ImageLoader::Data& d = _data;
    LoaderSeries& series = _loader->_series;
    PreloaderClient& client = _loader->_preloaderClient;
    QMutexLocker lock(&_loader->_mutex);
    // Whatever the task changed of the series, also when it fails.
    struct NoteIndices {
        ImageLoader* loader;
        ~NoteIndices() { loader->_noteIndices(); }
    } note{_loader};

    switch (_task) {
        case ImageLoader::OPEN_PATH: {
            step.restart();
            // The series read at the program's start is the one this task
            // would have opened and read: taken over as it is.
            ReadAhead::Result* early = _readAhead ? &_readAhead->result() : nullptr;
            if (early && !early->read) early = nullptr;
            if (early) {
                series.swap(early->series);
                d.index = early->index;
            } else {
                // An HDF5 file is read in a reader process (stopped when the
                // loader is).
                d.index = series.open(d.path, &_abort);
            }
            client.put(static_cast<std::uint32_t>(d.index), d.path);
            printTime("\nTIME OPENING SERIES: ", step);
            if (!_shown) break;
            step.restart();
            d.image = early ? std::move(early->image) : series.at(static_cast<unsigned>(d.index), &_abort);
            _readAhead.reset();  // the old series, if one was open, goes with it
            client.setDefaultOptData(d.image.optionalData());
            printTime("TIME LOADING IMAGE: ", step);
            break;
        }
        case ImageLoader::OPEN_INDEX: {
            step.restart();
            const bool cached = client.get(d.image, static_cast<std::uint32_t>(d.index), std::string());
            printTime("\nTIME LOADING IMAGE FROM CACHE: ", step);
            step.restart();
            if (!cached) {
                d.image = series.at(static_cast<unsigned>(d.index), &_abort);
                printTime("TIME LOADING IMAGE FROM SOURCE: ", step);
            }
            break;
        }
        case ImageLoader::TAKE_IMAGE:
            client.setEnabled(false);
            _givenWithoutMask = ownPixelMask(d.image).empty();
            try {
                series.pushBack(d.image);
            } catch (const halvren::YRuntimeException&) {
                // A file or HDF5 series takes no images: a new stack does.
                series.open(ImageLoader::STACK_CAPACITY);
                series.pushBack(d.image);
            }
            d.index = series.last();
            // The stack's copy, with the pixel mask the stack gave it.
            d.image = series.at(static_cast<unsigned>(d.index));
            break;
        default:
            break;
    }

    d.run = series.run();
    d.last = series.empty() ? -1 : series.last();
    try {
        d.path = series.pathToImage(static_cast<unsigned>(d.index));
    } catch (const halvren::YRuntimeException&) {
        d.path.clear();  // an in-memory stack has no paths
    }
}

// What the view shows beside the image, computed without the series' lock:
// the mask, thumbnails, statistics and the region result.
void ImageLoaderThread::_compute(QElapsedTimer& step, const QElapsedTimer& total) {
    ImageLoader::Data& d = _data;
    if (d.image.width() == 0 || d.image.height() == 0)
        throw halvren::YRuntimeException("Try to load empty image");

    // The mask the image's reader, series or stack gave it (the one rule of
    // <yimage/YPixelMask.h>), read, never made here.
    if (_givenWithoutMask)
        std::cerr << "WARNING: Size of pixel mask does not match size of image" << std::endl;
    d.mask = ownPixelMask(d.image);
    if (d.mask.empty()) throw halvren::YRuntimeException("The image carries no pixel mask of its size");

    step.restart();
    createThumbnailMask(d.mask, d.thumbnailMask);
    printTime("TIME COMPUTING MASK: ", step);
    printTime(SUBTOTAL, total);

    d.statistics = QSharedPointer<ImageStatistics>::create();
    computeImageStatistics(*d.statistics, d.image, d.mask);
    printTime(SUBTOTAL, total);

    step.restart();
    createThumbnail(d.image, d.thumbnail, d.statistics->hasNegativeValues);
    Q_ASSERT(d.thumbnail.width() == d.thumbnailMask.width() &&
             d.thumbnail.height() == d.thumbnailMask.height());
    d.thumbnail.optionalData().set_pixel_mask(d.thumbnailMask);

    RoiComputer roi;
    roi.setImage(d.image);
    roi.setMask(d.mask);
    roi.setStatisticsData(d.statisticsData);
    d.roiStatistics = roi.compute();
    printTime("TIME FOR ADDITIONAL COMPUTATION: ", step);

    {
        QMutexLocker lock(&_loader->_resultsMutex);
        _loader->_results.push_back(d);
    }
    emit _loader->newImage();
    printTime(SUBTOTAL, total);
}

}  // namespace ostrel
