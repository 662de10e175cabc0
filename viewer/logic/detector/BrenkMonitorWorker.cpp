#include "detector/BrenkMonitorWorker.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <exception>
#include <iostream>
#include <locale>
#include <memory>
#include <sstream>
#include <tuple>

#include <halvren/YException.h>
#include <yimage/YBrenkMonitor.h>
#include <yimage/YHttpException.h>

namespace ostrel {

namespace {

// The wait of one image request in milliseconds: seconds x 1000 truncated
// toward zero, kept within [0, INT_MAX] (NaN gives 0).
int waitMilliseconds(double seconds) {
    const double ms = seconds * 1000.0;
    if (!(ms > 0.0)) return 0;
    if (ms >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(ms);
}

std::string secondsText(double seconds) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << seconds;
    return out.str();
}

}  // namespace

BrenkMonitorWorker::BrenkMonitorWorker() : QObject(nullptr) { registerMetaTypes(); }

BrenkMonitorWorker::~BrenkMonitorWorker() = default;

void BrenkMonitorWorker::abort() {
    _abortFlag.store(true);
    // Taking the lock orders the store before a pause that is about to wait.
    { std::lock_guard<std::mutex> lock(_pauseMutex); }
    _pauseWake.notify_all();
}

void BrenkMonitorWorker::abortOnTimeout() { _abortOnTimeoutFlag.store(true); }

void BrenkMonitorWorker::setFailurePause(double seconds) { _failurePause.store(seconds); }

double BrenkMonitorWorker::failurePause() const { return _failurePause.load(); }

bool BrenkMonitorWorker::_pauseAfterFailure() {
    const double seconds = _failurePause.load();
    std::unique_lock<std::mutex> lock(_pauseMutex);
    if (seconds > 0.0 && std::isfinite(seconds)) {
        const auto span = std::chrono::duration<double>(std::min(seconds, 3600.0));
        _pauseWake.wait_for(lock, std::chrono::duration_cast<std::chrono::microseconds>(span),
                            [this] { return _abortFlag.load(); });
    }
    return _abortFlag.load();
}

void BrenkMonitorWorker::startMonitor(QString host, int port, double timeout) {
    // The flag that ends the loop at its next failure is lowered when a loop
    // ends, not here: the series start may raise it before this queued call
    // has begun (a short series), and it must then end this loop.
    _abortFlag.store(false);
    const int wait = waitMilliseconds(timeout);

    auto leave = [this] {
        _abortOnTimeoutFlag.store(false);
        // An ended loop always says so: the file writer then closes the file.
        emit finished();
    };

    std::unique_ptr<halvren::imglib::YBrenkMonitor> client;
    try {
        client = std::make_unique<halvren::imglib::YBrenkMonitor>(host.toLocal8Bit().toStdString(), port);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        emit error(QString::fromLocal8Bit(e.what()));
        leave();
        return;
    }

    for (;;) {
        if (_abortFlag.load()) break;
        QString failure;
        try {
            auto [image, seriesId, frameId] = client->nextAll(wait, _abortFlag);
            if (frameId == 0) emit newSeries(image.optionalData(), seriesId);
            emit newFrame(image.imageData(), seriesId, frameId);
            continue;
        } catch (const halvren::YTimeoutException& e) {
            if (_abortFlag.load()) break;
            if (!_abortOnTimeoutFlag.load()) continue;
            std::cout << "Timeout after " << secondsText(e.elapsed()) << "seconds" << std::endl;
            break;
        } catch (const std::exception& e) {
            // Transport and status failures, and any other failure of the
            // library (an undecodable image): reported, then asked again.
            failure = QString::fromLocal8Bit(e.what());
        }
        if (_abortFlag.load()) break;
        std::cerr << failure.toLocal8Bit().constData() << std::endl;
        emit error(failure);
        if (_abortOnTimeoutFlag.load()) break;
        if (_pauseAfterFailure()) break;
    }
    client.reset();
    leave();
}

}  // namespace ostrel
