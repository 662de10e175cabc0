// The thread setting and the pool: a queue of tasks under one mutex, served
// by numThreads() - 1 workers. A task is run by whoever claims it first: a
// worker, or the caller that waits for it, so no caller ever waits for a
// task that no thread has started.

#include <halvren/YThreads.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <halvren/YException.h>
#include <halvren/YThreadPool.h>

namespace halvren {

namespace detail {

// One task of the pool, shared by the queue and its group.
struct YPoolTask {
    std::function<void()> fn;
    std::atomic<bool> claimed{false};
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;

    bool claim() noexcept { return !claimed.exchange(true, std::memory_order_acq_rel); }
    // Runs the task unless another thread has claimed it; true if it ran here.
    bool runIfUnclaimed() noexcept;
    void waitDone() {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return done; });
    }
};

}  // namespace detail

namespace {

using detail::YPoolTask;

// True on the pool's workers, and on a caller while it works on its own
// tasks: calls made there run on the thread alone.
thread_local bool tlInside = false;

struct InsideGuard {
    InsideGuard() : previous(tlInside) { tlInside = true; }
    ~InsideGuard() { tlInside = previous; }
    bool previous;
};

std::atomic<unsigned> gThreads{0};  // 0 until first read

unsigned usableCores() noexcept {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// HALVREN_NUM_THREADS: digits only, 1 to maxNumThreads(). An empty value
// counts as unset; anything else is reported and ignored.
unsigned initialThreads() noexcept {
    const unsigned cores = std::clamp(usableCores(), 1u, maxNumThreads());
    const char* text = std::getenv("HALVREN_NUM_THREADS");
    if (!text || !*text) return cores;
    const char* end = text + std::strlen(text);
    unsigned value = 0;
    const bool digits = std::all_of(text, end, [](char c) { return c >= '0' && c <= '9'; });
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (digits && ec == std::errc() && ptr == end && value >= 1 && value <= maxNumThreads()) return value;
    try {
        std::cerr << "halvren: HALVREN_NUM_THREADS=\"" << text << "\" is not a number from 1 to "
                  << maxNumThreads() << "; using " << cores << " threads\n";
    } catch (...) {
    }
    return cores;
}

class Pool {
public:
    // Never destroyed: idle workers sleep until the process ends, and no
    // exit handler waits for them.
    static Pool& instance() {
        static Pool* pool = new Pool;
        return *pool;
    }

    void post(std::shared_ptr<YPoolTask> task) {
        std::unique_lock lock(_m);
        _queue.push_back(std::move(task));
        if (_idle < _queue.size() && _workers->size() < _target) {
            try {
                const unsigned index = static_cast<unsigned>(_workers->size());
                _workers->emplace_back(&Pool::_work, this, index);
            } catch (...) {
                // No thread to be had: the waiting caller runs the task.
            }
        }
        lock.unlock();
        _cv.notify_one();
    }

    void resize(unsigned workers) {
        std::lock_guard resizing(_resizeMutex);
        std::vector<std::thread> leaving;
        {
            std::lock_guard lock(_m);
            _target = workers;
            for (std::size_t i = workers; i < _workers->size(); ++i)
                leaving.push_back(std::move((*_workers)[i]));
            if (_workers->size() > workers) _workers->resize(workers);
        }
        _cv.notify_all();
        for (std::thread& t : leaving) t.join();
    }

private:
    Pool() : _workers(new std::vector<std::thread>), _target(numThreads() - 1) {
        pthread_atfork([] { instance()._prepareFork(); }, [] { instance()._parentFork(); },
                       [] { instance()._childFork(); });
    }

    void _work(unsigned index) {
        tlInside = true;
        std::unique_lock lock(_m);
        for (;;) {
            if (index >= _target) return;
            if (_queue.empty()) {
                ++_idle;
                _cv.wait(lock);
                --_idle;
                continue;
            }
            std::shared_ptr<YPoolTask> task = std::move(_queue.front());
            _queue.pop_front();
            lock.unlock();
            task->runIfUnclaimed();
            task.reset();
            lock.lock();
        }
    }

    // A forked child has none of the workers: it forgets them (their thread
    // objects are left unjoined on purpose) and starts its own when needed.
    void _prepareFork() {
        _resizeMutex.lock();
        _m.lock();
    }
    void _parentFork() {
        _m.unlock();
        _resizeMutex.unlock();
    }
    void _childFork() {
        _workers = new std::vector<std::thread>;
        _queue.clear();
        _idle = 0;
        _m.unlock();
        _resizeMutex.unlock();
    }

    std::mutex _resizeMutex;  // one resize at a time, joins included
    std::mutex _m;
    std::condition_variable _cv;
    std::deque<std::shared_ptr<YPoolTask>> _queue;
    std::vector<std::thread>* _workers;
    unsigned _target;
    std::size_t _idle = 0;
};

}  // namespace

bool detail::YPoolTask::runIfUnclaimed() noexcept {
    if (!claim()) return false;
    {
        InsideGuard inside;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        fn = nullptr;
    }
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    return true;
}

unsigned numThreads() noexcept {
    const unsigned n = gThreads.load(std::memory_order_acquire);
    if (n) return n;
    static const unsigned initial = initialThreads();
    unsigned expected = 0;
    gThreads.compare_exchange_strong(expected, initial, std::memory_order_acq_rel);
    return gThreads.load(std::memory_order_acquire);
}

void setNumThreads(int n) {
    if (n < 1 || unsigned(n) > maxNumThreads())
        throw YOutOfRangeException("setNumThreads: " + std::to_string(n) +
                                   " is not a number of threads from 1 to " +
                                   std::to_string(maxNumThreads()));
    if (tlInside) throw YRuntimeException("setNumThreads: called from a task of the thread pool");
    numThreads();  // the environment is read before it is overridden
    gThreads.store(static_cast<unsigned>(n), std::memory_order_release);
    Pool::instance().resize(static_cast<unsigned>(n) - 1);
}

void detail::parallelForImpl(std::size_t count, unsigned maxThreads, bool (*call)(void*, std::size_t),
                             void* body) {
    if (count == 0) return;
    const std::size_t threads = std::min<std::size_t>({numThreads(), std::max(maxThreads, 1u), count});
    if (threads < 2 || tlInside) {
        InsideGuard inside;
        for (std::size_t i = 0; i < count; ++i)
            if (!call(body, i)) return;
        return;
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex errorMutex;
    std::size_t errorIndex = SIZE_MAX;
    std::exception_ptr error;
    // The stop flag is looked at before an index is taken, so that every
    // index handed out runs to its end.
    const auto loop = [&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            bool go;
            try {
                go = call(body, i);
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (i < errorIndex) {
                    errorIndex = i;
                    error = std::current_exception();
                }
                go = false;
            }
            if (!go) {
                stop.store(true, std::memory_order_relaxed);
                return;
            }
        }
    };
    {
        YTaskGroup helpers;
        try {
            for (std::size_t k = 1; k < threads; ++k) helpers.run(loop);
        } catch (...) {
            stop.store(true, std::memory_order_relaxed);  // the helpers started end with their index
            throw;
        }
        {
            InsideGuard inside;
            loop();
        }
        helpers.wait();
    }
    if (error) std::rethrow_exception(error);
}

YTaskGroup::YTaskGroup() = default;

YTaskGroup::~YTaskGroup() {
    for (const auto& task : _tasks) {
        if (task->claim())
            task->fn = nullptr;  // never started: dropped
        else
            task->waitDone();
    }
}

void YTaskGroup::run(std::function<void()> task) {
    auto t = std::make_shared<YPoolTask>();
    t->fn = std::move(task);
    _tasks.push_back(t);
    if (numThreads() < 2 || tlInside) {
        t->runIfUnclaimed();
        return;
    }
    try {
        Pool::instance().post(std::move(t));
    } catch (...) {
        // Not queued: wait() runs it.
    }
}

void YTaskGroup::wait() {
    std::exception_ptr first;
    for (const auto& task : _tasks) {
        if (!task->runIfUnclaimed()) task->waitDone();
        if (task->error && !first) first = task->error;
    }
    _tasks.clear();
    if (first) std::rethrow_exception(first);
}

}  // namespace halvren
