#pragma once
// The filling thread of the preloader: after each request it reads the
// images that follow the requested one into the cache, until the cache holds
// its limit of pixel bytes, the series ends or a newer request arrives.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "preloader/PreloaderCache.h"

namespace ostrel {

class Preloader {
public:
    // Filling stops once the cache holds more than this many pixel bytes
    // (one byte less than 512 MiB); the image that crosses it is kept.
    static constexpr std::uint64_t FILL_LIMIT = 536870911;

    // Starts the filling thread, which waits for its first request.
    explicit Preloader(PreloaderCache& cache);
    // Stops and joins the filling thread; a read in progress finishes first.
    ~Preloader();
    Preloader(const Preloader&) = delete;
    Preloader& operator=(const Preloader&) = delete;

    // Moves the read-ahead to the key: evicts what lies at or before it and
    // reads from its index + 1. The request already held is ignored. Never
    // waits for the filling thread.
    void run(const PreloaderKey& key);

private:
    void _threadMethod();

    PreloaderCache& _cache;
    std::uint32_t _index = 0;
    std::string _path;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _newRequest{false};
    std::mutex _mutex;
    std::condition_variable _condition;
    std::thread _thread;
};

}  // namespace ostrel
