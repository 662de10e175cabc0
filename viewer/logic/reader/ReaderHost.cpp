#include "reader/ReaderHost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <halvren/YException.h>

#include "reader/ReaderProtocol.h"
#include "reader/ReaderServe.h"

namespace ostrel {

using namespace reader;

namespace {

// How long the viewer waits for the helper's answer: it only forks, kills
// and reaps.
constexpr int HOST_REPLY_MS = 20000;
// How long the end of the program waits for the helper to end its readers.
constexpr int HOST_END_MS = 5000;

struct HostLink {
    std::mutex lock;  // one call of the helper at a time
    int socket = -1;  // the viewer's end; -1: no helper (any more)
    pid_t pid = 0;    // the helper, a child of this process
    bool started = false;
    bool forked = false;  // the helper was made (it may have gone since)
    std::atomic<std::int64_t> limit{ReaderHost::DEFAULT_TIME_LIMIT.count()};
};

HostLink& hostLink() {
    static HostLink* const l = new HostLink;  // never destroyed: a loader may ask during the end
    return *l;
}

int threadsOfThisProcess() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return 1;  // no /proc: taken at its word
}

bool sendAll(int fd, const void* bytes, std::size_t n) {
    for (;;) {
        const ssize_t sent = ::send(fd, bytes, n, MSG_NOSIGNAL);
        if (sent == ssize_t(n)) return true;
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

// Waits for the end of the helper (a child of this process) for at most ms
// milliseconds; whether it ended and was reaped.
bool reapHost(pid_t pid, int ms) {
    int pidfd = -1;
#ifdef SYS_pidfd_open
    pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
#endif
    bool ended = false;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int n;
        while ((n = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
        ended = n > 0;
    } else {
        for (int waited = 0; waited < ms && !ended; waited += 10) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) != 0) return true;
            ::usleep(10000);
        }
    }
    if (!ended) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// The helper cannot be reached (gone, or silent past its limit): it is
// ended, and what its readers left is removed here. With hostLink().lock held.
void dropHost() noexcept {
    HostLink& l = hostLink();
    if (l.socket >= 0) ::close(l.socket);
    l.socket = -1;
    if (l.pid > 0) {
        ::kill(l.pid, SIGKILL);
        reapHost(l.pid, HOST_END_MS);
        l.pid = 0;
    }
    removeLeftSegments();
}

// One call of the helper; false when it could not be reached. fd receives
// the descriptor the reply carries, if any.
bool callHost(const HostRequest& request, HostReply& reply, int* fd) {
    HostLink& l = hostLink();
    if (l.socket < 0) return false;
    if (!sendAll(l.socket, &request, sizeof request)) {
        dropHost();
        return false;
    }
    pollfd p{l.socket, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, HOST_REPLY_MS)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) {
        std::cerr << "WARNING: The reader helper (process " << l.pid
                  << ") does not answer; HDF5 files are read in the viewer from now on" << std::endl;
        dropHost();
        return false;
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec io{&reply, sizeof reply};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(l.socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    int passed = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
    if (got != ssize_t(sizeof reply)) {
        if (passed >= 0) ::close(passed);
        dropHost();
        return false;
    }
    if (fd)
        *fd = passed;
    else if (passed >= 0)
        ::close(passed);
    return true;
}

// ---- The helper process ----

class Helper {
public:
    Helper(int socket, pid_t viewer) : _socket(socket), _viewer(viewer) {}

    [[noreturn]] void run() {
        // Ends with the viewer: told by the kernel when it dies, and by its
        // end of the socket when it closes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::prctl(PR_SET_NAME, "ostrel readers");
        sigset_t watched;
        sigemptyset(&watched);
        sigaddset(&watched, SIGCHLD);
        sigaddset(&watched, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &watched, nullptr);
        _signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
        // A quit from the terminal is the viewer's to take: the helper ends
        // when the viewer has ended.
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGQUIT, SIG_IGN);
        ::signal(SIGPIPE, SIG_IGN);
        if (_signals < 0 || ::getppid() != _viewer) _end();
        // What readers of earlier programs left when they were killed.
        removeLeftSegments();
        for (;;) {
            pollfd p[2] = {{_socket, POLLIN, 0}, {_signals, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                _end();
            }
            if (p[1].revents) _takeSignals();
            if (p[0].revents) _serve();
        }
    }

private:
    void _takeSignals() {
        signalfd_siginfo info;
        while (::read(_signals, &info, sizeof info) == ssize_t(sizeof info)) {
            if (info.ssi_signo == SIGTERM) _end();
        }
        _reapEnded();
    }

    // Readers that ended by themselves: their status is kept until the
    // viewer asks for it.
    void _reapEnded() {
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid <= 0) return;
            if (_readers.erase(pid)) {
                _ended[pid] = status;
                removeLeftSegments(pid);
            }
        }
    }

    void _serve() {
        HostRequest request{};
        ssize_t got;
        while ((got = ::recv(_socket, &request, sizeof request, 0)) < 0 && errno == EINTR) {
        }
        if (got == 0 || (got < 0 && errno != EAGAIN)) _end();  // the viewer has gone
        if (got != ssize_t(sizeof request)) return;
        HostReply reply{0, -1, 0};
        if (request.call == HostCall::StartReader) {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
                reply.errorNumber = errno;
                sendAll(_socket, &reply, sizeof reply);
                return;
            }
            const pid_t pid = ::fork();
            if (pid == 0) _becomeReader(pair[1], pair[0]);
            if (pid < 0) {
                reply.errorNumber = errno;
            } else {
                _readers.insert(pid);
                reply.pid = pid;
            }
            _reply(reply, pid > 0 ? pair[0] : -1);
            ::close(pair[0]);
            ::close(pair[1]);
        } else if (request.call == HostCall::EndReader) {
            const pid_t pid = request.pid;
            reply.pid = pid;
            if (_readers.erase(pid)) {
                ::kill(pid, SIGKILL);
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                reply.status = status;
                removeLeftSegments(pid);
            } else if (const auto it = _ended.find(pid); it != _ended.end()) {
                reply.status = it->second;
                _ended.erase(it);
            }
            _reply(reply, -1);
        }
    }

