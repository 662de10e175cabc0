#include <halvren/YShmNameGuard.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>

#include <halvren/YException.h>
#include <halvren/YTempDirectory.h>
#include "YFileLock_p.h"

namespace halvren::shm {

namespace {

// Serialises the guards of the process: their actions run one at a time.
std::mutex& processMutex() {
    static std::mutex mutex;
    return mutex;
}

// Where the system keeps the POSIX shared-memory object of a name.
std::string sharedMemoryPath(const std::string& name) { return "/dev/shm/" + name; }

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The name as it can be shown in a message: control characters as \xNN.
std::string shown(const std::string& name) {
    std::string text;
    for (unsigned char c : name) {
        if (isControl(c)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        } else {
            text += char(c);
        }
    }
    return text;
}

// Runs one of the actions that must not throw; a failure is logged.
void runQuietly(const std::function<void()>& action, const char* what, const std::string& name) noexcept {
    if (!action) return;
    try {
        action();
    } catch (const std::exception& e) {
        std::cerr << "YShmNameGuard: " << what << " " << name << " failed: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "YShmNameGuard: " << what << " " << name << " failed\n";
    }
}

// The two lock files of a name with the sub lock held. A lock file is
// deleted only under the sub lock, so the pair is current once the sub lock
// taken is that of the file the path names and the main file is current too;
// else both are opened anew.
struct LockPair {
    std::unique_ptr<detail::YFileLock> mainLock;
    std::unique_ptr<detail::YFileLock> subLock;

    LockPair(const std::string& name, const YShmNameGuard::LockFiles& files) {
        const std::string dir = lockDirectory();
        for (;;) {
            mainLock = std::make_unique<detail::YFileLock>(dir + "/" + files.mainPrefix + name);
            subLock = std::make_unique<detail::YFileLock>(dir + "/" + files.subPrefix + name);
            subLock->lock();
            if (subLock->isCurrent() && mainLock->isCurrent()) return;
            subLock->unlock();
        }
    }
};

// Deletes the lock files of a name (only those these opens made, when
// madeOnly); the caller holds the sub lock.
void unlinkLockFiles(const detail::YFileLock& mainLock, const detail::YFileLock& subLock,
                     bool madeOnly = false) noexcept {
    for (const detail::YFileLock* lock : {&mainLock, &subLock}) {
        if (madeOnly && !lock->made()) continue;
        if (::unlink(lock->path().c_str()) != 0 && errno != ENOENT)
            std::cerr << "YShmNameGuard: cannot delete " << lock->path() << ": " << std::strerror(errno)
                      << '\n';
    }
}

}  // namespace

class YShmNameGuard::YShmNameGuardPrivate {
public:
    YShmNameGuardPrivate(const std::string& name, Sharing sharing, Actions actions)
        : name(name), sharing(sharing), actions(std::move(actions)) {}

    // Under the sub lock: creates or opens and takes this user's hold on the
    // main lock. On failure nothing is held and nothing made is left.
    void enter();
    // Drops the handles, and removes what this user made.
    void undo() noexcept {
        runQuietly(actions.close, "closing", name);
        if (created) runQuietly(actions.remove, "removing", name);
    }

    std::string name;
    Sharing sharing;
    Actions actions;
    bool created = false;
    bool released = false;
    std::unique_ptr<detail::YFileLock> mainLock;
    std::unique_ptr<detail::YFileLock> subLock;
};

void YShmNameGuard::YShmNameGuardPrivate::enter() {
    if (mainLock->tryLock()) {
        // Nobody anywhere uses the name.
        created = true;
        try {
            actions.create();
        } catch (...) {
            undo();
            // Nobody uses the name still (the main lock is held, the sub lock
            // too): the lock files this user made go again, so that a refused
            // user leaves the directory as it found it.
            unlinkLockFiles(*mainLock, *subLock, true);
            mainLock->unlock();
            throw;
        }
        // The creator of a channel keeps the name to itself.
        if (sharing == Sharing::CreatorRemoves) return;
        mainLock->unlock();
    } else {
        // A peer of the creator holds nothing on the main file.
        if (sharing == Sharing::CreatorRemoves) mainLock.reset();
        try {
            actions.open();
        } catch (...) {
            undo();
            throw;
        }
        if (sharing == Sharing::CreatorRemoves) return;
    }
    try {
        mainLock->lockSharable();
    } catch (...) {
        undo();
        throw;
    }
}

const std::string& YShmNameGuard::checkedName(const std::string& name) {
    std::string fault;
    bool control = false;
    for (unsigned char c : name) control |= isControl(c);
    if (name.empty())
        fault = "the empty name is not allowed";
    else if (control)
        fault = "NUL and other control characters are not allowed";
    else if (name.find('/') != std::string::npos)
        fault = "\"/\" is not allowed";
    else if (name.find("..") != std::string::npos)
        fault = "\"..\" is not allowed";
    else if (name.size() > maxNameLength)
        fault = std::to_string(name.size()) + " bytes, more than " + std::to_string(maxNameLength) +
                " are not allowed";
    else
        return name;
    throw YRuntimeException("Invalid shared resource name \"" + shown(name) + "\": " + fault);
}

void YShmNameGuard::checkOwnedByUs(int fd, const std::string& what) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw YRuntimeException("Cannot inspect " + what + ": " + std::strerror(errno));
    if (st.st_uid != ::geteuid())
        throw YRuntimeException("Refusing " + what + ": it belongs to user " + std::to_string(st.st_uid) +
                                ", not to the current user " + std::to_string(::geteuid()));
    if (st.st_mode & 077)
        throw YRuntimeException("Refusing " + what + ": it is open to group or others (mode " +
                                std::to_string((st.st_mode >> 6) & 7) +
                                std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) + ")");
}

