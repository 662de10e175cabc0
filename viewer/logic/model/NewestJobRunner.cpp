/*
 * Keeps one running job and one waiting slot on a single pool thread. post() fills the slot and
 * starts _run() if it is not active; _run() empties the slot until it finds nothing.
 */
#include "model/NewestJobRunner.h"

#include <exception>
#include <iostream>

namespace ostrel {

NewestJobRunner::NewestJobRunner() {
    _pool.setMaxThreadCount(1);
    // The thread stays for the next request of a drag rather than being made
    // anew for each.
    _pool.setExpiryTimeout(5000);
}

NewestJobRunner::~NewestJobRunner() { stop(); }

void NewestJobRunner::post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(_mutex);
    _waiting = std::move(job);
    if (_running) return;
    _running = true;
    _pool.start([this] { _run(); });
}

void NewestJobRunner::stop() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _waiting = nullptr;
    }
    wait();
}

void NewestJobRunner::wait() {
    std::unique_lock<std::mutex> lock(_mutex);
    _idle.wait(lock, [this] { return !_running; });
}

void NewestJobRunner::_run() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (!_waiting) {
                // Cleared under the lock that found the slot empty, so a concurrent post() is
                // either seen here or starts a new run.
                _running = false;
                _idle.notify_all();
                return;
            }
            job.swap(_waiting);
        }
        try {
            // Runs without the lock, so post() does not block meanwhile.
            job();
        } catch (const std::exception& e) {
            std::cerr << "Background job: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "Background job: unknown exception" << std::endl;
        }
    }
}

}  // namespace ostrel
