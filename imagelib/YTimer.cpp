/*
 * Each start creates one state object and one thread, which sleeps on a condition variable until
 * the deadline or a stop request and runs the callback at most once. The mutex guards the two
 * flags the worker shares with stop() and isActive(). Stopping sets its flag, wakes the worker,
 * joins it and only then frees the state, which the worker uses to its end; a null _d means there
 * is no worker.
 */
#include <yimage/YTimer.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <thread>

namespace halvren::imglib {

class YTimer::YTimerPrivate {
public:
    using Clock = std::chrono::system_clock;

    std::condition_variable condition;
    std::mutex mutex;
    bool stopRequested = false;
    bool active = true;
    std::thread worker;

    void _workerThread(Clock::time_point deadline, std::function<void()> callback);
};

void YTimer::YTimerPrivate::_workerThread(Clock::time_point deadline, std::function<void()> callback) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopRequested && Clock::now() < deadline) condition.wait_until(lock, deadline);
    // Zero, negative or NaN seconds give a deadline already reached, so the loop above does not
    // wait.
    if (!stopRequested) {
        // Unlocked for the callback, so that isActive() and the flag setting in stop() do not
        // block while it runs.
        lock.unlock();
        // Nothing above this thread would catch an escaping exception; the
        // callback must not throw, and if it does the failure is logged.
        try {
            if (callback) callback();
        } catch (const std::exception& e) {
            std::cerr << "YTimer: callback failed: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "YTimer: callback failed" << std::endl;
        }
        lock.lock();
    }
    active = false;
}

namespace {
// now + seconds, the nanoseconds truncated toward zero and kept inside the
// range of the clock (a delay of years is as good as never).
std::chrono::system_clock::time_point deadlineAfter(double seconds) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const double ns = std::trunc(seconds * 1e9);
    // 1e10 seconds would be 1e19 ns, past the 9.2e18 an int64 holds; capped at 1e18, the sum with
    // now still fits.
    constexpr double limit = 1e18;  // about 31 years
    std::int64_t delta;
    if (std::isnan(ns))
        delta = 0;
    else if (ns > limit)
        delta = static_cast<std::int64_t>(limit);
    else if (ns < -limit)
        delta = -static_cast<std::int64_t>(limit);
    else
        delta = static_cast<std::int64_t>(ns);
    return now + duration_cast<system_clock::duration>(nanoseconds(delta));
}
}  // namespace

YTimer::YTimer() noexcept : _d(nullptr) {}

YTimer::YTimer(double seconds, std::function<void()> callback) : _d(nullptr) {
    try {
        start(seconds, std::move(callback));
    } catch (...) {
        stop();
        throw;
    }
}

YTimer::~YTimer() {
    try {
        stop();
    } catch (const std::exception& e) {
        std::cerr << "YTimer: cannot stop the worker: " << e.what() << std::endl;
    }
}

void YTimer::start(double seconds, std::function<void()> callback) {
    stop();
    auto* d = new YTimerPrivate;
    try {
        d->worker =
            std::thread(&YTimerPrivate::_workerThread, d, deadlineAfter(seconds), std::move(callback));
    } catch (...) {
        delete d;
        throw;
    }
    // Assigned only once the thread exists: if its creation throws, _d stays null as stop() left
    // it.
    _d = d;
}

void YTimer::stop() {
    if (!_d) return;
    {
        // Set under the mutex, or the worker could test the flag, miss the notification and sleep
        // on until the deadline.
        std::lock_guard<std::mutex> lock(_d->mutex);
        _d->stopRequested = true;
        _d->condition.notify_one();
    }
    if (_d->worker.joinable()) _d->worker.join();
    delete _d;
    _d = nullptr;
}

bool YTimer::isActive() const {
    if (!_d) return false;
    std::lock_guard<std::mutex> lock(_d->mutex);
    return _d->active;
}

}  // namespace halvren::imglib
