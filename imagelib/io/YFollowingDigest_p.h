#pragma once
// The MD5 of bytes that are still being written (by an encoder) or read (from
// a file), digested by a task of the worker pool as they are handed over.
// Private to libYImage.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <halvren/YThreadPool.h>
#include <yimage/YMd5.h>

namespace halvren::imglib::detail {

// A task of the pool digests each piece as soon as it is handed over. Where
// the pool runs the task on the caller's own thread (one thread, or a call
// made inside a task of the pool) it runs before or after the writer of the
// bytes and digests nothing: finish() then digests the bytes on the caller's
// thread. The bytes must stay until finish() has returned or the object is
// gone; the destructor stops the task after the piece it is digesting.
class YFollowingDigest {
public:
    explicit YFollowingDigest(const unsigned char* bytes);
    YFollowingDigest(const YFollowingDigest&) = delete;
    YFollowingDigest& operator=(const YFollowingDigest&) = delete;
    ~YFollowingDigest();

    // The bytes before ready are final.
    void handOver(std::uint64_t ready);
    // Every byte is handed over; returns the digest of the first size bytes.
    // Called once.
    YMd5& finish(std::uint64_t size);

private:
    void _stop();
    void _follow();

    const unsigned char* _bytes;
    const std::thread::id _caller;
    YMd5 _md5;
    std::mutex _lock;
    std::condition_variable _changed;
    std::uint64_t _ready = 0;   // under _lock
    bool _ended = false;        // under _lock
    std::uint64_t _hashed = 0;  // the task's own, read by finish() after the task
    YTaskGroup _group;          // last: ends before the members its task uses
};

}  // namespace halvren::imglib::detail
