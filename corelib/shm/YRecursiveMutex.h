#pragma once
// A recursive lock made of four 32-bit words and no operating-system object:
// placed in a shared-memory segment, it is locked by threads of every process
// that maps the segment. Waiters yield the processor, and sleep 1 ms after
// repeated failed attempts. A holder whose thread no longer exists (its
// process was killed, say) is noticed by a waiter at such a sleep, which then
// takes the lock over as if it had been released: what the lock guarded may
// have been left half changed by the dead holder.

#include <atomic>
#include <cstdint>

#include <halvren/YExport.h>

namespace halvren {

class HALVREN_EXPORT YRecursiveMutex {
public:
    YRecursiveMutex() noexcept;
    YRecursiveMutex(const YRecursiveMutex&) = delete;
    YRecursiveMutex& operator=(const YRecursiveMutex&) = delete;

    // Returns once the calling thread holds the lock (one level deeper when it
    // held it already). Throws boost::interprocess::interprocess_exception on
    // recursion overflow, changing nothing.
    void lock();
    // One attempt without waiting: true when the calling thread now holds the
    // lock, false when another thread holds it (a dead holder's lock is
    // taken over).
    bool tryLock();
    // Gives up one level. Only the owner may call it, once per lock level.
    void unlock() noexcept;
    // Lock levels held; a plain read that may be stale for other threads.
    std::int32_t lockCount() const noexcept { return _lockCount.load(std::memory_order_relaxed); }

private:
    void _takeOver(std::uint32_t self) noexcept;
    bool _takeFromDeadHolder(std::uint32_t self) noexcept;

    std::atomic<std::int32_t> _lockCount;
    std::atomic<std::uint32_t> _lockWord;   // 0 free, else the system thread id of the holder
    std::atomic<std::uint32_t> _recursion;  // levels held by the owner
    std::atomic<std::uint32_t> _owner;      // system thread id; all bits set: none
};

}  // namespace halvren
