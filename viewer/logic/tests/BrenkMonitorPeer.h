#pragma once
// What the live-monitor tests read of the worker's state, none of it the
// monitor's public face: when its cycles began, and where it waits (with a
// fetched image for the view, or for a start). A friend of BrenkMonitor and
// its worker.

#include <vector>

#include <QMutexLocker>

#include "detector/BrenkMonitor.h"

namespace ostrel::test {

class BrenkMonitorPeer {
public:
    explicit BrenkMonitorPeer(const BrenkMonitor& monitor) : _w(*monitor.worker) {}

    // When the latest cycles began (seconds of std::chrono::steady_clock),
    // oldest first: the minimum pause is kept between these moments.
    std::vector<double> requestStarts() const {
        QMutexLocker lock(&_w.mutex);
        return {_w.starts.begin(), _w.starts.end()};
    }
    // Whether the worker holds an image it fetched until the view has taken
    // the one before.
    bool holdsAnImage() const {
        QMutexLocker lock(&_w.mutex);
        return _w.holding;
    }
    // Whether the worker waits for start(), its last cycle over (after
    // stop(): no request and no image of it is left to come).
    bool idles() const {
        QMutexLocker lock(&_w.mutex);
        return _w.idle;
    }

private:
    const BrenkMonitor::Worker& _w;
};

}  // namespace ostrel::test
