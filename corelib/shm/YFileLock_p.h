#pragma once
// An advisory whole-file lock of its own open file description (flock): two
// locks on one file in one process are two locks, and closing one never
// drops the other.

#include <string>

namespace halvren::detail {

// Refuses, as YShmNameGuard::checkOwnedByUs does, the file at path (a link
// itself, not followed) when it belongs to another user; returns when it is
// the effective user's or cannot be inspected. For files the caller may not
// open, so that they are refused with the same message as those it may.
void checkOwnerOfPath(const std::string& path, const std::string& what);

class YFileLock {
public:
    // Opens the file, creating it owner-only (0600); a symbolic link or
    // anything but a regular file is refused. Throws YRuntimeException.
    explicit YFileLock(const std::string& path);
    // Closing the descriptor drops any lock still held through it.
    ~YFileLock();
    YFileLock(const YFileLock&) = delete;
    YFileLock& operator=(const YFileLock&) = delete;

    void lock();          // exclusive, waiting as long as needed
    bool tryLock();       // exclusive, without waiting
    void lockSharable();  // shared, waiting as long as needed
    void unlock() noexcept;
    const std::string& path() const noexcept { return _path; }
    // Whether the path still names the file this lock opened (a lock file
    // may be removed while others wait for it; they then open it anew).
    bool isCurrent() const noexcept;
    // Whether this open made the file (it did not exist before).
    bool made() const noexcept { return _made; }

private:
    bool _flock(int operation, const char* what);

    std::string _path;
    int _fd;
    bool _made = false;
};

}  // namespace halvren::detail
