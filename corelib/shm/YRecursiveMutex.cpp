#include <halvren/YRecursiveMutex.h>

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <boost/interprocess/exceptions.hpp>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>
#include <type_traits>

namespace halvren {

namespace {

constexpr std::uint32_t noOwner = std::numeric_limits<std::uint32_t>::max();
// Failed attempts between two sleeps of a waiter.
constexpr unsigned yieldsBeforeSleep = 8;

static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && std::atomic<std::uint32_t>::is_always_lock_free,
              "the mutex must be plain 32-bit words usable across processes");

// The kernel's thread id: unique among the live threads of the machine (of one
// pid namespace), positive, never all bits set.
std::uint32_t currentThreadId() noexcept {
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(::gettid());
    return id;
}

[[noreturn]] void throwOverflow() {
    throw boost::interprocess::interprocess_exception(
        "boost::interprocess::spin_recursive_mutex recursive lock overflow");
}

}  // namespace

static_assert(sizeof(YRecursiveMutex) == 16 && std::is_standard_layout_v<YRecursiveMutex>,
              "YRecursiveMutex is four 32-bit words");

YRecursiveMutex::YRecursiveMutex() noexcept : _lockCount(0), _lockWord(0), _recursion(0), _owner(noOwner) {}

void YRecursiveMutex::_takeOver(std::uint32_t self) noexcept {
    _recursion.store(1, std::memory_order_relaxed);
    _lockCount.store(1, std::memory_order_relaxed);
    _owner.store(self, std::memory_order_relaxed);
}

// The holder's thread is gone when no thread of that id exists (a thread id
// of another process is found by kill() too; EPERM means it exists). Then the
// lock word is handed over in one step, so of several waiters one wins.
bool YRecursiveMutex::_takeFromDeadHolder(std::uint32_t self) noexcept {
    std::uint32_t holder = _lockWord.load();
    if (holder == 0 || holder == self) return false;
    if (::kill(static_cast<pid_t>(holder), 0) == 0 || errno != ESRCH) return false;
    return _lockWord.compare_exchange_strong(holder, self);
}

void YRecursiveMutex::lock() {
    const std::uint32_t self = currentThreadId();
    if (_owner.load(std::memory_order_relaxed) == self) {
        if (_recursion.load(std::memory_order_relaxed) == noOwner) throwOverflow();
        _recursion.fetch_add(1, std::memory_order_relaxed);
        _lockCount.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    for (unsigned failed = 0;; ++failed) {
        std::uint32_t expected = 0;
        if (_lockWord.compare_exchange_strong(expected, self)) break;
        if (failed % yieldsBeforeSleep == yieldsBeforeSleep - 1) {
            if (_takeFromDeadHolder(self)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            ::sched_yield();
        }
    }
    _takeOver(self);
}

bool YRecursiveMutex::tryLock() {
    const std::uint32_t self = currentThreadId();
    if (_owner.load(std::memory_order_relaxed) == self) {
        if (_recursion.load(std::memory_order_relaxed) == noOwner) throwOverflow();
        _recursion.fetch_add(1, std::memory_order_relaxed);
        _lockCount.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    std::uint32_t expected = 0;
    if (!_lockWord.compare_exchange_strong(expected, self) && !_takeFromDeadHolder(self)) return false;
    _takeOver(self);
    return true;
}

void YRecursiveMutex::unlock() noexcept {
    _lockCount.fetch_sub(1, std::memory_order_relaxed);
    if (_recursion.fetch_sub(1, std::memory_order_relaxed) > 1) return;
    // The owner is cleared before the word is released, so it can never
    // overwrite the id of the next owner.
    _owner.store(noOwner, std::memory_order_relaxed);
    std::uint32_t expected = currentThreadId();
    _lockWord.compare_exchange_strong(expected, 0);
}

}  // namespace halvren
