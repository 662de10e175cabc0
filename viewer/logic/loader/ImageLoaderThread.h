#pragma once
// One load request of an ImageLoader, run on the loader's pool thread: takes or
// loads the image of its task kind, reads the pixel mask it carries, makes the
// thumbnail mask, the whole-image statistics, the thumbnail and the region
// result, appends the finished record to the loader's results and signals it.
// The loader's lock is held while the series is read (not while the rest is
// computed), so that the view's thread never waits long for it; every
// failure ends in the loader's loadError (when asked for) and leaves no
// result. The mask is the image's own, which its reader or series gave it
// (settlePixelMask); none is made here: an image given from a script goes
// onto the stack first, which gives one without a mask of its size the
// shared all-zero mask, and the task goes on with the stack's copy. The
// preloader client is asked first but supplies no frame in the viewer: the
// viewer reads its images itself.

#include <atomic>
#include <memory>

#include <QElapsedTimer>

#include "loader/ImageLoader.h"
#include "loader/ReadAhead.h"

namespace ostrel {

class ImageLoaderThread {
public:
    // readAhead: the read made at the program's start of an OPEN_PATH task's
    // path, taken over when it succeeded.
    ImageLoaderThread(ImageLoader* loader, ImageLoader::Task task, ImageLoader::Data data,
                      bool signalLoadError, std::atomic<bool>& abort,
                      std::shared_ptr<ReadAhead> readAhead = nullptr);
    ~ImageLoaderThread();
    ImageLoaderThread(const ImageLoaderThread&) = delete;
    ImageLoaderThread& operator=(const ImageLoaderThread&) = delete;

    void run();

    ImageLoader::Task task() const { return _task; }
    // A TAKE_IMAGE or OPEN_PATH task that a later request replaced: it does
    // to the series what it would have done (the image goes onto the stack,
    // the path's series is opened) and no more: no frame read, nothing
    // computed or handed out. Set before the run.
    void seriesOnly() { _shown = false; }
    bool shown() const { return _shown; }

private:
    // The stages of run: step times each stage, total the whole run.
    void _load(QElapsedTimer& step, const QElapsedTimer& total);
    void _takeImage(QElapsedTimer& step);
    void _compute(QElapsedTimer& step, const QElapsedTimer& total);

    ImageLoader* _loader;
    ImageLoader::Task _task;
    ImageLoader::Data _data;
    bool _signalLoadError;
    std::atomic<bool>& _abort;
    std::shared_ptr<ReadAhead> _readAhead;
    bool _shown = true;
    // A given image that came without a pixel mask of its size (the stack
    // gave it the zero mask): the load warns once it is shown.
    bool _givenWithoutMask = false;
};

}  // namespace ostrel
