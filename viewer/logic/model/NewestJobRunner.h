#pragma once
// Runs a view's whole-image jobs (region statistics, peak search) away from
// the GUI thread, one at a time, on a thread of its own. A job posted while
// another runs waits in a single place, and a later post replaces it: of a
// burst of requests (a region dragged across the image) only the running one
// and the newest are computed. Jobs hand their results back themselves (a
// queued call into the GUI thread, checked against a request counter there);
// wait() is for a caller that needs the result at once.

#include <condition_variable>
#include <functional>
#include <mutex>

#include <QThreadPool>

namespace ostrel {

class NewestJobRunner {
public:
    NewestJobRunner();
    // Drops the waiting job and waits for the running one.
    ~NewestJobRunner();
    NewestJobRunner(const NewestJobRunner&) = delete;
    NewestJobRunner& operator=(const NewestJobRunner&) = delete;

    // Queues job in place of the one still waiting, if any. The job must not
    // throw; it runs unless dropped or replaced first.
    void post(std::function<void()> job);
    // Drops the waiting job and waits for the running one.
    void stop();
    // Returns once no job waits or runs.
    void wait();

private:
    void _run();

    std::mutex _mutex;
    std::condition_variable _idle;
    std::function<void()> _waiting;
    bool _running = false;
    QThreadPool _pool;
};

}  // namespace ostrel