    void _reply(const HostReply& reply, int fd) {
        iovec io{const_cast<HostReply*>(&reply), sizeof reply};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (fd >= 0) {
            std::memset(control, 0, sizeof control);
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        }
        while (::sendmsg(_socket, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
    }

    // In the forked child: nothing of the helper's stays but the reader's
    // socket; every signal at its default, a quit from the terminal left to
    // the viewer.
    [[noreturn]] void _becomeReader(int socket, int viewerEnd) {
        const pid_t helper = ::getppid();
        ::close(viewerEnd);
        ::close(_socket);
        ::close(_signals);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != helper) std::_Exit(0);
        ::prctl(PR_SET_NAME, "ostrel reader");
        for (int s : {SIGCHLD, SIGTERM}) ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        serveReader(socket);
    }

    [[noreturn]] void _end() {
        for (const pid_t pid : _readers) ::kill(pid, SIGKILL);
        for (const pid_t pid : _readers) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            removeLeftSegments(pid);
        }
        // No destructors, no exit handlers of the viewer's libraries.
        std::_Exit(0);
    }

    const int _socket;
    const pid_t _viewer;
    int _signals = -1;
    std::set<pid_t> _readers;
    std::map<pid_t, int> _ended;
};

}  // namespace

bool ReaderHost::start(std::chrono::milliseconds timeLimit) {
    HostLink& l = hostLink();
    const std::lock_guard<std::mutex> guard(l.lock);
    setTimeLimit(timeLimit);
    if (l.started) return l.socket >= 0;
    l.started = true;
    if (threadsOfThisProcess() != 1) {
        std::cerr << "WARNING: The reader helper is not started: the program runs threads already; "
                     "HDF5 files are read in the viewer"
                  << std::endl;
        return false;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        std::cerr << "WARNING: The reader helper cannot start: " << std::strerror(errno)
                  << "; HDF5 files are read in the viewer" << std::endl;
        return false;
    }
    const pid_t viewer = ::getpid();
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        Helper(pair[1], viewer).run();
    }
    ::close(pair[1]);
    if (pid < 0) {
        std::cerr << "WARNING: The reader helper cannot start: " << std::strerror(errno)
                  << "; HDF5 files are read in the viewer" << std::endl;
        ::close(pair[0]);
        return false;
    }
    l.socket = pair[0];
    l.pid = pid;
    l.forked = true;
    return true;
}

