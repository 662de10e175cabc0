#pragma once
// The background loader of one view. Load requests (ImageLoader::Data with a
// task kind) run one after another on a pool of the loader's own with a single
// thread; each run opens or takes the image, reads its pixel mask and makes
// the thumbnails, the whole-image statistics and the region result
// (ImageLoaderThread). Finished records wait in a results list until the view
// model collects them; signals say that a result is ready, that the series was
// re-read, or that a load failed.
//
// The newest request of the view wins: besides the running task, one request
// waits to be shown, and a later request takes its place. What a replaced
// request does to the series is still done, and no more (no frame read,
// nothing computed): a given image goes onto the stack, so that the stack
// holds every image given, up to its capacity, in the order given; the series
// of a path is opened (so that a later index means the same image); a
// replaced index is dropped. So however fast requests come, the loader holds
// at most the running task's frame, the one to be shown and the given images
// on their way to the stack, no more of them than the stack holds (an older
// one would leave it again), and besides the newest request at most one open
// of a path waits.

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QSharedPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <yimage/YImage.h>

#include "preloader/PreloaderClient.h"
#include "reader/LoaderSeries.h"
#include "records/ViewData.h"
#include "roi/RoiComputer.h"
#include "statistics/ImageStatistics.h"

namespace ostrel {

class ImageLoaderThread;

class ImageLoader : public QObject {
    Q_OBJECT

public:
    // What a load task does; any other value loads nothing and goes on with
    // the record's own image and index.
    // Capacity of the in-memory stack that takes given images: the oldest
    // leaves when one more arrives.
    static constexpr int STACK_CAPACITY = 25;

    enum Task {
        // Opens path as a series (or finds it in the series already open) and
        // loads the image the path names.
        OPEN_PATH = 0,
        // Loads the image at index of the series already open.
        OPEN_INDEX = 1,
        // Appends image to an in-memory stack and uses it as the loaded image.
        TAKE_IMAGE = 2
    };

    // A load request and, once the task has run, its result. A value: the
    // images share their pixels copy-on-write and the statistics object is
    // shared, so copies are cheap.
    struct Data {
        // Input of OPEN_PATH (native separators). After the task: the path the
        // series gives for the image, empty for an in-memory stack.
        std::string path;
        // Input of TAKE_IMAGE; after the task the loaded image, whose metadata
        // carries a pixel mask of the image's size (for TAKE_IMAGE the stack's
        // copy of the image, with the mask the stack gave it).
        halvren::imglib::YImage image;
        // Position in the loader's series: input of OPEN_INDEX, set by the
        // task otherwise.
        int index = 0;
        // After the task: the series' run count (LoaderSeries::run()) when
        // the image was read; the image is of the run on disk while run()
        // gives the same.
        std::uint64_t run = 0;
        // After the task: the series' last index as the task left it (-1 when
        // empty), frames its read found written since the last re-read
        // included.
        int last = -1;
        // Carried through unchanged: the caller's number for the request.
        std::uint64_t request = 0;
        // Reduced image; its metadata's pixel mask is a copy of thumbnailMask.
        halvren::imglib::YImage thumbnail;
        // The image's own pixel mask (ownPixelMask, sharing its pixels): the
        // one of its file, or the zero or detector mask of its size that its
        // reader, series or the stack gave it.
        halvren::imglib::YImage mask;
        // Reduced mask, of the thumbnail's size.
        halvren::imglib::YImage thumbnailMask;
        // Whole-image statistics of image under mask; a new object per task,
        // shared by every copy of the record.
        QSharedPointer<ImageStatistics> statistics;
        // Region result of statisticsData over image and mask.
        RoiStatistics roiStatistics;
        // The view's records at the time of the request, carried through
        // unchanged (statisticsData is the input of the region result).
        ContrastData contrastData;
        ViewportData viewportData;
        StatisticsData statisticsData;
        PeakData peakData;
    };

    explicit ImageLoader(QObject* parent = nullptr);
    // Raises the abort flag (queued tasks end unrun) and waits for the running
    // task to finish.
    ~ImageLoader() override;
    ImageLoader(const ImageLoader&) = delete;
    ImageLoader& operator=(const ImageLoader&) = delete;

