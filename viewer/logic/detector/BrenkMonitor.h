#pragma once
// The live display of one view: while the view is in monitor mode, a worker
// thread keeps fetching the latest image from the detector's monitor
// interface and hands each to the view, at most one image on its way at a
// time and no two requests closer together than the minimum pause. Also
// keeps the live monitor's default host, port and minimum pause in the user
// settings ("BrenkHost", "BrenkPort", "BrenkMinPause").

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include "detector/AbstractWorker.h"
#include "metatypes/MetaTypes.h"

class QThread;

namespace halvren::imglib {
class YBrenkMonitor;
}

namespace ostrel {

namespace test {
class BrenkMonitorPeer;
}

class BrenkMonitor : public QObject {
    Q_OBJECT
public:
    class Worker;

    // Starts the worker thread; it idles until start().
    explicit BrenkMonitor(QObject* parent = nullptr);
    // Ends the worker (a request in progress is aborted) and waits for its
    // thread; every wait of the worker ends on this, so it returns promptly.
    ~BrenkMonitor() override;
    BrenkMonitor(const BrenkMonitor&) = delete;
    BrenkMonitor& operator=(const BrenkMonitor&) = delete;

    // Polls host:port from the next cycle on, with a new client that first
    // switches the monitor interface on; a request in progress is aborted.
    // The new run waits for the view to take no image of the one before: an
    // image held for the view is dropped, and the one handed over last counts
    // as taken (the view may have dropped it, as its loader's queue is
    // emptied when the view's modes change). minPause in seconds. Returns at
    // once.
    void start(const std::string& host, int port, double minPause);
    // Stops polling after the current cycle; an image already fetched is
    // still handed over once the view has taken the previous one.
    void stop();

    // User settings; the getters give "0.0.0.0", 80 and 0 when absent.
    static QString defaultHost();
    static void setDefaultHost(const QString& host);
    static int defaultPort();
    static void setDefaultPort(int port);
    static double defaultMinPause();
    static void setDefaultMinPause(double seconds);

public slots:
    // The view has taken an image: the next one may be handed over.
    void newImageSlot();

signals:
    // Emitted on the worker thread; connect queued.
    void newImage(halvren::imglib::YImage image);
    void errorSignal(QString message);

private:
    friend class test::BrenkMonitorPeer;

    Worker* worker;
    QThread* thread;
};

class BrenkMonitor::Worker : public AbstractWorker {
public:
    // Shortest pause after a failed cycle, in seconds; the pause is the
    // larger of this and the minimum pause.
    static constexpr double minFailurePause = 0.1;
    // How many cycle starts are kept (the sender's record of its requests).
    static constexpr std::size_t requestStartsKept = 64;

    explicit Worker(BrenkMonitor* owner);
    ~Worker() override;

    void start(const std::string& host, int port, double minPause);
    void stop();
    // The view took an image.
    void cont();
    // Ends the loop: sets active and quit, raises abortRequest.
    void abort();

    void run() override;

private:
    friend class test::BrenkMonitorPeer;

    // One request cycle (steps after the target was read); false when the loop
    // must end.
    bool _cycle(bool newTarget, const std::string& host, int port, double minPause);
    // Waits until the deadline (seconds of the monotonic clock), a new target
    // or quit; false when quit was set.
    bool _pauseUntil(double deadline);

    BrenkMonitor* owner;
    std::unique_ptr<halvren::imglib::YBrenkMonitor> client;
    mutable QMutex mutex;
    QWaitCondition condition;
    std::string host;
    int port = 0;
    double minPause = 0.0;
    bool active = false;
    bool imageInFlight = false;
    bool holding = false;  // waits with a fetched image for the view (for tests)
    bool idle = false;     // waits for a start (for tests)
    bool targetChanged = false;
    bool quit = false;
    // When the latest cycles began (seconds of std::chrono::steady_clock),
    // oldest first, at most requestStartsKept: the minimum pause is kept
    // between these moments.
    std::deque<double> starts;
    std::atomic<bool> abortRequest{false};
    // The monitor interface of the current client still has to be switched
    // on (worker thread only).
    bool enablePending = false;
};

}  // namespace ostrel
