#pragma once
// Member bodies of YNotificationChain; included only by its instantiation file.

#include <halvren/YInterprocessSettings.h>

#include <boost/interprocess/sync/scoped_lock.hpp>
#include <cassert>

#include <halvren/YNotificationChain.h>

namespace halvren {

namespace detail {
// One level of the chain's mutex, held for the length of an operation and
// given back on every way out.
class YOwnLevel {
public:
    explicit YOwnLevel(YRecursiveMutex& mutex) : _mutex(mutex) { _mutex.lock(); }
    ~YOwnLevel() { _mutex.unlock(); }
    YOwnLevel(const YOwnLevel&) = delete;
    YOwnLevel& operator=(const YOwnLevel&) = delete;

private:
    YRecursiveMutex& _mutex;
};
}  // namespace detail

template <class Alloc>
YNotificationChain<Alloc>::YNotificationChain(const Alloc& allocator)
    : _alloc(allocator), _mutex(), _waitingList(allocator), _wakeChain(allocator) {}

template <class Alloc>
void YNotificationChain<Alloc>::_notifyNext() {
    if (_wakeChain.empty()) return;
    WaitingPair& front = _wakeChain.front();
    front.notified = true;
    front.condition.notify_one();
}

template <class Alloc>
void YNotificationChain<Alloc>::_appendToWaitingListAndWait(List& list) {
    detail::YOwnLevel own(_mutex);
    list.emplace_back();  // no room: nothing appended, the own level goes back
    WaitingPair& entry = list.back();
    // The caller's levels and the own one; all but the own one are given up
    // here, and the wait gives up that one while the thread sleeps.
    const std::int32_t levels = _mutex.lockCount();
    for (std::int32_t i = 1; i < levels; ++i) _mutex.unlock();
    try {
        boost::interprocess::scoped_lock<YRecursiveMutex> held(_mutex, boost::interprocess::accept_ownership);
        try {
            while (!entry.notified) entry.condition.wait(held);
        } catch (...) {
            held.release();  // the wait takes the level back before it throws
            throw;
        }
        held.release();
    } catch (...) {
        _abandon(&entry);
        for (std::int32_t i = 1; i < levels; ++i) _mutex.lock();
        throw;
    }
    for (std::int32_t i = 1; i < levels; ++i) _mutex.lock();
    assert(!_wakeChain.empty() && &_wakeChain.front() == &entry && "YNotificationChain: woken out of turn");
    _wakeChain.pop_front();
    _notifyNext();
}

// A wait that failed inside the condition: the entry leaves whichever list
// holds it, and when it had the turn, the turn passes on.
template <class Alloc>
void YNotificationChain<Alloc>::_abandon(const WaitingPair* entry) noexcept {
    for (List* list : {&_waitingList, &_wakeChain}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (&*it != entry) continue;
            const bool hadTurn = entry->notified;
            list->erase(it);
            if (hadTurn) _notifyNext();
            return;
        }
    }
}

// The conditions lock a mutex of Boost's of their own: its time-out comes
// out as YTimeoutException.
template <class Alloc>
void YNotificationChain<Alloc>::wait() {
    image::detail::lockTimeoutsAsOurs([this] { _appendToWaitingListAndWait(_waitingList); });
}

template <class Alloc>
void YNotificationChain<Alloc>::notify() {
    detail::YOwnLevel own(_mutex);
    // Relinks the nodes in their order; nothing is allocated.
    if (!_waitingList.empty()) _wakeChain.splice(_wakeChain.end(), _waitingList);
    image::detail::lockTimeoutsAsOurs([this] { _notifyNext(); });
}

template <class Alloc>
void YNotificationChain<Alloc>::waitAndWake() {
    detail::YOwnLevel own(_mutex);
    notify();
    if (_wakeChain.empty()) return;
    image::detail::lockTimeoutsAsOurs([this] { _appendToWaitingListAndWait(_wakeChain); });
}

}  // namespace halvren
