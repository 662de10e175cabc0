#include "loader/ImageLoader.h"

#include <exception>
#include <iostream>
#include <mutex>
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
    // A path read ahead at the program's start goes with its task.
    std::shared_ptr<ReadAhead> early = task == OPEN_PATH ? ReadAhead::claim(data.path) : nullptr;
    _threadPool.start(
        new ImageLoaderThread(this, task, std::move(data), signalLoadError, _abort, std::move(early)), 0);
}

void ImageLoader::results(std::list<Data>& list) {
    QMutexLocker lock(&_resultsMutex);
    list.splice(list.end(), _results);
}

void ImageLoader::_noteIndices() noexcept {
    try {
        _first = _series.empty() ? -1 : _series.first();
        _last = _series.empty() ? -1 : _series.last();
    } catch (const std::exception& e) {
        std::cerr << "WARNING: Cannot read the series' indices: " << e.what() << std::endl;
    }
}

void ImageLoader::update() {
    // The caller's thread (the GUI's) does not wait while a task reads the
    // series: the re-read comes later.
    if (_time.elapsed() >= UPDATE_INTERVAL && _mutex.tryLock()) {
        _time.restart();
        std::unique_lock<QRecursiveMutex> lock(_mutex, std::adopt_lock);
        try {
            _series.update();
            _noteIndices();
        } catch (const std::exception& e) {
            // A slot must not throw: the series keeps what it had.
            std::cerr << "WARNING: Cannot re-read the image series: " << e.what() << std::endl;
            return;
        }
        lock.unlock();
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

}  // namespace ostrel