    // Queues one load task and returns at once; dropped while the abort flag
    // is raised. It replaces the task that waits to be shown, if any (see
    // above). signalLoadError: a failure of this task is reported through
    // loadError.
    void open(Task task, Data data, bool signalLoadError);
    // Moves every finished result to the end of list, oldest first; list is
    // left as it was when nothing has finished.
    void results(std::list<Data>& list);
    // Ends the queued tasks unrun and waits for the running one; afterwards
    // open works again.
    void emptyTaskQueue();
    // The first and last index of the series, -1 when it is empty, as the
    // last task or re-read left them; never waits for a running task.
    int firstIndex() const { return _first.load(); }
    int lastIndex() const { return _last.load(); }
    // The series' run count as the last task or re-read left it
    // (LoaderSeries::run()): it moves on when the series came back as
    // another run under the same names.
    std::uint64_t run() const { return _run.load(); }
    // A request is queued or running, or a result waits to be collected;
    // false once every request has been shown, has failed or was replaced,
    // and results() has taken what they gave.
    bool busy() const;

public slots:
    // Re-reads the series for new images, at most once per 100 ms: a request
    // that comes too early is served by one deferred re-read. The re-read
    // runs on the pool thread, before the next task, so that this thread
    // never waits for it (an HDF5 series is re-read by its reader process);
    // imageContainerChangedSignal follows in this thread once it is done,
    // when the series changed.
    void update();
    // Re-reads the series before the next task, however soon after the
    // re-read before: a request that must count from what is on disk now.
    void updateBeforeNext();

signals:
    // A result has been appended (emitted in the pool thread).
    void newImage();
    // A re-read that update() asked for found the series changed: other
    // first or last index, or another run (emitted in the loader's thread).
    // One that found it as it was signals nothing.
    void imageContainerChangedSignal();
    // A task queued with signalLoadError failed (emitted in the pool thread).
    // The message holds one character a byte of the failure's text, so that
    // the file names in it keep their bytes (a name need not be UTF-8).
    void loadError(const QString& message);
    // A queued task is about to run, also a replaced one that only changes
    // the series (emitted in the pool thread; a direct connection runs before
    // the task touches the series).
    void taskStarted();
    // The last queued task has ended, whatever became of it (emitted in the
    // pool thread, after its result or failure).
    void queueDrained();

private:
    friend class ImageLoaderThread;
    // Takes the first and last index of the series; with _mutex held.
    void _noteIndices() noexcept;
    // Runs the queued tasks one after another, in the pool thread, until none
    // is left or the abort flag is raised (which drops them); a re-read asked
    // for goes before the next task.
    void _runQueue();
    // The re-read of update(), in the pool thread.
    void _reread();
    // Starts a pool run of _runQueue unless one is under way; with
    // _queueMutex held.
    void _startQueue();

    std::atomic<bool> _abort{false};
    // The series and the preloader client, guarded by _mutex, which a task
    // holds only while it reads the series (not while it computes).
    LoaderSeries _series;
    mutable QRecursiveMutex _mutex;
    std::atomic<int> _first{-1};
    std::atomic<int> _last{-1};
    std::atomic<std::uint64_t> _run{0};
    // The tasks waiting, oldest first: replaced ones that only change the
    // series, then the one to be shown. Guarded by _queueMutex, as is
    // _queueRunning (a pool run of _runQueue is under way or started) and
    // _rereadWanted (update() asked for a re-read not begun yet).
    mutable QMutex _queueMutex;
    std::deque<std::unique_ptr<ImageLoaderThread>> _queue;
    bool _queueRunning = false;
    bool _rereadWanted = false;
    QThreadPool _threadPool;
    // Finished records, guarded by _resultsMutex (held for a list operation
    // only).
    mutable QMutex _resultsMutex;
    std::list<Data> _results;
    // Why the last re-read failed, empty after one that worked (pool
    // thread, under _mutex).
    std::string _rereadFailure;
    QElapsedTimer _time;
    QTimer _timer;
    PreloaderClient _preloaderClient;
};

}  // namespace ostrel
