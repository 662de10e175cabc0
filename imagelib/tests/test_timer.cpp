/*
 * Runs a one-shot timer against the real steady clock: firing, cancelling, restarting, extreme
 * delays and stopping during a callback. Callbacks run on another thread, so they report through
 * atomics captured by reference, which the test thread polls or reads once the timer is done.
 * Loops on isActive() give up after 5 or 10 seconds, so a call that never comes fails a check
 * instead of hanging the run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <yimage/YTimer.h>

using halvren::imglib::YTimer;
using Clock = std::chrono::steady_clock;

namespace {
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
}  // namespace

TEST(Timer, FiresOnceOnItsOwnThread) {
    std::atomic<int> calls{0};
    std::atomic<bool> otherThread{false};
    const auto caller = std::this_thread::get_id();
    const auto t0 = Clock::now();
    std::atomic<double> firedAfter{0};
    // Declared after the atomics its callback refers to, so it is destroyed before them.
    YTimer timer;
    EXPECT_FALSE(timer.isActive());
    timer.stop();  // nothing to stop
    timer.start(0.3, [&] {
        firedAfter = secondsSince(t0);
        otherThread = std::this_thread::get_id() != caller;
        ++calls;
    });
    EXPECT_TRUE(timer.isActive());
    while (timer.isActive() && secondsSince(t0) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(otherThread);
    EXPECT_GE(firedAfter, 0.29);
    EXPECT_LT(firedAfter, 2.0);
}

TEST(Timer, StopCancelsAtOnce) {
    std::atomic<int> calls{0};
    YTimer timer(10, [&] { ++calls; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = Clock::now();
    timer.stop();
    // The delay is 10 s, so a stop that waited for the deadline would take over 9 s and break this
    // bound.
    EXPECT_LT(secondsSince(t0), 1.0);
    EXPECT_FALSE(timer.isActive());
    {
        YTimer armed(10, [&] { ++calls; });  // destroying an armed timer cancels it
    }
    EXPECT_EQ(calls, 0);
}

TEST(Timer, RestartReplacesThePendingCall) {
    std::atomic<int> f{0}, g{0};
    YTimer timer;
    timer.start(0.2, [&] { ++f; });
    timer.start(0.2, [&] { ++g; });
    const auto t0 = Clock::now();
    while (timer.isActive() && secondsSince(t0) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(f, 0);
    EXPECT_EQ(g, 1);
}

TEST(Timer, ZeroNegativeAndHugeDelays) {
    for (double s : {0.0, -1.0}) {
        std::atomic<int> calls{0};
        YTimer timer(s, [&] { ++calls; });
        const auto t0 = Clock::now();
        while (calls == 0 && secondsSince(t0) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(calls, 1) << s;
    }
    std::atomic<int> calls{0};
    YTimer never(1e300, [&] { ++calls; });  // far beyond the clock's range
    // A deadline that wrapped into the past would fire at once, failing this check or the count
    // below.
    EXPECT_TRUE(never.isActive());
    never.stop();
    EXPECT_EQ(calls, 0);
}

TEST(Timer, StopWaitsForARunningCallback) {
    std::atomic<bool> inside{false}, done{false};
    YTimer timer(0, [&] {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        done = true;
    });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    timer.stop();
    // The callback sets done 300 ms after inside, so finding it true here shows that stop()
    // waited.
    EXPECT_TRUE(done);
}
