#pragma once
// Receives the images of a running series from the detector's monitor
// interface, one after the other, and announces each with its series and
// frame numbers. Lives in a thread of its own; startMonitor runs the
// receiving loop until the series is over or the worker is aborted.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QObject>
#include <QString>

#include "metatypes/MetaTypes.h"

namespace ostrel {

class BrenkMonitorWorker : public QObject {
    Q_OBJECT
public:
    // Pause after a failed request before asking again, in seconds.
    static constexpr double defaultFailurePause = 1.0;

    BrenkMonitorWorker();
    ~BrenkMonitorWorker() override;
    BrenkMonitorWorker(const BrenkMonitorWorker&) = delete;
    BrenkMonitorWorker& operator=(const BrenkMonitorWorker&) = delete;

    // Both may be called from any thread. abort() ends a running loop at once
    // (the request in progress and the pause after a failure are cut short);
    // abortOnTimeout() makes the next failure end it (the series is over: its
    // last frame has been sent once the trigger returned).
    void abort();
    void abortOnTimeout();

    // Any thread; takes effect at the next failure.
    void setFailurePause(double seconds);
    double failurePause() const;

public slots:
    // The receiving loop: a new monitor client for host and port, then
    // "next" images with a wait of timeout seconds (truncated to whole
    // milliseconds) each. The client numbers what it receives: a series
    // number of its own and frames 0, 1, 2, ... in order of receipt; frame 0
    // is announced with newSeries first. Failures are reported through error()
    // and followed by the failure pause; time-outs are silent. The loop ends
    // at an abort, or at the first failure or time-out after abortOnTimeout();
    // it then emits finished(), so the file writer closes its file.
    void startMonitor(QString host, int port, double timeout);

signals:
    void newSeries(halvren::imglib::YImage::OptionalData metadata, int seriesId);
    void newFrame(halvren::imglib::YImage::ImageData image, int seriesId, int frameId);
    void finished();
    void error(QString message);

private:
    // Sleeps for the failure pause or until abort(); true when aborted.
    bool _pauseAfterFailure();

    std::atomic<bool> _abortFlag{false};
    std::atomic<bool> _abortOnTimeoutFlag{false};
    std::atomic<double> _failurePause{defaultFailurePause};
    std::mutex _pauseMutex;
    std::condition_variable _pauseWake;
};

}  // namespace ostrel
