#include <halvren/YProcessIdentity.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace halvren::shm {

namespace {

// Reads the state letter and start time (clock ticks after boot) of a
// process from /proc; returns 0, ENOENT when there is no such process, or
// another error when it cannot be told.
int readProcessStat(pid_t pid, char& state, std::uint64_t& start) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[1024];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer - 1);
    } while (n < 0 && errno == EINTR);
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    if (n < 0) return error == ESRCH ? ENOENT : error;
    buffer[n] = 0;
    // The command name in parentheses may hold anything: the fields are
    // counted from the last ")". The state is field 3, the start time 22.
    const char* p = std::strrchr(buffer, ')');
    if (!p || p[1] != ' ' || p[2] == 0) return EINVAL;
    state = p[2];
    p += 3;
    for (int field = 4; field <= 22; ++field) {
        p = std::strchr(p, ' ');
        if (!p) return EINVAL;
        ++p;
    }
    const auto [end, rc] = std::from_chars(p, buffer + n, start);
    return rc == std::errc() ? 0 : EINVAL;
}

// The record of a process (see thisProcess()).
std::uint64_t processIdentity(pid_t pid) {
    char state = 0;
    std::uint64_t start = 0;
    readProcessStat(pid, state, start);  // unreadable: the pid alone
    return std::uint64_t(std::uint32_t(pid)) | (start & 0xffffffffu) << 32;
}

}  // namespace

std::uint64_t thisProcess() {
    // Computed once per process (a forked child computes its own).
    static std::atomic<std::uint64_t> cached{0};
    const pid_t pid = ::getpid();
    std::uint64_t identity = cached.load();
    if (identity == 0 || pid_t(std::uint32_t(identity)) != pid) {
        identity = processIdentity(pid);
        cached.store(identity);
    }
    return identity;
}

std::string pidOf(std::uint64_t identity) { return std::to_string(std::uint32_t(identity)); }

bool processAlive(std::uint64_t identity) {
    const auto pid = pid_t(std::uint32_t(identity));
    if (pid <= 0) return false;
    char state = 0;
    std::uint64_t start = 0;
    const int error = readProcessStat(pid, state, start);
    if (error == ENOENT) return false;
    if (error != 0) return ::kill(pid, 0) == 0 || errno == EPERM;
    if (state == 'Z' || state == 'X' || state == 'x') return false;
    return (start & 0xffffffffu) == identity >> 32;
}

}  // namespace halvren::shm
