#include <halvren/YH5Reread.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <halvren/YH5File.h>
#include <halvren/YRegularFile.h>

#include "h5private_p.h"

namespace halvren::hdf5 {

namespace {

std::int64_t nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

YFileSnapshot snapshotOf(const struct stat& st) {
    YFileSnapshot s;
    s.seen = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = nanoseconds(st.st_mtim);
    s.changed = nanoseconds(st.st_ctim);
    return s;
}

// The next field of a line of the table of locks, separated by blanks.
std::string_view nextField(std::string_view& line) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return line = {};
    const std::size_t end = std::min(line.find(' ', start), line.size());
    const std::string_view field = line.substr(start, end - start);
    line.remove_prefix(end);
    return field;
}

template <class T>
bool parsed(std::string_view text, T& value, int base) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 4711 fe:00:1234 0 EOF"
// (the device's numbers in hex), "2: POSIX ..." or "3: OFDLCK ..." with the
// first and last byte locked; waiters ("1: -> FLOCK ...") hold nothing. A
// writer's lock: an exclusive flock, or a write lock from 0 to the end.
bool writersLock(std::string_view line, std::uint64_t& device, std::uint64_t& inode) {
    nextField(line);  // "1:"
    std::string_view kind = nextField(line);
    if (kind == "->") return false;
    if (kind != "FLOCK" && kind != "POSIX" && kind != "OFDLCK") return false;
    nextField(line);  // ADVISORY or MANDATORY
    if (nextField(line) != "WRITE") return false;
    nextField(line);  // the pid, -1 for an OFD lock
    const std::string_view where = nextField(line);
    const std::size_t first = where.find(':'), second = where.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    unsigned deviceMajor = 0, deviceMinor = 0;
    if (!parsed(where.substr(0, first), deviceMajor, 16) ||
        !parsed(where.substr(first + 1, second - first - 1), deviceMinor, 16) ||
        !parsed(where.substr(second + 1), inode, 10))
        return false;
    device = makedev(deviceMajor, deviceMinor);
    if (kind == "FLOCK") return true;
    return nextField(line) == "0" && nextField(line) == "EOF";
}

// Whether another process holds a write lock of the whole file, by a test
// that takes none (on NFS the server is asked).
bool wholeFileWriteLock(int fd) {
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    return ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK && probe.l_start == 0 &&
           probe.l_len == 0;
}

}  // namespace

YFileSnapshot YFileSnapshot::of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? snapshotOf(st) : YFileSnapshot();
}

YFileSnapshot YFileSnapshot::ofOpen(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? snapshotOf(st) : YFileSnapshot();
}

namespace {

std::int64_t realNow() {
    timespec now{};
    return ::clock_gettime(CLOCK_REALTIME, &now) == 0 ? nanoseconds(now) : 0;
}

}  // namespace

bool YFileSnapshot::writtenWithin(int seconds, std::int64_t now) const {
    if (!now) now = realNow();
    if (!seen || !now) return false;
    const std::int64_t limit = now - std::int64_t(seconds) * 1000000000;
    return modified > limit || changed > limit;
}

bool YFileSnapshot::operator==(const YFileSnapshot& o) const {
    return seen == o.seen && device == o.device && inode == o.inode && size == o.size &&
           modified == o.modified && changed == o.changed;
}

bool fileLockingOn() {
    const char* value = std::getenv("HDF5_USE_FILE_LOCKING");
    return !value || (std::strcmp(value, "FALSE") != 0 && std::strcmp(value, "0") != 0);
}

bool fileLockingForced() {
    const char* value = std::getenv("HDF5_USE_FILE_LOCKING");
    return value && (std::strcmp(value, "TRUE") == 0 || std::strcmp(value, "1") == 0 ||
                     std::strcmp(value, "BEST_EFFORT") == 0);
}

bool YWriterLocks::readTable() {
    const int table = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (table < 0) return false;
    // Asked in large pieces, though the kernel may hand out no more than a
    // page of it for each read, walking its table from the start each time.
    std::string buffer(std::size_t(64) << 10, '\0');
    std::string line;
    int reads = 0;
    for (;;) {
        const ssize_t got = ::read(table, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        ++reads;
        std::string_view piece(buffer.data(), std::size_t(got));
        for (std::size_t end; (end = piece.find('\n')) != std::string_view::npos;) {
            line.append(piece.substr(0, end));
            Held held{};
            if (writersLock(line, held.device, held.inode)) _held.push_back(held);
            line.clear();
            piece.remove_prefix(end + 1);
        }
        line.append(piece);
    }
    ::close(table);
    std::sort(_held.begin(), _held.end());
    _pieces = std::max(_pieces, reads);
    return true;
}

bool YWriterLocks::holds(const std::string& path) {
    if (!fileLockingOn()) return false;
    YOpenFailure failure;
    const int fd = tryOpenRegularFile(path, failure);
    if (fd < 0) return false;
    struct stat st;
    bool locked = false;
    if (::fstat(fd, &st) == 0) {
        if (!_read) {
            _read = true;
            _table = readTable();
        }
        const Held file{st.st_dev, st.st_ino};
        if (_table) {
            locked = std::binary_search(_held.begin(), _held.end(), file);
            // The table is walked by place, a page a read: a lock let go
            // meanwhile by another process moves the lines after it back,
            // and one of them may be passed over. A table that took several
            // reads is read once more before a file counts as not held.
            if (!locked && _pieces > 1 && !_readAgain) {
                _readAgain = true;
                readTable();
                locked = std::binary_search(_held.begin(), _held.end(), file);
            }
        } else if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            // No table: an exclusive lock is told by trying a shared one, let go at once.
            ::flock(fd, LOCK_UN);
        } else {
            locked = errno == EWOULDBLOCK;
        }
        locked = locked || wholeFileWriteLock(fd);
    }
    ::close(fd);
    if (!locked) return false;
    H5ApiLock lock;
    return !openInThisProcess(st, true);
}

