// The recursive spin mutex and the notification chain, between threads and
// between two processes that map one segment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/interprocess/exceptions.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YNotificationChain.h>
#include <halvren/YRecursiveMutex.h>
#include <halvren/YShmImage.h>
#include "shm_support.h"

using namespace halvren;
using namespace std::chrono_literals;
using HeapChain = YNotificationChain<std::allocator<char>>;
using ShmChain = YNotificationChain<image::YShmAllocator>;

namespace {

// A recursive mutex lets its owner in again, so only another thread can tell whether it is free.
// The join makes the result readable and ensures that a lock taken here is released before the
// function returns.
bool tryLockElsewhere(YRecursiveMutex& m) {
    bool taken = false;
    std::thread([&] {
        taken = m.tryLock();
        if (taken) m.unlock();
    }).join();
    return taken;
}

// A thread that waits on the chain and records its turn in log. Returns once
// the thread is surely waiting: it took the lock before waiting, and the lock
// comes free only when the wait has begun.
template <class Chain>
std::thread startWaiter(Chain& chain, std::vector<int>& log, int tag) {
    // The thread refers to this local variable, which is sound because the function cannot return
    // before the flag is set and the thread does not touch it afterwards.
    std::atomic<bool> locked{false};
    std::thread t([&chain, &log, &locked, tag] {
        chain.lock();
        locked = true;
        chain.wait();
        // The chain's lock is held again once wait() returns, so it also guards the log against
        // the other waiters.
        log.push_back(tag);
        chain.unlock();
    });
    while (!locked) std::this_thread::yield();
    chain.lock();
    chain.unlock();
    return t;
}

}  // namespace

TEST(RecursiveMutex, LevelsAndOtherThreads) {
    YRecursiveMutex m;
    EXPECT_EQ(m.lockCount(), 0);
    EXPECT_TRUE(tryLockElsewhere(m));
    m.lock();
    m.lock();
    EXPECT_TRUE(m.tryLock());  // the owner goes one level deeper
    EXPECT_EQ(m.lockCount(), 3);
    m.unlock();
    m.unlock();
    // Two of three levels are given back, so the mutex must still keep others out.
    EXPECT_FALSE(tryLockElsewhere(m));
    EXPECT_EQ(m.lockCount(), 1);
    m.unlock();
    EXPECT_TRUE(tryLockElsewhere(m));
    EXPECT_EQ(m.lockCount(), 0);
}

TEST(RecursiveMutex, RecursionOverflowChangesNothing) {
    YRecursiveMutex m;
    m.lock();
    // The third word is the recursion level (the layout every process shares).
    auto* recursion = reinterpret_cast<std::atomic<std::uint32_t>*>(reinterpret_cast<char*>(&m) + 8);
    // Puts the level at its limit directly, so that the next lock overflows without billions of
    // calls.
    recursion->store(std::numeric_limits<std::uint32_t>::max());
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            // The cast gives both branches of the conditional the type void. The first round tests
            // lock(), the second tryLock().
            attempt == 0 ? m.lock() : void(m.tryLock());
            ADD_FAILURE() << "no overflow error";
        } catch (const boost::interprocess::interprocess_exception& e) {
            EXPECT_STREQ(e.what(), "boost::interprocess::spin_recursive_mutex recursive lock overflow");
        }
        // A refused call must not let the level wrap to 0, which would make a held mutex look as
        // if it had no levels.
        EXPECT_EQ(recursion->load(), std::numeric_limits<std::uint32_t>::max());
        EXPECT_EQ(m.lockCount(), 1);
    }
    // Matches the single lock() really taken, so that one unlock() frees the mutex.
    recursion->store(1);
    m.unlock();
    EXPECT_TRUE(tryLockElsewhere(m));
}

TEST(RecursiveMutex, ExcludesThreads) {
    YRecursiveMutex m;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                m.lock();
                m.lock();
                // The read and the write are separate steps on a plain long. If two threads were
                // ever inside together, updates would be lost and the sum would stay below 4 *
                // 20000. The inner unlock() must not let others in either, since the outer level
                // is still held.
                const long seen = counter;
                counter = seen + 1;
                m.unlock();
                m.unlock();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(m.lockCount(), 0);
}

