#include "detector/BrenkMonitor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>
#include <type_traits>

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QSettings>
#include <QThread>
#include <QVariant>

#include <halvren/YException.h>
#include <yimage/YBrenkMonitor.h>

namespace ostrel {

namespace {

const char* const hostKey = "BrenkHost";
const char* const portKey = "BrenkPort";
const char* const minPauseKey = "BrenkMinPause";

// The number under key in the user settings; fallback when it is absent or
// not a number.
template <class T>
T setting(const char* key, T fallback) {
    const QVariant value = QSettings().value(key, fallback);
    bool ok = false;
    const T number = std::is_same_v<T, int> ? T(value.toInt(&ok)) : T(value.toDouble(&ok));
    return ok ? number : fallback;
}

// Seconds of a monotonic clock.
double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// --- BrenkMonitor ---------------------------------------------------------

BrenkMonitor::BrenkMonitor(QObject* parent) : QObject(parent), worker(nullptr), thread(nullptr) {
    worker = new Worker(this);
    thread = new QThread(this);
    registerMetaTypes();
    connect(worker, &AbstractWorker::error, this, &BrenkMonitor::errorSignal);
    connect(thread, &QThread::started, worker, &AbstractWorker::work);
    worker->moveToThread(thread);
    thread->start(QThread::InheritPriority);
}

BrenkMonitor::~BrenkMonitor() {
    worker->abort();
    thread->quit();
    thread->wait();
    // The thread has ended, so the worker is deleted here rather than by a
    // deferred deletion that its ended event loop might never run.
    delete worker;
    worker = nullptr;
}

void BrenkMonitor::start(const std::string& host, int port, double minPause) {
    worker->start(host, port, minPause);
}

void BrenkMonitor::stop() { worker->stop(); }

void BrenkMonitor::newImageSlot() { worker->cont(); }

QString BrenkMonitor::defaultHost() {
    return QSettings().value(hostKey, QStringLiteral("0.0.0.0")).toString();
}
int BrenkMonitor::defaultPort() { return setting<int>(portKey, 80); }
double BrenkMonitor::defaultMinPause() { return setting<double>(minPauseKey, 0.0); }

void BrenkMonitor::setDefaultHost(const QString& host) { QSettings().setValue(hostKey, host); }
void BrenkMonitor::setDefaultPort(int port) { QSettings().setValue(portKey, port); }
void BrenkMonitor::setDefaultMinPause(double seconds) { QSettings().setValue(minPauseKey, seconds); }

// --- BrenkMonitor::Worker -------------------------------------------------

BrenkMonitor::Worker::Worker(BrenkMonitor* owner_) : owner(owner_) {}

BrenkMonitor::Worker::~Worker() = default;

void BrenkMonitor::Worker::start(const std::string& host_, int port_, double minPause_) {
    QMutexLocker lock(&mutex);
    condition.wakeAll();
    active = true;
    targetChanged = true;
    // The new run waits for the view to take none of the images before: the
    // view may have dropped the one on its way unshown.
    imageInFlight = false;
    abortRequest.store(true);
    host = host_;
    minPause = minPause_;
    port = port_;
}

void BrenkMonitor::Worker::stop() {
    QMutexLocker lock(&mutex);
    condition.wakeAll();
    active = false;
    abortRequest.store(true);
}

void BrenkMonitor::Worker::cont() {
    QMutexLocker lock(&mutex);
    condition.wakeAll();
    imageInFlight = false;
}

void BrenkMonitor::Worker::abort() {
    QMutexLocker lock(&mutex);
    condition.wakeAll();
    active = true;
    quit = true;
    abortRequest.store(true);
}

void BrenkMonitor::Worker::run() {
    for (;;) {
        bool newTarget = false;
        std::string cycleHost;
        int cyclePort = 0;
        double cycleMinPause = 0.0;
        {
            QMutexLocker lock(&mutex);
            while (!active) {
                if (quit) return;
                idle = true;
                condition.wait(&mutex);
            }
            idle = false;
            if (quit) return;
            abortRequest.store(false);
            newTarget = targetChanged;
            targetChanged = false;
            cycleHost = host;
            cyclePort = port;
            cycleMinPause = minPause;
        }
        if (!_cycle(newTarget, cycleHost, cyclePort, cycleMinPause)) return;
    }
}

bool BrenkMonitor::Worker::_cycle(bool newTarget, const std::string& cycleHost, int cyclePort,
                                  double cycleMinPause) {
    // A new target needs a new client and the monitor interface switched on;
    // a switch that failed is tried again in the next cycle.
    if (newTarget) enablePending = true;
    const double t0 = now();
    {
        QMutexLocker lock(&mutex);
        if (starts.size() == requestStartsKept) starts.pop_front();
        starts.push_back(t0);
    }
    bool failed = false;
    try {
        if (!client || newTarget) {
            client.reset();
            client = std::make_unique<halvren::imglib::YBrenkMonitor>(cycleHost, cyclePort);
        }
        if (enablePending) {
            client->setEnabled(true, abortRequest);
            enablePending = false;
        }
        halvren::imglib::YImage image = client->monitor(100, abortRequest);
        if (!abortRequest.load()) {
            QMutexLocker lock(&mutex);
            holding = true;
            while (imageInFlight && !targetChanged) {
                if (quit) break;
                condition.wait(&mutex);
            }
            holding = false;
            if (quit) return false;
            // A start meanwhile: the image of the run before is dropped.
            if (targetChanged) return true;
            imageInFlight = true;
        }
        emit owner->newImage(image);
    } catch (const halvren::YTimeoutException&) {
        // No image within the wait: nothing to report, paced like a success.
    } catch (const std::exception& e) {
        // Transport, status and JSON failures, an undecodable image, a client
        // that could not be made: one error per cycle unless aborted.
        if (abortRequest.load()) return true;
        failed = true;
        emit error(QString::fromLocal8Bit(e.what()));
    }

    // The pause: from the start of this request after a success, and after a
    // failure at least minFailurePause from its end, so that an unreachable
    // detector is not asked in a tight loop.
    const double deadline = failed ? now() + std::max(cycleMinPause, minFailurePause) : t0 + cycleMinPause;
    return _pauseUntil(deadline);
}

bool BrenkMonitor::Worker::_pauseUntil(double deadline) {
    QMutexLocker lock(&mutex);
    for (;;) {
        if (quit) return false;
        // A new target ends the pause: it is another detector.
        if (targetChanged) return true;
        const double left = deadline - now();
        if (!(left > 0.0)) return true;
        const auto ns = static_cast<qint64>(std::min(left, 3600.0) * 1e9);
        condition.wait(&mutex, QDeadlineTimer(std::chrono::nanoseconds(ns)));
    }
}

}  // namespace ostrel