YH5Reread::YH5Reread(std::string failed, Sleep sleep) : _failed(std::move(failed)), _sleep(std::move(sleep)) {
    if (!_sleep) _sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    _start = realNow();
    _began = std::chrono::steady_clock::now();
}

YFileSnapshot YH5Reread::touch(const std::string& path, const std::optional<YFileSnapshot>& known) {
    for (const Touched& t : _touched)
        if (t.path == path) return t.before;
    _touched.push_back({path, YFileSnapshot::of(path), known});
    // A file in question is looked up now, before the caller opens it: a
    // look at a long table takes a while, and a file open meanwhile (with
    // libhdf5's own lock where HDF5_USE_FILE_LOCKING=TRUE makes it take one)
    // would refuse a writer's open.
    Touched& t = _touched.back();
    t.heldAtTouch = t.inQuestion(_start) && held(path);
    return t.before;
}

bool YH5Reread::held(const std::string& path) {
    if (!fileLockingOn()) return false;
    if (!_locks) _locks.emplace();
    const bool locked = _locks->holds(path);
    if (locked) _lastHeld = path;
    return locked;
}

YH5Reread::Touched* YH5Reread::find(const std::string& path) {
    for (Touched& t : _touched)
        if (t.path == path) return &t;
    return nullptr;
}

bool YH5Reread::Touched::inQuestion(std::int64_t start) const {
    return known ? before != *known : before.writtenWithin(recentSeconds, start);
}

bool YH5Reread::heldInQuestion(const std::string& path) {
    const Touched* t = find(path);
    return t && t->heldAtTouch;
}

void YH5Reread::heldBack(const std::string& path) {
    touch(path);
    Touched* t = find(path);
    t->heldBack = true;
    t->leftOut = false;
}

bool YH5Reread::failedInQuestion(const std::string& path) {
    Touched* t = find(path);
    if (!t || !t->inQuestion(_start)) return false;
    t->failedInQuestion = true;
    return true;
}

void YH5Reread::leaveOut(const std::string& path) {
    if (Touched* t = find(path)) t->leftOut = true;
}

bool YH5Reread::metChange() const {
    for (const Touched& t : _touched)
        if (!t.leftOut && (t.heldBack || YFileSnapshot::of(t.path) != t.before)) return true;
    return false;
}

std::vector<std::pair<std::string, YFileSnapshot>> YH5Reread::stood() const {
    std::vector<std::pair<std::string, YFileSnapshot>> files;
    for (const Touched& t : _touched)
        if (!t.heldBack && !t.leftOut) files.emplace_back(t.path, t.before);
    return files;
}

std::vector<std::string> YH5Reread::heldFiles() const {
    std::vector<std::string> files;
    for (const Touched& t : _touched)
        if (t.heldBack || t.leftOut) files.push_back(t.path);
    return files;
}

void YH5Reread::begin() {
    ++_tries;
    _touched.clear();
    _locks.reset();
    _lastHeld.clear();
}

std::string YH5Reread::standing() {
    for (const Touched& t : _touched)
        if (!t.leftOut && (t.heldBack || YFileSnapshot::of(t.path) != t.before)) return t.path;
    for (const Touched& t : _touched)
        if (!t.leftOut && t.heldAtTouch) return t.path;
    return {};
}

std::string YH5Reread::failing() {
    _failedOnly = false;
    for (const Touched& t : _touched)
        if (!t.leftOut && (t.heldBack || YFileSnapshot::of(t.path) != t.before)) return t.path;
    for (const Touched& t : _touched)
        if (!t.leftOut && held(t.path)) return t.path;
    for (const Touched& t : _touched)
        if (!t.leftOut && t.failedInQuestion) {
            _failedOnly = true;
            return t.path;
        }
    return {};
}

bool YH5Reread::pause() {
    if (_paused >= window || std::chrono::steady_clock::now() - _began >= 2 * window) return false;
    _next = _next.count() == 0 ? firstPause : std::min(_next * 2, longestPause);
    _sleep(_next);
    _paused += _next;
    return true;
}

std::string YH5Reread::finalMessage(const std::string& path) {
    if (path == _lastHeld || YWriterLocks().holds(path)) return YH5File::lockedMessage(path);
    return _failed + path + " was written while it was read, " + std::to_string(_tries) + " times";
}

}  // namespace halvren::hdf5
