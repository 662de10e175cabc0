#pragma once
// Makes a frame's colours on the processor away from the GUI thread, on a
// thread of its own: of the requests made, the newest wins (a job waiting is
// replaced, one of an older request that finishes is dropped), and of a
// large frame the part in view may be coloured before the whole frame. A
// finished job's colours wait under the worker's lock until the GUI thread,
// told by a signal that carries the job's request, takes them.

#include <QObject>
#include <QRect>

#include <functional>
#include <memory>
#include <mutex>

#include <yimage/YImage.h>
#include <yimage/YRect.h>

#include "records/ViewData.h"

namespace halvren::imglib {
class YColorTable;
}

namespace ostrel {

class NewestJobRunner;

// What a colouring on the processor needs, taken on the GUI thread: the
// frame and mask (sharing their pixels), the levels, the colour table and
// the highlights.
struct ColourJob {
    halvren::imglib::YImage image;
    halvren::imglib::YImage mask;
    double foreground = 0;
    double background = 0;
    double logForeground = 0;
    std::shared_ptr<const halvren::imglib::YColorTable> table;
    int cutoff = 0;
    bool highlightDefective = false;
    bool highlightSaturated = false;

    ColourJob(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask,
              const ContrastData& c, std::shared_ptr<const halvren::imglib::YColorTable> table,
              bool saturated, bool defective);
    // The displayed colours (0xAARRGGBB) of a rectangle of the image.
    halvren::imglib::YImage colours(const halvren::imglib::YRect& rect) const;
};

class ColourWorker : public QObject {
    Q_OBJECT

public:
    ColourWorker();
    // No colouring runs on once the worker goes.
    ~ColourWorker() override;

    // A new request in place of the one before (nothing of it runs until
    // posted); its number.
    quint64 request(const ColourJob& job);
    // The newest request's number (0 before the first).
    quint64 newest() const { return _request; }
    // Whether the newest request waits to be posted (in part or whole).
    bool unposted() const { return _whole != nullptr; }
    // The newest request's part (image rectangle) coloured first, the whole
    // frame's colours waiting to be posted.
    void postPart(const QRect& part);
    // The newest request's whole frame (once; nothing when it was posted).
    void postWhole();
    // Waits until no job waits or runs (what arrived meanwhile can be taken).
    void wait();
    // The newest request's whole colours, once they arrived (empty colours
    // when colouring failed); false when they have not.
    bool takeWhole(halvren::imglib::YImage& colours);
    // The newest request's part colours and their rectangle, once they
    // arrived; false when they have not (or colouring them failed).
    bool takePart(halvren::imglib::YImage& colours, QRect& rect);

signals:
    // The colours of a request's part or whole frame arrived (taken only
    // when they are the newest request's).
    void partArrived(quint64 request);
    void wholeArrived(quint64 request);

private:
    // What the worker hands back: the newest request it finished and its
    // colours, and the newest whose part in view was coloured, with those.
    struct HandOver {
        std::mutex mutex;
        quint64 request = 0;
        bool whole = false;
        halvren::imglib::YImage colours;
        quint64 partRequest = 0;
        halvren::imglib::YImage part;
        QRect partRect;
    };

    std::unique_ptr<NewestJobRunner> _runner;
    std::shared_ptr<HandOver> _handOver;
    quint64 _request = 0;
    // The newest request's jobs not yet posted.
    std::function<void()> _whole;
    std::function<void(QRect)> _part;
};

}  // namespace ostrel
