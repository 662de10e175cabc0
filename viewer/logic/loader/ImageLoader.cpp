#include "loader/ImageLoader.h"

#include <exception>
#include <iostream>
#include <mutex>
#include <utility>

#include <QMutexLocker>

#include "loader/ImageLoaderThread.h"
#include "metatypes/MetaTypes.h"
#include "reader/ReaderProcess.h"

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
    auto next = std::make_unique<ImageLoaderThread>(this, task, std::move(data), signalLoadError, _abort,
                                                    std::move(early));
    // Replaced tasks end here, after the lock (their frames go with them).
    std::deque<std::unique_ptr<ImageLoaderThread>> replaced;
    const auto drop = [&](auto it) {
        replaced.push_back(std::move(*it));
        return _queue.erase(it);
    };
    QMutexLocker lock(&_queueMutex);
    // The task waiting to be shown is shown no more: a given image still goes
    // onto the stack and a path's series is still opened; an index is
    // dropped.
    if (!_queue.empty() && _queue.back()->shown()) {
        if (_queue.back()->task() == OPEN_INDEX)
            drop(_queue.end() - 1);
        else
            _queue.back()->seriesOnly();
    }
    // An open of a path replaces the series that the opens waiting before it
    // would open. A given image waiting before as many given after it as the
    // stack holds would be pushed out of the stack again.
    std::size_t given = task == TAKE_IMAGE ? 1 : 0;
    for (auto it = _queue.end(); it != _queue.begin();) {
        --it;
        const Task waiting = (*it)->task();
        if ((waiting == OPEN_PATH && task == OPEN_PATH) ||
            (waiting == TAKE_IMAGE && given++ >= static_cast<std::size_t>(STACK_CAPACITY)))
            it = drop(it);
    }
    _queue.push_back(std::move(next));
    _startQueue();
}

void ImageLoader::_startQueue() {
    if (_queueRunning) return;
    _queueRunning = true;
    _threadPool.start([this] { _runQueue(); });
}

void ImageLoader::_runQueue() {
    for (;;) {
        std::unique_ptr<ImageLoaderThread> task;
        std::deque<std::unique_ptr<ImageLoaderThread>> dropped;
        bool reread = false;
        {
            QMutexLocker lock(&_queueMutex);
            if (_abort) {
                dropped.swap(_queue);
                _rereadWanted = false;
            }
            reread = std::exchange(_rereadWanted, false);
            if (!reread && _queue.empty()) {
                _queueRunning = false;
                lock.unlock();
                emit queueDrained();
                return;
            }
            if (!reread) {
                task = std::move(_queue.front());
                _queue.pop_front();
            }
        }
        if (reread) {
            _reread();
            continue;
        }
        emit taskStarted();
        task->run();
    }
}

bool ImageLoader::busy() const {
    {
        // No task runs once this says so: the results of the finished ones
        // are in the list by then.
        QMutexLocker lock(&_queueMutex);
        if (_queueRunning || !_queue.empty()) return true;
    }
    QMutexLocker lock(&_resultsMutex);
    return !_results.empty();
}

void ImageLoader::results(std::list<Data>& list) {
    QMutexLocker lock(&_resultsMutex);
    list.splice(list.end(), _results);
}

void ImageLoader::_noteIndices() noexcept {
    try {
        _run = _series.run();
        _first = _series.empty() ? -1 : _series.first();
        _last = _series.empty() ? -1 : _series.last();
    } catch (const std::exception& e) {
        std::cerr << "WARNING: Cannot read the series' indices: " << e.what() << std::endl;
    }
}

void ImageLoader::update() {
    if (_abort) return;
    if (_time.elapsed() >= UPDATE_INTERVAL) {
        updateBeforeNext();
    } else if (!_timer.isActive()) {
        _timer.setSingleShot(true);
        _timer.start(UPDATE_INTERVAL);
    }
}

void ImageLoader::updateBeforeNext() {
    if (_abort) return;
    _time.restart();
    QMutexLocker lock(&_queueMutex);
    _rereadWanted = true;
    _startQueue();
}

void ImageLoader::_reread() {
    {
        QMutexLocker lock(&_mutex);
        const int first = _first, last = _last;
        const std::uint64_t run = _run;
        try {
            _series.update(&_abort);
            _noteIndices();
            _rereadFailure.clear();
            if (_first == first && _last == last && _run == run) return;
        } catch (const ReadCancelled&) {
            return;  // the loader stops
        } catch (const std::exception& e) {
            // The series keeps what it had. A watched series is re-read
            // again and again: a failure is told once, until it changes.
            if (_rereadFailure != e.what()) {
                _rereadFailure = e.what();
                std::cerr << "WARNING: Cannot re-read the image series: " << e.what() << std::endl;
            }
            return;
        }
    }
    // Dropped with the loader when it goes first.
    QMetaObject::invokeMethod(
        this, [this] { emit imageContainerChangedSignal(); }, Qt::QueuedConnection);
}

void ImageLoader::emptyTaskQueue() {
    _abort = true;
    _threadPool.waitForDone();
    _abort = false;
}

}  // namespace ostrel
