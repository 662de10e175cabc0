/*
 * Opens or creates a lock file, accepts it only if it is a regular file that passes the owner
 * check, then takes and drops flock locks through that one descriptor. The constructor either
 * leaves an open descriptor in _fd or throws, so the lock methods use _fd unchecked. A waiter may
 * get its lock on a file already removed from the path, which isCurrent() detects.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include <halvren/YException.h>
#include <halvren/YShmNameGuard.h>
#include "YFileLock_p.h"

namespace halvren::detail {

namespace {
[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw YRuntimeException(what + " " + path + ": " + std::strerror(error));
}
}  // namespace

void checkOwnerOfPath(const std::string& path, const std::string& what) {
    // O_PATH needs no read or write permission on the file itself, so one whose normal open failed
    // with EACCES can still be inspected.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    const bool foreign = ::fstat(fd, &st) == 0 && st.st_uid != ::geteuid();
    try {
        if (foreign) shm::YShmNameGuard::checkOwnedByUs(fd, what);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

YFileLock::YFileLock(const std::string& path) : _path(path), _fd(-1) {
    // O_NONBLOCK: a FIFO planted under the name cannot stall the open. Made
    // here or found: a file found gone when it is opened again is made anew.
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 3 && _fd < 0; ++attempt) {
        _fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
        if (_fd >= 0) {
            _made = true;
        } else if (errno == EEXIST) {
            _fd = ::open(path.c_str(), flags);
            // ENOENT here means the file vanished between the two opens, so the next round tries
            // to create it again.
            if (_fd < 0 && errno != ENOENT) break;
        } else {
            break;
        }
    }
    // Made and removed again each time by others: opened as it comes.
    if (_fd < 0 && errno == ENOENT) _fd = ::open(path.c_str(), flags | O_CREAT, 0600);
    if (_fd < 0) {
        // Saved first, since the calls in checkOwnerOfPath may overwrite errno.
        const int error = errno;
        if (error == EACCES) checkOwnerOfPath(path, "the lock file " + path);
        fail("Cannot open the lock file", path, error);
    }
    struct stat st;
    const int error = ::fstat(_fd, &st) != 0 ? errno : 0;
    if (error || !S_ISREG(st.st_mode)) {
        ::close(_fd);
        // A throwing constructor runs no destructor, so each failure path closes the descriptor
        // itself.
        _fd = -1;
        if (error) fail("Cannot open the lock file", path, error);
        throw YRuntimeException("Lock file " + path + " is not a regular file");
    }
    try {
        shm::YShmNameGuard::checkOwnedByUs(_fd, "the lock file " + path);
    } catch (...) {
        ::close(_fd);
        _fd = -1;
        throw;
    }
}

YFileLock::~YFileLock() {
    if (_fd >= 0 && ::close(_fd) != 0)
        std::cerr << "YFileLock: closing " << _path << " failed: " << std::strerror(errno) << '\n';
}

// Retries when a signal interrupts the wait. False comes back only with LOCK_NB, so lock() and
// lockSharable() can ignore the result.
bool YFileLock::_flock(int operation, const char* what) {
    for (;;) {
        if (::flock(_fd, operation) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK && (operation & LOCK_NB)) return false;
        fail(what, _path, errno);
    }
}

void YFileLock::lock() { _flock(LOCK_EX, "Cannot lock the lock file"); }

bool YFileLock::tryLock() { return _flock(LOCK_EX | LOCK_NB, "Cannot lock the lock file"); }

void YFileLock::lockSharable() { _flock(LOCK_SH, "Cannot lock the lock file"); }

bool YFileLock::isCurrent() const noexcept {
    struct stat opened, named;
    if (::fstat(_fd, &opened) != 0 || ::lstat(_path.c_str(), &named) != 0) return false;
    // An inode number is unique only within its device, so both must match.
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void YFileLock::unlock() noexcept {
    if (::flock(_fd, LOCK_UN) != 0)
        std::cerr << "YFileLock: unlocking " << _path << " failed: " << std::strerror(errno) << '\n';
}

}  // namespace halvren::detail
