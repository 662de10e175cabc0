#pragma once
// The one pool of worker threads of the libraries. Its size follows
// numThreads() (YThreads.h): numThreads() - 1 workers, started when first
// needed, since the calling thread always does its share of the work.
//
// Every call returns only when all of its tasks have ended, and hands the
// first exception of its tasks (std::bad_alloc included) back to the caller.
// A call made from inside a task (a nested call) runs on that task's thread
// alone, so that tasks never wait for the pool they occupy.

#include <climits>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include <halvren/YExport.h>
#include <halvren/YThreads.h>

namespace halvren {

namespace detail {
struct YPoolTask;
HALVREN_EXPORT void parallelForImpl(std::size_t count, unsigned maxThreads, bool (*call)(void*, std::size_t),
                                    void* body);
}  // namespace detail

// Calls body(i) for every i in [0, count) on at most min(numThreads(),
// maxThreads) threads, the caller's included. The indices are handed out in
// increasing order. A body returning bool may return false to stop the
// handing out: the indices handed out before still run to their end. After an
// exception no further index is handed out, and the exception of the least
// index is rethrown.
template <class F>
void parallelFor(std::size_t count, F&& body, unsigned maxThreads = UINT_MAX) {
    using Body = std::remove_reference_t<F>;
    detail::parallelForImpl(
        count, maxThreads,
        [](void* b, std::size_t i) -> bool {
            if constexpr (std::is_same_v<std::invoke_result_t<Body&, std::size_t>, bool>) {
                return (*static_cast<Body*>(b))(i);
            } else {
                (*static_cast<Body*>(b))(i);
                return true;
            }
        },
        const_cast<void*>(static_cast<const void*>(std::addressof(body))));
}

// Tasks that run beside the caller's own work. run() hands a task to a free
// worker; with one thread, or inside a pooled task, it runs the task at once.
// wait() runs the tasks no worker has taken yet on the caller's thread, waits
// for the others and rethrows the first exception in the order of run(). The
// destructor waits as well (and drops the exceptions).
class HALVREN_EXPORT YTaskGroup {
public:
    YTaskGroup();
    ~YTaskGroup();
    YTaskGroup(const YTaskGroup&) = delete;
    YTaskGroup& operator=(const YTaskGroup&) = delete;

    void run(std::function<void()> task);
    void wait();

private:
    std::vector<std::shared_ptr<detail::YPoolTask>> _tasks;
};

}  // namespace halvren