TEST(RecursiveMutexProcess, ExcludesTheOtherProcess) {
    shmtest::ScopedSegment s(1 << 16);
    auto* m = s.segment->find_or_construct<YRecursiveMutex>("m")();
    shmtest::HelperProcess helper;
    ASSERT_EQ(helper.call("open " + s.name), "ok");
    ASSERT_EQ(helper.call("lock m"), "count 1");
    EXPECT_FALSE(m->tryLock());
    // The helper already owns the mutex, so this takes it to level 2. The first unlock then leaves
    // 1, which still shuts this process out, and the second leaves 0.
    EXPECT_EQ(helper.call("trylock m"), "true");
    EXPECT_EQ(helper.call("unlock m"), "count 1");
    EXPECT_FALSE(m->tryLock());
    EXPECT_EQ(helper.call("unlock m"), "count 0");
    EXPECT_TRUE(m->tryLock());
    EXPECT_EQ(helper.call("trylock m"), "false");
    m->unlock();
    EXPECT_EQ(helper.finish(), 0);
}

TEST(RecursiveMutexProcess, AHolderKilledAtAnyPointIsTakenOver) {
    alarm(60);  // a lock never given back fails the test instead of hanging the run
    shmtest::ScopedSegment s(1 << 16);
    auto* m = s.segment->find_or_construct<YRecursiveMutex>("m")();
    std::mt19937 random(std::random_device{}());
    int rounds = 0, heldAtKill = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // At least 10 rounds run. If no kill has hit a held lock by then, rounds go on until one does
    // or five seconds have passed.
    while (rounds < 10 || (heldAtKill == 0 && std::chrono::steady_clock::now() < end)) {
        ++rounds;
        shmtest::HelperProcess helper;
        ASSERT_EQ(helper.call("open " + s.name), "ok");
        ASSERT_EQ(helper.call("hammer m"), "hammering");
        // The random delay, up to 2 milliseconds, spreads the kills over different points of the
        // helper's lock and unlock cycle.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
        helper.kill();
        // This process holds nothing here, so a count other than 0 is what the killed helper left
        // behind.
        heldAtKill += m->lockCount() != 0;
        m->lock();  // returns also when the dead helper held it
        m->lock();
        // Exactly the two levels taken here: the dead holder's levels must not be added to those
        // of the new owner.
        EXPECT_EQ(m->lockCount(), 2);
        m->unlock();
        m->unlock();
        EXPECT_EQ(m->lockCount(), 0);
    }
    std::printf("%d kill rounds survived, %d with the lock held by the killed process\n", rounds, heldAtKill);
    // If no kill hit a held lock, the takeover was never exercised, and the test must not pass.
    EXPECT_GT(heldAtKill, 0);
    alarm(0);
}

// Boost's allocator lock of a segment cannot tell a dead holder: a process
// killed while allocating leaves a segment that others cannot use, and maybe
// an inconsistent one. They get the library's YTimeoutException instead of
// waiting forever, and a new segment serves again.
TEST(SegmentProcess, AnAllocatorKilledInsideTheSegmentGivesAnErrorNotAHang) {
    alarm(60);
    std::mt19937 random(std::random_device{}());
    int rounds = 0, refused = 0;
    // Whether a kill lands inside the allocator is chance, so rounds repeat until one does. Each
    // has a fresh segment, because one left locked cannot be used again.
    while (refused == 0 && rounds < 30) {
        ++rounds;
        shmtest::ScopedSegment s(1 << 20, "churn");
        shmtest::HelperProcess helper;
        ASSERT_EQ(helper.call("open " + s.name), "ok");
        ASSERT_EQ(helper.call("churn"), "churning");
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
        helper.kill();
        try {
            // If the kill missed the allocator's lock, this pair succeeds, leaves nothing behind
            // and the next round starts.
            s.segment->deallocate(s.segment->allocate(64));
        } catch (const YTimeoutException& e) {
            EXPECT_NE(std::string(e.what()).find("died holding it"), std::string::npos) << e.what();
            EXPECT_EQ(e.elapsed(), 5.0);
            ++refused;
        }
    }
    std::printf("%d kill rounds, %d segments left locked by the killed process and refused\n", rounds,
                refused);
    EXPECT_GT(refused, 0);
    alarm(0);
}

