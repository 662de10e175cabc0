#include "model/AutoLoader.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>

#include <yimage/YImageFormats.h>

#include "model/OstrelService.h"

namespace ostrel {

namespace {
constexpr int kStepLoadingWaitMs = 10000;
// Re-reads of a watched HDF5 series: the period while it grows, the time
// without growth after which it is re-read less often, and that period.
constexpr int kPollMs = 250;
constexpr int kQuietAfterMs = 2000;
constexpr int kQuietPollMs = 500;
}  // namespace

AutoLoader::AutoLoader(OstrelService* service) : _service(service) {
    setObjectName("AutoLoader");
    // Made once and kept: every step sent must arrive to be counted, so that
    // only the stale ones are dropped.
    connect(this, &AutoLoader::nextImageSignal, this, &AutoLoader::_nextImageSlot, Qt::QueuedConnection);
    // Kept through stops too: a step's image can arrive after a stop.
    connect(_service, &OstrelService::newImageSignal, this, &AutoLoader::_imageShownSlot,
            Qt::DirectConnection);
    connect(&_poll, &QTimer::timeout, this, &AutoLoader::_pollSlot);
}

AutoLoader::~AutoLoader() {
    // The model releases its own directory watcher; here only the wiring and
    // the thread go.
    _disconnect();
    _requestStop();
    wait();
}

void AutoLoader::_disconnect() {
    disconnect(_service, &OstrelService::imageContainerChangedSignal, this,
               &AutoLoader::_directoryChangedSlot);
    disconnect(_service, &OstrelService::newImageSignal, this, &AutoLoader::_newImageSlot);
    disconnect(this, &AutoLoader::lastImageSignal, this, &AutoLoader::_lastImageSlot);
}

void AutoLoader::_requestStop() {
    _poll.stop();
    QMutexLocker locker(&_mutex);
    _staleSteps = _stepsSent;
    if (!isRunning()) return;
    _stop = true;
    _wake.wakeOne();
}

void AutoLoader::_nextImageSlot(int n, bool signalLoadError) {
    if (++_stepsArrived <= _staleSteps) return;
    {
        QMutexLocker locker(&_mutex);
        _stepLoading = true;
    }
    _service->nextImage(n, signalLoadError);
}

void AutoLoader::_imageShownSlot() {
    const int current = _service->imageIndex();
    QMutexLocker locker(&_mutex);
    if (!_stepLoading) return;
    _stepLoading = false;
    _currentIndex = current;
    _wake.wakeOne();
}

// The watch's request, in the GUI thread. A chosen image on its way is not
// replaced, and one shown since the request was decided sets anew what
// counts as growth: the loop, woken by it, decides again.
void AutoLoader::_lastImageSlot(bool signalLoadError) {
    {
        QMutexLocker locker(&_mutex);
        if (_mode != WatchSeries || _choicesAsked != _choicesShown) return;
    }
    if (_service->chosenImagePending()) return;
    _service->openLast(signalLoadError);
}

void AutoLoader::startLoading(Mode mode) {
    _service->watchImageContainer(true);
    _service->scanImageContainer();

    connect(_service, &OstrelService::imageContainerChangedSignal, this, &AutoLoader::_directoryChangedSlot,
            static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection));
    connect(_service, &OstrelService::newImageSignal, this, &AutoLoader::_newImageSlot,
            static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection));
    // One request connection, made once: a second start must not double the
    // requests of the running loop.
    const auto queued = static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection);
    if (mode == WatchSeries)
        connect(this, &AutoLoader::lastImageSignal, this, &AutoLoader::_lastImageSlot, queued);
    else
        disconnect(this, &AutoLoader::lastImageSignal, this, &AutoLoader::_lastImageSlot);
    // Both modes follow the series on disk: a movie waiting at its end goes
    // on with the frames added.
    _polledLast = _service->lastIndex();
    _grown.start();
    _poll.start(kPollMs);

    const int current = _service->imageIndex();
    const int first = _service->firstIndex();
    const int last = _service->lastIndex();
    const bool outdated = _service->imageOutdated();
    _series = _seriesShown();

    bool ending = false;
    {
        QMutexLocker locker(&_mutex);
        _currentIndex = current;
        _mode = mode;
        _firstIndex = first;
        _lastIndex = last;
        _outdated = outdated;
        _watchedLast = -1;  // the newest image is asked for at once
        if (isRunning() && !_stop) {
            _wake.wakeOne();
            return;
        }
        // Asked to stop but not yet ended (a quick off and on): let that run
        // end, then start a fresh one.
        ending = isRunning();
    }
    if (ending) wait();
    {
        QMutexLocker locker(&_mutex);
        _stop = false;
        _updated = false;
    }
    start(QThread::LowPriority);
}

void AutoLoader::stopLoading() {
    _disconnect();
    _service->watchImageContainer(false);
    _requestStop();
}

void AutoLoader::setStepSize(int stepSize) {
    QMutexLocker locker(&_mutex);
    _stepSize = stepSize;
}

