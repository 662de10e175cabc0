#pragma once
// Runs a callback once, after a delay, on a thread of its own, unless it is
// stopped first.

#include <functional>

#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YTimer {
public:
    YTimer() noexcept;
    YTimer(double seconds, std::function<void()> callback);
    ~YTimer();
    YTimer(const YTimer&) = delete;
    YTimer& operator=(const YTimer&) = delete;

    // (Re)arms the timer: a pending call is cancelled, a running one awaited.
    void start(double seconds, std::function<void()> callback);
    // Cancels a pending call, waits for a running one and ends the worker.
    // Never call start, stop or the destructor from the callback itself.
    void stop();
    // True from start until the callback has returned or the wait was stopped.
    bool isActive() const;

    class YTimerPrivate;

private:
    YTimerPrivate* _d;
};

}  // namespace halvren::imglib
