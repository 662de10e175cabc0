#pragma once
// A test peer: another process (forked) that holds a lock on a file.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace halvren::hdf5test {

// Another process holding a lock on a file: the lock is taken on an open of
// its own, then the process waits until `release` is called (or this one
// ends, which closes its pipe). singleBytes holds count write locks, of
// bytes 0, 2, 4, ...: as many lines of the kernel's table.
class LockHolder {
public:
    enum Kind {
        exclusiveFlock,
        sharedFlock,
        posixWriteLock,
        ofdWriteLock,
        posixRangeLock,
        posixPastEnd,
        singleBytes
    };
    LockHolder(const std::string& file, Kind kind, int count = 1) {
        int ready[2], go[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        _pid = ::fork();
        if (_pid == 0) {
            ::close(go[1]);
            ::close(ready[0]);
            const int fd = ::open(file.c_str(), O_RDWR);
            // A write lock of the whole file (0 to its end), of bytes 0 to
            // 99, or of all from 1 MiB past its end on.
            struct flock range {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            if (kind == posixRangeLock) range.l_len = 100;
            if (kind == posixPastEnd) range.l_start = ::lseek(fd, 0, SEEK_END) + (1 << 20);
            bool locked = false;
            if (fd >= 0 && (kind == exclusiveFlock || kind == sharedFlock))
                locked = ::flock(fd, (kind == exclusiveFlock ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
            else if (fd >= 0 && kind != singleBytes)
                locked = ::fcntl(fd, kind == ofdWriteLock ? F_OFD_SETLK : F_SETLK, &range) == 0;
            for (int i = 0; fd >= 0 && kind == singleBytes && i < count; ++i) {
                range.l_start = 2 * off_t(i);
                range.l_len = 1;
                locked = ::fcntl(fd, F_SETLK, &range) == 0;
                if (!locked) break;
            }
            const char answer = locked ? '1' : '0';
            (void)!::write(ready[1], &answer, 1);
            char byte;
            (void)!::read(go[0], &byte, 1);  // returns once the other end closes
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        _go = go[1];
        char answer = '0';
        _locked = ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    bool locked() const { return _locked; }
    void release() {
        if (_pid <= 0) return;
        ::close(_go);
        ::waitpid(_pid, nullptr, 0);
        _pid = -1;
    }

private:
    pid_t _pid = -1;
    int _go = -1;
    bool _locked = false;
};

}  // namespace halvren::hdf5test