void YShmNameGuard::checkSharedMemoryOwner(const std::string& name) {
    const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return;
        // Not readable: another user's object is refused as it is when it can be read.
        if (error == EACCES)
            detail::checkOwnerOfPath(sharedMemoryPath(name), "the shared-memory object " + name);
        throw YRuntimeException("Refusing the shared-memory object " + name + ": " + std::strerror(error));
    }
    try {
        checkOwnedByUs(fd, "the shared-memory object " + name);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void YShmNameGuard::removeSharedMemory(const std::string& name) noexcept {
    const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) return;
    struct stat st;
    const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    ::close(fd);
    // In the sticky directory of the objects nobody but their owner and root
    // can take the name away meanwhile: what is unlinked is what was checked.
    if (ours) ::shm_unlink(("/" + name).c_str());
}

YShmNameGuard::YShmNameGuard(const std::string& name, const LockFiles& files, Sharing sharing,
                             Actions actions)
    : _d(nullptr) {
    checkedName(name);
    auto d = std::make_unique<YShmNameGuardPrivate>(name, sharing, std::move(actions));
    std::lock_guard<std::mutex> serial(processMutex());
    LockPair locks(name, files);
    d->mainLock = std::move(locks.mainLock);
    d->subLock = std::move(locks.subLock);
    try {
        d->enter();
    } catch (...) {
        d->subLock->unlock();
        throw;
    }
    d->subLock->unlock();
    _d = d.release();
}

YShmNameGuard::~YShmNameGuard() {
    release();
    delete _d;
}

bool YShmNameGuard::removeIfUnused(const std::string& name, const LockFiles& files,
                                   const std::function<void()>& remove) {
    checkedName(name);
    std::lock_guard<std::mutex> serial(processMutex());
    LockPair locks(name, files);
    bool unused = false;
    try {
        unused = locks.mainLock->tryLock();
    } catch (...) {
        locks.subLock->unlock();
        throw;
    }
    if (unused) {
        runQuietly(remove, "removing", name);
        unlinkLockFiles(*locks.mainLock, *locks.subLock);
    }
    locks.mainLock.reset();
    locks.subLock->unlock();
    return unused;
}

const std::string& YShmNameGuard::name() const noexcept { return _d->name; }

bool YShmNameGuard::created() const noexcept { return _d->created; }

void YShmNameGuard::release() noexcept {
    if (_d->released) return;
    _d->released = true;
    std::lock_guard<std::mutex> serial(processMutex());
    bool subLocked = false;
    try {
        _d->subLock->lock();
        subLocked = true;
    } catch (const std::exception& e) {
        std::cerr << "YShmNameGuard: " << e.what() << "; " << _d->name << " is left in place\n";
    }
    runQuietly(_d->actions.close, "closing", _d->name);
    bool last = false;
    if (subLocked && _d->sharing == Sharing::CreatorRemoves) {
        last = _d->created;
    } else if (subLocked) {
        // Nobody else anywhere uses the name exactly when the main lock can
        // be had exclusively once this user's share is dropped.
        _d->mainLock->unlock();
        try {
            last = _d->mainLock->tryLock();
        } catch (const std::exception& e) {
            std::cerr << "YShmNameGuard: " << e.what() << '\n';
        }
    }
    if (last && _d->actions.handedOver) {
        try {
            last = !_d->actions.handedOver();
        } catch (const std::exception& e) {
            std::cerr << "YShmNameGuard: asking whether " << _d->name
                      << " was handed over failed: " << e.what() << '\n';
        }
    }
    if (last) {
        runQuietly(_d->actions.remove, "removing", _d->name);
        unlinkLockFiles(*_d->mainLock, *_d->subLock);
    }
    // Closing the lock files drops any lock still held through them.
    _d->mainLock.reset();
    if (subLocked) _d->subLock->unlock();
    _d->subLock.reset();
}

}  // namespace halvren::shm