// An image of this process whose segment's allocator lock a killed process
// held: destroying it cannot give its blocks back. It leaves them to the
// segment and says so; it never throws (a destructor that did would end the
// process).
TEST(SegmentProcess, AnImageDestroyedAfterAnAllocatorDiedHoldingTheLockIsLeftToTheSegment) {
    alarm(120);
    shmtest::ScopedSegment s(1 << 20, "held");
    // The image object itself is on the heap and its blocks are in the segment. It is built before
    // the helper takes the allocator's lock, and the pointer lets the test choose when the
    // destructor runs.
    auto image = std::make_unique<image::YShmImage>(16u, 8u, s.alloc(), datatypes::UINT, 32u);
    shmtest::HelperProcess helper;
    ASSERT_EQ(helper.call("open " + s.name), "ok");
    // The reply arrives before the kill, so the lock is known to be held and no repeated rounds
    // are needed.
    ASSERT_EQ(helper.call("holdalloc"), "holding");
    helper.kill();
    EXPECT_THROW(s.segment->allocate(64), YTimeoutException);  // the lock is the allocator's
    // The destructor cannot report by exception, so its message on stderr is the only sign the
    // test can check.
    testing::internal::CaptureStderr();
    image.reset();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("left to its segment"), std::string::npos) << log;
    EXPECT_NE(log.find("died holding it"), std::string::npos) << log;
    alarm(0);
}

TEST(NotificationChain, NothingToWake) {
    HeapChain chain{std::allocator<char>()};
    // Without waiters both calls have to return at once, and waitAndWake(), called here without
    // the lock, must leave no level behind.
    chain.notify();
    chain.waitAndWake();
    EXPECT_EQ(chain.lockCount(), 0);
    EXPECT_TRUE(chain.tryLock());
    chain.unlock();
}

TEST(NotificationChain, WakesInOrderOneAtATime) {
    HeapChain chain{std::allocator<char>()};
    std::vector<int> log;
    std::vector<std::thread> threads;
    // Each call returns only when its thread is waiting, which fixes the order of the queue as 1,
    // 2, 3.
    for (int tag : {1, 2, 3}) threads.push_back(startWaiter(chain, log, tag));
    // One notification serves all three waiters, passed on from one to the next. If they woke
    // together, the log could come out in another order.
    chain.notify();
    for (auto& t : threads) t.join();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

TEST(NotificationChain, WaitGivesUpAndRestoresEveryLevel) {
    HeapChain chain{std::allocator<char>()};
    std::atomic<bool> waiting{false};
    // Starts at a value no correct run yields, so a result that was never stored cannot pass.
    std::int32_t levelsAfter = -1;
    std::thread t([&] {
        chain.lock();
        chain.lock();
        chain.lock();
        waiting = true;
        chain.wait();
        levelsAfter = chain.lockCount();
        chain.unlock();
        chain.unlock();
        chain.unlock();
    });
    while (!waiting) std::this_thread::yield();
    // This succeeds only if wait() gave up all three levels. It also ensures that the notification
    // below cannot come before the wait has begun.
    chain.lock();  // free while the waiter sleeps
    chain.unlock();
    chain.notify();
    t.join();
    EXPECT_EQ(levelsAfter, 3);
}

TEST(NotificationChain, LaterWaiterNeedsLaterNotification) {
    HeapChain chain{std::allocator<char>()};
    std::vector<int> log;
    std::thread a = startWaiter(chain, log, 1);
    chain.notify();
    a.join();
    std::thread b = startWaiter(chain, log, 2);
    // Gives the second waiter time to log its tag if the earlier notification wrongly woke it.
    std::this_thread::sleep_for(100ms);
    // The second thread is still alive, so the log may only be read under the lock.
    chain.lock();
    EXPECT_EQ(log.size(), 1u);
    chain.unlock();
    chain.notify();
    b.join();
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
}

TEST(NotificationChain, WaitAndWakeComesLast) {
    HeapChain chain{std::allocator<char>()};
    std::vector<int> log;
    std::thread a = startWaiter(chain, log, 1);
    std::thread b = startWaiter(chain, log, 2);
    chain.lock();
    // Called with one level held, it wakes both waiters and returns after their turns with that
    // level restored. The 0 is therefore logged last, and still under the lock.
    chain.waitAndWake();
    log.push_back(0);
    EXPECT_EQ(chain.lockCount(), 1);
    chain.unlock();
    a.join();
    b.join();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 0}));
}

