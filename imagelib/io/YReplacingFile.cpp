#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <halvren/YRegularFile.h>

#include "YReplacingFile_p.h"

namespace halvren::imglib::detail {

namespace {

// Names longer than this keep only their first bytes in the temporary name,
// which must stay within the file system's limit of 255 bytes.
constexpr std::size_t kMaxBaseBytes = 200;
constexpr int kNameAttempts = 100;

// Six characters of [A-Za-z0-9], from the kernel's random source (or, should
// it fail, from a counter and the clock).
std::string randomPart() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits))
        bits = (++counter * 0x9E3779B97F4A7C15ull) ^
               std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (std::uint64_t(::getpid()) << 32);
    std::string out(6, 'x');
    for (char& c : out) {
        c = alphabet[bits % 62];
        bits /= 62;
    }
    return out;
}

// The temporary name beside path for one attempt.
std::string temporaryName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
    std::string stem = path;
    if (path.size() - baseAt > kMaxBaseBytes) stem = path.substr(0, baseAt + kMaxBaseBytes);
    return stem + "." + randomPart() + ".tmp";
}

// The regular file a chain of links at path ends in, or path itself.
std::string resolvedRegularFile(const std::string& path) {
    struct stat link;
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    struct stat st;
    if (!real || ::stat(real.get(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
    return real.get();
}

}  // namespace

YReplacingFile::YReplacingFile(const std::string& target, Links links) {
    _target = links == ReplaceName ? target : resolvedRegularFile(target);
    struct stat old;
    const bool exists = ::stat(_target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        _name = _target;
        _error = EISDIR;
        return;
    }
    if (exists && !S_ISREG(old.st_mode) && links == FollowLinksToFiles) {
        // A file that is read and written where it stands cannot be a pipe
        // or a device; an open of one could wait for good.
        _name = _target;
        _error = ESPIPE;
        _notRegular = fileKindOf(old.st_mode);
        return;
    }
    if (exists && !S_ISREG(old.st_mode) && links == FollowLinks) {
        // A device or a pipe takes the data as it comes: no file to replace.
        _inPlace = true;
        _name = _target;
        _fd = ::open(_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (_fd < 0) _error = errno;
        return;
    }
    if (exists && S_ISREG(old.st_mode)) {
        // A file the caller may not write stays as it is, as a plain open
        // would refuse it: the kernel's answer for the effective ids (root's
        // included, who may write it). A link replaced by its name is no
        // write to the file it points to.
        struct stat name;
        const bool isLink =
            links == ReplaceName && ::lstat(_target.c_str(), &name) == 0 && S_ISLNK(name.st_mode);
        if (!isLink && ::faccessat(AT_FDCWD, _target.c_str(), W_OK, AT_EACCESS) != 0) {
            _error = errno;
            _name = _target;
            return;
        }
        _keepMode = true;
        _mode = old.st_mode & 0777;
        _uid = old.st_uid;
        _gid = old.st_gid;
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        _name = temporaryName(_target);
        _fd = ::open(_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (_fd >= 0) {
            _pending = true;
            return;
        }
        if (errno != EEXIST) break;
    }
    _error = errno;
}

YReplacingFile::~YReplacingFile() { discard(); }

int YReplacingFile::finish() noexcept {
    if (_fd < 0) return _error ? _error : EBADF;
    int err = 0;
    if (!_inPlace) {
        if (_keepMode) {
            // The old file's owner where the process may give it, and its
            // permission bits (rwx for user, group and others).
            struct stat now;
            if (::fstat(_fd, &now) == 0 && (now.st_uid != _uid || now.st_gid != _gid))
                (void)::fchown(_fd, _uid, _gid);
            if (::fchmod(_fd, _mode) != 0) err = errno;
        }
        if (!err && ::fsync(_fd) != 0) err = errno;
    }
    const int fd = _fd;
    _fd = -1;
    if (::close(fd) != 0 && errno != EINTR && !err) err = errno;
    if (err) {
        _error = err;
        discard();
    }
    return err;
}

int YReplacingFile::replace() noexcept {
    if (_inPlace) return _error;
    if (!_pending || _fd >= 0) return _error ? _error : EBADF;
    if (::rename(_name.c_str(), _target.c_str()) != 0) {
        _error = errno;
        discard();
        return _error;
    }
    _pending = false;
    return 0;
}

void YReplacingFile::discard() noexcept {
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    if (_pending) {
        ::unlink(_name.c_str());
        _pending = false;
    }
}

}  // namespace halvren::imglib::detail