void ReaderHost::stop() noexcept {
    HostLink& l = hostLink();
    const std::lock_guard<std::mutex> guard(l.lock);
    if (l.socket < 0) return;
    ::close(l.socket);
    l.socket = -1;
    if (l.pid > 0 && !reapHost(l.pid, HOST_END_MS)) {
        ::kill(l.pid, SIGKILL);
        reapHost(l.pid, HOST_END_MS);
        removeLeftSegments();
    }
    l.pid = 0;
}

std::chrono::milliseconds ReaderHost::timeLimitFromEnvironment() {
    const char* text = std::getenv("OSTREL_PROBE_TIME_LIMIT");
    if (!text) return DEFAULT_TIME_LIMIT;
    const char* end = text + std::strlen(text);
    double seconds = -1;
    const auto [rest, error] = std::from_chars(text, end, seconds);
    if (error != std::errc() || rest != end || !(seconds >= 0 && seconds <= 3600)) {
        std::cerr << "WARNING: OSTREL_PROBE_TIME_LIMIT \"" << text
                  << "\" is not a number of seconds from 0 to 3600; the limit stays "
                  << secondsText(DEFAULT_TIME_LIMIT) << " s" << std::endl;
        return DEFAULT_TIME_LIMIT;
    }
    // Only 0 turns the readers off: any other value is a millisecond at least.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000.0)));
}

std::chrono::milliseconds ReaderHost::timeLimit() noexcept {
    return std::chrono::milliseconds(hostLink().limit.load());
}

void ReaderHost::setTimeLimit(std::chrono::milliseconds limit) noexcept {
    hostLink().limit = std::max<std::int64_t>(limit.count(), 0);
}

bool ReaderHost::running() noexcept {
    HostLink& l = hostLink();
    const std::lock_guard<std::mutex> guard(l.lock);
    return l.socket >= 0;
}

bool ReaderHost::active() noexcept {
    HostLink& l = hostLink();
    if (l.limit.load() <= 0) return false;
    const std::lock_guard<std::mutex> guard(l.lock);
    return l.forked;
}

ReaderHost::Reader ReaderHost::startReader() {
    HostLink& l = hostLink();
    const std::lock_guard<std::mutex> guard(l.lock);
    HostReply reply{};
    int fd = -1;
    if (!callHost(HostRequest{HostCall::StartReader, 0}, reply, &fd))
        throw halvren::YRuntimeException("The viewer's reader helper has ended: no reader process can start");
    if (reply.pid <= 0 || fd < 0) {
        if (fd >= 0) ::close(fd);
        throw halvren::YRuntimeException(std::string("No reader process can start: ") +
                                         std::strerror(reply.errorNumber));
    }
    return Reader{fd, reply.pid};
}

int ReaderHost::endReader(pid_t pid) noexcept {
    HostLink& l = hostLink();
    const std::lock_guard<std::mutex> guard(l.lock);
    HostReply reply{};
    if (!callHost(HostRequest{HostCall::EndReader, pid}, reply, nullptr)) return -1;
    return reply.status;
}

}  // namespace ostrel
