#include "loader/ImageLoader.h"

#include <exception>
#include <iostream>
#include <utility>

#include <QMutexLocker>

#include "loader/ImageLoaderThread.h"
#include "metatypes/MetaTypes.h"

namespace ostrel {

namespace {
// Shortest time between two re-reads of the series, in milliseconds.
constexpr int UPDATE_INTERVAL = 100;
}  // namespace

ImageLoader::ImageLoader(QObject* parent)
    : QObject(parent), _series(static_cast<unsigned>(STACK_CAPACITY)), _timer(this) {
    registerMetaTypes();
    _threadPool.setMaxThreadCount(1);
    _time.start();
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &ImageLoader::update);
}

ImageLoader::~ImageLoader() {
    _abort = true;
    _threadPool.waitForDone();
}

void ImageLoader::open(Task task, Data data, bool signalLoadError) {
    if (_abort) return;
    _threadPool.start(new ImageLoaderThread(this, task, std::move(data), signalLoadError, _abort), 0);
}

void ImageLoader::results(std::list<Data>& list) {
    QMutexLocker lock(&_mutex);
    list.splice(list.end(), _results);
}

void ImageLoader::update() {
    if (_time.elapsed() >= UPDATE_INTERVAL) {
        _time.restart();
        QMutexLocker lock(&_mutex);
        try {
            _series.update();
        } catch (const std::exception& e) {
            // A slot must not throw: the series keeps what it had.
            std::cerr << "WARNING: Cannot re-read the image series: " << e.what() << std::endl;
            return;
        }
        emit imageContainerChangedSignal();
    } else if (!_timer.isActive()) {
        _timer.setSingleShot(true);
        _timer.start(UPDATE_INTERVAL);
    }
}

void ImageLoader::emptyTaskQueue() {
    _abort = true;
    _threadPool.waitForDone();
    _abort = false;
}

int ImageLoader::firstIndex() const {
    QMutexLocker lock(&_mutex);
    return _series.empty() ? -1 : _series.first();
}

int ImageLoader::lastIndex() const {
    QMutexLocker lock(&_mutex);
    return _series.empty() ? -1 : _series.last();
}

}  // namespace ostrel
