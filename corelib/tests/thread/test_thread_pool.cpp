// The thread setting and the pool: every index once, the same result on any
// number of threads, no more threads than set, exceptions back to the caller,
// nested calls, task groups, and callers racing a change of the setting.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YThreadPool.h>
#include <halvren/YThreads.h>

using namespace halvren;

namespace {

// Restores the setting a test changes.
struct ThreadsGuard {
    explicit ThreadsGuard(int n) : saved(static_cast<int>(numThreads())) { setNumThreads(n); }
    ~ThreadsGuard() { setNumThreads(saved); }
    int saved;
};

}  // namespace

TEST(ThreadSetting, RangeIsChecked) {
    ThreadsGuard guard(3);
    EXPECT_EQ(numThreads(), 3u);
    for (int bad : {0, -1, static_cast<int>(maxNumThreads()) + 1}) {
        EXPECT_THROW(setNumThreads(bad), YOutOfRangeException) << bad;
        EXPECT_EQ(numThreads(), 3u);
    }
    setNumThreads(1);
    EXPECT_EQ(numThreads(), 1u);
}

// Every index exactly once, on no more threads than allowed, the caller's
// among them; with one thread, the caller's alone. The other threads hold
// their index until the caller has run one (a few seconds at most): on a
// busy machine they could otherwise take every index of a small count
// before the caller takes its first, which is allowed.
TEST(ThreadPool, EveryIndexOnceWithinTheLimit) {
    struct Case {
        int threads;
        std::size_t count;
        unsigned maxThreads;
        std::size_t mostThreads;
    };
    const Case cases[] = {{1, 1000, UINT_MAX, 1}, {4, 1000, UINT_MAX, 4}, {4, 1000, 2, 2},
                          {8, 3, UINT_MAX, 3},    {4, 0, UINT_MAX, 0},    {2, 1, UINT_MAX, 1}};
    for (const Case& c : cases) {
        ThreadsGuard guard(c.threads);
        std::vector<std::atomic<int>> hits(c.count);
        std::mutex m;
        std::set<std::thread::id> all, ids;
        const std::thread::id caller = std::this_thread::get_id();
        // Several calls: the same few workers serve them all.
        for (int round = 0; round < 20; ++round) {
            ids.clear();
            std::atomic<bool> callerRan{false};
            parallelFor(
                c.count,
                [&](std::size_t i) {
                    ++hits[i];
                    if (std::this_thread::get_id() == caller) {
                        callerRan = true;
                    } else {
                        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                        while (!callerRan && std::chrono::steady_clock::now() < deadline)
                            std::this_thread::yield();
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(i % 7 == 0 ? 50 : 0));
                    std::lock_guard lock(m);
                    ids.insert(std::this_thread::get_id());
                },
                c.maxThreads);
            ASSERT_LE(ids.size(), c.mostThreads) << c.threads << " threads";
            if (c.count) {
                ASSERT_TRUE(ids.count(caller)) << c.threads << " threads, round " << round;
            }
            all.insert(ids.begin(), ids.end());
        }
        for (std::size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(hits[i], 20) << c.threads << " threads, index " << i;
        EXPECT_LE(all.size(), std::size_t(c.threads)) << c.threads << " threads";
    }
}

TEST(ThreadPool, SameResultOnOneAndSeveralThreads) {
    std::vector<double> in(100000);
    std::iota(in.begin(), in.end(), 0.5);
    const auto run = [&](int threads) {
        ThreadsGuard guard(threads);
        std::vector<double> out(in.size());
        parallelFor(in.size() / 100, [&](std::size_t k) {
            for (std::size_t i = k * 100; i < (k + 1) * 100; ++i) out[i] = in[i] * in[i] / 3.0;
        });
        return out;
    };
    EXPECT_EQ(run(1), run(6));
}

// The exception of the least failing index comes back, whatever its type, and
// no index is handed out after it; those before it all ran.
TEST(ThreadPool, ExceptionsReachTheCaller) {
    for (int threads : {1, 4}) {
        ThreadsGuard guard(threads);
        std::atomic<std::size_t> ran{0};
        try {
            parallelFor(10000, [&](std::size_t i) {
                ++ran;
                if (i == 300) throw std::bad_alloc();
                if (i == 5000) throw std::logic_error("later");
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::bad_alloc&) {
        }
        EXPECT_GE(ran.load(), 301u);
        // Alone, the caller stops at the failing index. With more threads the
        // others may run every index before the failing one has unwound (a
        // busy machine holds that thread back), so only the count above holds.
        if (threads == 1) {
            EXPECT_LT(ran.load(), 10000u);
        }
        EXPECT_THROW(parallelFor(100,
                                 [](std::size_t i) {
                                     if (i == 99) throw YImageCorruptedException("x");
                                 }),
                     YImageCorruptedException);
    }
}

TEST(ThreadPool, FalseStopsTheHandingOut) {
    ThreadsGuard guard(4);
    std::atomic<std::size_t> ran{0};
    parallelFor(100000, [&](std::size_t i) {
        ++ran;
        return i != 10;
    });
    EXPECT_GE(ran.load(), 11u);
    EXPECT_LT(ran.load(), 100000u);
}

// A task that calls the pool again runs that call itself: nothing waits on
// workers that are all busy.
TEST(ThreadPool, NestedCallsRunInline) {
    ThreadsGuard guard(3);
    std::atomic<int> total{0};
    parallelFor(16, [&](std::size_t) {
        const auto outer = std::this_thread::get_id();
        parallelFor(64, [&](std::size_t) {
            EXPECT_EQ(std::this_thread::get_id(), outer);
            ++total;
        });
        YTaskGroup inner;
        inner.run([&] {
            EXPECT_EQ(std::this_thread::get_id(), outer);
            ++total;
        });
        inner.wait();
    });
    EXPECT_EQ(total, 16 * 65);
    EXPECT_THROW(parallelFor(4, [](std::size_t) { setNumThreads(2); }), YRuntimeException);
    EXPECT_EQ(numThreads(), 3u);
}

TEST(ThreadPool, TaskGroups) {
    for (int threads : {1, 4}) {
        ThreadsGuard guard(threads);
        std::vector<int> out(8, 0);
        YTaskGroup group;
        for (int k = 0; k < 8; ++k) group.run([&out, k] { out[k] = k * k; });
        group.wait();
        EXPECT_EQ(out, (std::vector<int>{0, 1, 4, 9, 16, 25, 36, 49}));

        // The first exception in the order of run().
        for (int k = 0; k < 3; ++k)
            group.run([k] {
                if (k >= 1) throw std::runtime_error(std::to_string(k));
            });
        try {
            group.wait();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "1");
        }
        // Waiting again has nothing left to report.
        EXPECT_NO_THROW(group.wait());
    }
    // The destructor returns only once a started task has ended (the task is
    // seen to start first: on a busy machine a worker may take a while).
    ThreadsGuard guard(2);
    std::atomic<bool> started{false}, finished{false};
    {
        YTaskGroup group;
        group.run([&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!started && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_TRUE(started.load());
    }
    EXPECT_TRUE(finished.load());
}

// Callers on several threads while the setting changes: every call completes
// with every index once (bounded to a fraction of a second; run under a
// thread sanitizer, it checks the pool's own synchronisation).
TEST(ThreadPool, CallersRaceAChangeOfTheSetting) {
    ThreadsGuard guard(4);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c)
        callers.emplace_back([&] {
            while (!stop) {
                std::vector<int> hits(500, 0);
                parallelFor(500, [&](std::size_t i) { ++hits[i]; });
                if (std::count(hits.begin(), hits.end(), 1) != 500) ++failures;
                YTaskGroup g;
                int x = 0;
                g.run([&] { x = 1; });
                g.wait();
                if (x != 1) ++failures;
            }
        });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (int n = 1; std::chrono::steady_clock::now() < end; n = n % 5 + 1) setNumThreads(n);
    stop = true;
    for (auto& t : callers) t.join();
    EXPECT_EQ(failures, 0);
}
