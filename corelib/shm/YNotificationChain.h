#pragma once
// Threads wait under one recursive lock and are woken strictly one after
// another, in the order in which they started to wait. Built inside a
// shared-memory segment (the segment allocator), the chain serves threads of
// every process that maps the segment.

#include <halvren/YInterprocessSettings.h>

#include <boost/container/list.hpp>
#include <boost/interprocess/sync/interprocess_condition_any.hpp>
#include <cstdint>
#include <memory>

#include <halvren/YExport.h>
#include <halvren/YRecursiveMutex.h>
#include <halvren/YShmImageData.h>

namespace halvren {

template <class Alloc>
class YNotificationChain {
public:
    // One waiting thread: it alone sleeps on the condition, until its turn
    // comes and notified is set. Copies are always fresh, unnotified entries.
    struct WaitingPair {
        WaitingPair() = default;
        WaitingPair(const WaitingPair&) noexcept {}
        WaitingPair& operator=(const WaitingPair&) noexcept {
            notified = false;
            return *this;
        }
        bool notified = false;
        boost::interprocess::interprocess_condition_any condition;
    };
    using List =
        boost::container::list<WaitingPair,
                               typename std::allocator_traits<Alloc>::template rebind_alloc<WaitingPair>>;

    explicit YNotificationChain(const Alloc& allocator);
    YNotificationChain(const YNotificationChain&) = delete;
    YNotificationChain& operator=(const YNotificationChain&) = delete;

    void lock() { _mutex.lock(); }
    void unlock() noexcept { _mutex.unlock(); }
    bool tryLock() { return _mutex.tryLock(); }
    std::int32_t lockCount() const noexcept { return _mutex.lockCount(); }

    // Sleeps, with the lock given up entirely, until this thread's turn comes
    // after a later notification; returns holding the lock at the caller's depth.
    void wait();
    // Hands every waiting thread over to the wake chain and wakes its front.
    void notify();
    // notify(), then waits behind every thread handed over so far.
    void waitAndWake();

private:
    void _appendToWaitingListAndWait(List& list);
    void _notifyNext();
    void _abandon(const WaitingPair* entry) noexcept;

    Alloc _alloc;
    YRecursiveMutex _mutex;
    List _waitingList;
    List _wakeChain;
};

extern template class YNotificationChain<std::allocator<char>>;
extern template class YNotificationChain<image::YShmAllocator>;

}  // namespace halvren
