/*
 * Computes an MD5 in a pool task that runs behind the thread producing the bytes. handOver() moves
 * the mark up to which the bytes are final and wakes _follow(), which digests up to it. finish()
 * ends the task, waits for it and digests what is left itself.
 */
#include "YFollowingDigest_p.h"

#include <algorithm>

namespace halvren::imglib::detail {

namespace {
// The most digested between two looks at the stop flag.
constexpr std::uint64_t followPiece = 1u << 20;
}  // namespace

YFollowingDigest::YFollowingDigest(const unsigned char* bytes)
    : _bytes(bytes), _caller(std::this_thread::get_id()) {
    _group.run([this] { _follow(); });
}

YFollowingDigest::~YFollowingDigest() { _stop(); }

void YFollowingDigest::handOver(std::uint64_t ready) {
    {
        std::lock_guard lock(_lock);
        _ready = ready;
    }
    _changed.notify_one();
}

YMd5& YFollowingDigest::finish(std::uint64_t size) {
    handOver(size);
    {
        std::lock_guard lock(_lock);
        _ended = true;
    }
    _changed.notify_one();
    _group.wait();
    // After the wait the task no longer touches _md5 or _hashed, so no lock is needed.
    if (_hashed < size) _md5.append(_bytes + _hashed, size - _hashed);
    _md5.finish();
    return _md5;
}

void YFollowingDigest::_stop() {
    {
        std::lock_guard lock(_lock);
        _ended = true;
        _ready = _hashed;  // nothing more to digest
    }
    _changed.notify_one();
}

void YFollowingDigest::_follow() {
    // Waiting here would block the very thread that hands the bytes over.
    if (std::this_thread::get_id() == _caller) return;
    std::unique_lock lock(_lock);
    for (;;) {
        const std::uint64_t ready = _ready;
        if (ready > _hashed) {
            const std::uint64_t n = std::min(ready - _hashed, followPiece);
            // Digests without the lock, so that handOver() need not wait for a whole piece.
            lock.unlock();
            _md5.append(_bytes + _hashed, n);
            lock.lock();
            _hashed += n;
            continue;
        }
        if (_ended) return;
        _changed.wait(lock, [&] { return _ready > _hashed || _ended; });
    }
}

}  // namespace halvren::imglib::detail