TEST(NotificationChain, TwoNotificationsBeforeTheFrontRuns) {
    HeapChain chain{std::allocator<char>()};
    std::vector<int> log;
    std::thread a = startWaiter(chain, log, 1);
    std::thread b = startWaiter(chain, log, 2);
    // Holding the lock across both calls keeps a woken waiter from running in between. The second
    // call meets a wake-up still in progress and must neither repeat a turn nor change the order.
    chain.lock();
    chain.notify();
    chain.notify();
    chain.unlock();
    a.join();
    b.join();
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    chain.notify();  // both lists are empty again
}

TEST(NotificationChainProcess, WakesWaitersOfTwoProcessesInOrder) {
    shmtest::ScopedSegment s(1 << 20);
    ShmChain* chain = s.segment->find_or_construct<ShmChain>("chain")(s.alloc());
    // The log lies in the segment because both processes write their turns to it; a vector of this
    // process would be out of the helper's reach.
    auto* turns = s.segment->find_or_construct<shmtest::TurnLog>("chain.log")();
    shmtest::HelperProcess helper;
    ASSERT_EQ(helper.call("open " + s.name), "ok");

    // Does the work of startWaiter, but records the turn in the shared log.
    auto waiter = [&](std::uint32_t tag) {
        std::atomic<bool> locked{false};
        std::thread t([&, tag] {
            chain->lock();
            locked = true;
            chain->wait();
            // The entry and the counter change under the chain's lock, which excludes the other
            // process as well as other threads.
            turns->tags[turns->count++] = tag;
            chain->unlock();
        });
        while (!locked) std::this_thread::yield();
        chain->lock();
        chain->unlock();
        return t;
    };
    std::thread first = waiter(1);
    // Sent without awaiting the outcome, because the helper answers twice: "locked" before it
    // sleeps and "woke 2" after the notification.
    helper.send("wait chain 2");
    ASSERT_EQ(helper.reply(), "locked");
    chain->lock();  // comes free once the helper sleeps in its wait
    chain->unlock();
    // The queue now alternates between the processes, so the wake-up has to cross over to the
    // helper and back again.
    std::thread third = waiter(3);

    chain->notify();
    first.join();
    EXPECT_EQ(helper.reply(), "woke 2");
    third.join();
    // Stops the test before entries are read that may never have been written.
    ASSERT_EQ(turns->count, 3u);
    EXPECT_EQ(std::vector<std::uint32_t>(turns->tags, turns->tags + 3),
              (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(helper.finish(), 0);
}

TEST(NotificationChain, FullSegmentRefusesTheWaiterAndKeepsItsLevels) {
    shmtest::ScopedSegment s(1 << 14);
    ShmChain* chain = s.segment->construct<ShmChain>("chain")(s.alloc());
    std::vector<void*> filler;
    // Halving the chunk from 1024 down to 8 bytes fills ever smaller gaps, until a waiter finds no
    // room for its entry. The nothrow call returns null when a size no longer fits, which ends the
    // inner loop.
    for (std::size_t chunk = 1024; chunk >= 8; chunk /= 2) {
        while (void* p = s.segment->allocate(chunk, std::nothrow)) filler.push_back(p);
    }
    chain->lock();
    chain->lock();
    // Waiting needs memory in the segment. The failure has to come before the lock is given up, or
    // the caller would go on without the two levels it believes it holds.
    EXPECT_THROW(chain->wait(), boost::interprocess::bad_alloc);
    EXPECT_EQ(chain->lockCount(), 2);
    chain->unlock();
    chain->unlock();
    bool freeElsewhere = false;
    // Asked from another thread, because this one could take the lock again even if a level had
    // been left over.
    std::thread([&] {
        freeElsewhere = chain->tryLock();
        if (freeElsewhere) chain->unlock();
    }).join();
    EXPECT_TRUE(freeElsewhere);

    // With room again, the chain works as before.
    for (void* p : filler) s.segment->deallocate(p);
    std::vector<int> log;
    std::thread waiter = startWaiter(*chain, log, 1);
    chain->notify();
    waiter.join();
    EXPECT_EQ(log, std::vector<int>{1});
}