int AutoLoader::stepSize() const {
    QMutexLocker locker(&_mutex);
    return _stepSize;
}

QString AutoLoader::_seriesShown() const {
    const QString path = _service->imagePath();
    if (halvren::imglib::isHdf5FileName(QFile::encodeName(path).toStdString())) return path;
    return QFileInfo(path).absolutePath();  // the folder of a series of numbered files
}

void AutoLoader::_updateIndices(bool answers, int chosenLast) {
    const int current = _service->imageIndex();
    const int first = _service->firstIndex();
    const int last = _service->lastIndex();
    const bool outdated = _service->imageOutdated();
    const QString series = _seriesShown();
    const bool another = series != _series;
    _series = series;
    QMutexLocker locker(&_mutex);
    // Growth counts from what the read of a chosen image found; in another
    // series the newest image is asked for at once.
    if (chosenLast >= 0) {
        _watchedLast = chosenLast;
        ++_choicesShown;
    }
    if (another) _watchedLast = -1;
    if (answers) _updated = true;
    _currentIndex = current;
    _firstIndex = first;
    _lastIndex = last;
    _outdated = outdated;
    _wake.wakeOne();
}

// A changed series answers the request of watch-series mode, whose newest
// image is asked for next; a movie's step is answered by its image only (a
// re-read asked for before the step may end after it: counted, it would send
// the next step while this one loads, from the same image).
void AutoLoader::_directoryChangedSlot() {
    bool watching = false;
    {
        QMutexLocker locker(&_mutex);
        watching = _mode == WatchSeries;
    }
    _updateIndices(watching);
}

void AutoLoader::_newImageSlot() { _updateIndices(true, _service->chosenImageLast()); }

// Asks for a re-read of the series the view shows now (the watch follows the
// view to another series), when its files may grow in place or when the
// directory watcher could not take its folder; the directory watcher serves
// a series of numbered files, as each frame is a new file.
void AutoLoader::_pollSlot() {
    const int last = _service->lastIndex();
    if (last != _polledLast) {
        _polledLast = last;
        _grown.restart();
    }
    const int period = _grown.elapsed() < kQuietAfterMs ? kPollMs : kQuietPollMs;
    if (_poll.interval() != period) _poll.setInterval(period);
    if (_service->imageFolderUnwatched() ||
        halvren::imglib::isHdf5FileName(QFile::encodeName(_service->imagePath()).toStdString()))
        _service->scanImageContainer();
}

void AutoLoader::run() {
    QMutexLocker locker(&_mutex);
    {
        // A step of the run before a quick stop and start that reached the
        // view may still be loading: this run's first step counts from the
        // image it shows, so that no image is loaded twice. Bounded, as a
        // load that fails shows nothing.
        QDeadlineTimer shown(kStepLoadingWaitMs);
        while (_stepLoading && !_stop && !shown.hasExpired()) _wake.wait(&_mutex, shown);
        _stepLoading = false;
    }
    for (;;) {
        // Nothing to do while the view shows the last image, of the run on
        // disk. An image of a run before (the series came back shorter, or
        // other under the same names) is gone from disk: the watch shows
        // the new run's last image, a movie goes on from its first, once
        // the new run counts a frame.
        // Watching, an image the user chose stays until the series grows.
        while (_outdated
                   ? _firstIndex < 0 || _lastIndex < _firstIndex
                   : _currentIndex >= _lastIndex || (_mode == WatchSeries && _lastIndex <= _watchedLast)) {
            if (_stop) return;
            _wake.wait(&_mutex);
        }
        if (_stop) return;
        const Mode mode = _mode;
        const int step =
            _outdated ? _firstIndex - _currentIndex : std::min(_stepSize, _lastIndex - _currentIndex);
        // Only what happens after this request counts as its answer.
        _updated = false;
        if (mode != WatchSeries) ++_stepsSent;
        if (mode == WatchSeries) {
            _watchedLast = _lastIndex;
            _choicesAsked = _choicesShown;
        }
        locker.unlock();

        if (mode == WatchSeries)
            emit lastImageSignal(false);
        else
            emit nextImageSignal(step, false);
        // The frame period counts from the moment the request has gone out,
        // so that two requests are never closer than a period, whenever this
        // thread runs.
        QElapsedTimer elapsed;
        elapsed.start();

        // One request outstanding: wait until the view showed an image or,
        // watching, the series changed.
        locker.relock();
        while (!_updated && !_stop) _wake.wait(&_mutex);
        _updated = false;
        if (_stop) return;
        if (mode == WatchSeries) continue;

        // A movie shows at most one image per frame period; only a stop ends
        // the pause early.
        const qint64 pause = std::max<qint64>(_minimumPause, _framePeriod - elapsed.elapsed());
        QDeadlineTimer deadline(pause);
        while (!_stop && !deadline.hasExpired()) _wake.wait(&_mutex, deadline);
        if (_stop) return;
    }
}

}  // namespace ostrel
