#include "reader/ReaderHelper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include "reader/ReaderProtocol.h"
#include "reader/ReaderServe.h"

namespace ostrel::reader {

namespace {

// How often the helper looks whether its parent has gone.
constexpr int PARENT_CHECK_MS = 1000;

// The helper process: one poll loop over the viewer's socket and a signalfd
// for SIGCHLD and SIGTERM; it never blocks on a reader.
class Helper {
public:
    // `forked`: made by the program's start, with nothing but the main
    // thread, which the parent-death signal follows (a replacement is
    // started from any thread, whose end is not the viewer's).
    Helper(int socket, pid_t viewer, bool forked) : _socket(socket), _viewer(viewer), _forked(forked) {}

    [[noreturn]] void run() {
        // Ends with the viewer: found when its end of the socket closes,
        // and when its parent is no longer the viewer (looked at once the
        // kernel's parent-death signal has woken the loop).
        if (_forked) ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::prctl(PR_SET_NAME, "ostrel readers");
        sigset_t watched;
        sigemptyset(&watched);
        sigaddset(&watched, SIGCHLD);
        sigaddset(&watched, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &watched, nullptr);
        _signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
        // A quit from the terminal is the viewer's to take, and so is a
        // SIGTERM that comes while the viewer lives (sent to its whole
        // process group, as by timeout or a service manager): the viewer
        // ends the helper as it ends, and a helper ended before would be
        // told and replaced as one that had died.
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGQUIT, SIG_IGN);
        ::signal(SIGPIPE, SIG_IGN);
        if (_signals < 0 || ::getppid() != _viewer) _end();
        // What readers of earlier programs, or of a helper before, left.
        removeLeftSegments();
        for (;;) {
            pollfd p[2] = {{_socket, POLLIN, 0}, {_signals, POLLIN, 0}};
            const int ready = ::poll(p, 2, _nextWait());
            if (ready < 0 && errno != EINTR) _end();
            if (::getppid() != _viewer) _end();
            if (ready > 0 && p[1].revents) _takeSignals();
            if (ready > 0 && p[0].revents) _serve();
            _giveUpOnKilled();
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    // A reader killed and not yet reaped: the viewer's socket for the
    // answer (-1 for none) and until when it is waited for.
    struct Killed {
        int answer = -1;
        Clock::time_point until;
    };

    int _nextWait() const {
        auto wait = std::chrono::milliseconds(PARENT_CHECK_MS);
        const auto now = Clock::now();
        for (const auto& [pid, killed] : _killed)
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(killed.until - now));
        return int(std::max<std::int64_t>(wait.count(), 0));
    }

    void _takeSignals() {
        signalfd_siginfo info;
        while (::read(_signals, &info, sizeof info) == ssize_t(sizeof info)) {
            // The parent-death signal, or the viewer's to take.
            if (info.ssi_signo == SIGTERM && ::getppid() != _viewer) _end();
        }
        _reapEnded();
    }

    // Readers that ended: by themselves (their status is kept until the
    // viewer asks for it), killed (answered now), or left to the kernel.
    void _reapEnded() {
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid <= 0) return;
            removeLeftSegments(pid);
            if (_readers.erase(pid)) {
                _ended[pid] = status;
            } else if (const auto it = _killed.find(pid); it != _killed.end()) {
                _answerEnd(it->second.answer, pid, status, false);
                _killed.erase(it);
            } else {
                _leftToKernel.erase(pid);
            }
        }
    }

    // Killed readers not ended within READER_END_MS: left to the kernel
    // (reaped whenever they end), counted, and the viewer told.
    void _giveUpOnKilled() {
        const auto now = Clock::now();
        for (auto it = _killed.begin(); it != _killed.end();) {
            if (it->second.until > now) {
                ++it;
                continue;
            }
            const pid_t pid = it->first;
            _leftToKernel.insert(pid);
            std::cerr << "WARNING: The reader process " << pid << " does not end "
                      << secondsText(std::chrono::milliseconds(READER_END_MS))
                      << " s after SIGKILL (it waits in the kernel, as on a hung network file system); it is "
                         "left to the kernel ("
                      << _leftToKernel.size() << " reader" << (_leftToKernel.size() == 1 ? "" : "s") << " so)"
                      << std::endl;
            _answerEnd(it->second.answer, pid, -1, true);
            it = _killed.erase(it);
        }
    }

    void _answerEnd(int answer, pid_t pid, int status, bool notEnded) {
        if (answer < 0) return;
        HelperReply reply{};
        reply.pid = pid;
        reply.status = status;
        reply.notEnded = notEnded ? 1u : 0u;
        reply.leftToKernel = std::uint32_t(_leftToKernel.size());
        sendWithDescriptor(answer, &reply, sizeof reply, -1, false);
        ::close(answer);
    }

    void _serve() {
        HelperRequest request{};
        int answer = -1;
        const ssize_t got = receiveWithDescriptor(_socket, &request, sizeof request, answer);
        if (got == 0 || (got < 0 && errno != EAGAIN)) _end();  // the viewer has gone
        if (got != ssize_t(sizeof request)) {
            if (answer >= 0) ::close(answer);
            return;
        }
        if (request.call == HelperCall::StartReader) {
            // What readers of a helper before left: they may have ended only
            // after this one started.
            removeLeftSegments();
            HelperReply reply{0, -1, 0, 0, 0, 0, memoryProbe()};
            reply.leftToKernel = std::uint32_t(_leftToKernel.size());
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
                reply.errorNumber = errno;
                if (answer >= 0) sendWithDescriptor(answer, &reply, sizeof reply, -1, false);
            } else {
                const pid_t pid = ::fork();
                if (pid == 0) _becomeReader(pair[1], pair[0], answer);
                if (pid < 0) {
                    reply.errorNumber = errno;
                } else {
                    _readers.insert(pid);
                    reply.pid = pid;
                }
                if (answer < 0 ||
                    sendWithDescriptor(answer, &reply, sizeof reply, pid > 0 ? pair[0] : -1, false) != 0) {
                    // Nobody takes it: ended as soon as it started.
                    if (pid > 0) _kill(pid, -1);
                }
                ::close(pair[0]);
                ::close(pair[1]);
            }
            if (answer >= 0) ::close(answer);
        } else if (request.call == HelperCall::EndReader) {
            const pid_t pid = request.pid;
            if (_readers.count(pid)) {
                _kill(pid, answer);
            } else if (const auto it = _ended.find(pid); it != _ended.end()) {
                _answerEnd(answer, pid, it->second, false);
                _ended.erase(it);
            } else {
                _answerEnd(answer, pid, -1, false);
            }
        } else if (answer >= 0) {
            ::close(answer);
        }
    }

    // Kills a reader and reaps it if it has ended at once; else it is
    // reaped when its SIGCHLD comes, or left to the kernel. The answer goes
    // to `answer` then.
    void _kill(pid_t pid, int answer) {
        _readers.erase(pid);
        ::kill(pid, SIGKILL);
        int status = 0;
        pid_t reaped;
        while ((reaped = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (reaped == pid) {
            removeLeftSegments(pid);
            _answerEnd(answer, pid, status, false);
        } else {
            _killed[pid] = Killed{answer, Clock::now() + std::chrono::milliseconds(READER_END_MS)};
        }
    }

    // In the forked child: nothing of the helper's stays but the reader's
    // socket; every signal at its default, a quit from the terminal and a
    // SIGTERM left to the viewer (the reader ends with its socket, or is
    // killed).
    [[noreturn]] void _becomeReader(int socket, int viewerEnd, int answer) {
        const pid_t helper = ::getppid();
        ::close(viewerEnd);
        ::close(_socket);
        ::close(_signals);
        if (answer >= 0) ::close(answer);
        for (const auto& [pid, killed] : _killed)
            if (killed.answer >= 0) ::close(killed.answer);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != helper) std::_Exit(0);
        ::prctl(PR_SET_NAME, "ostrel reader");
        ::signal(SIGCHLD, SIG_DFL);
        ::signal(SIGTERM, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        serveReader(socket);
    }

    // Kills every reader and reaps those that end within READER_END_MS; the
    // others go to init, their segments to the next sweep.
    [[noreturn]] void _end() {
        for (const pid_t pid : _readers) ::kill(pid, SIGKILL);
        for (const auto& [pid, killed] : _killed)
            if (killed.answer >= 0) ::close(killed.answer);
        std::set<pid_t> left = _readers;
        for (const auto& [pid, killed] : _killed) left.insert(pid);
        const auto until = Clock::now() + std::chrono::milliseconds(READER_END_MS);
        while (!left.empty()) {
            for (auto it = left.begin(); it != left.end();) {
                int status = 0;
                if (::waitpid(*it, &status, WNOHANG) != 0) {
                    removeLeftSegments(*it);
                    it = left.erase(it);
                } else {
                    ++it;
                }
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (left.empty() || wait.count() <= 0) break;
            pollfd p{_signals, POLLIN, 0};
            ::poll(&p, 1, int(wait.count()));
            signalfd_siginfo info;
            while (::read(_signals, &info, sizeof info) == ssize_t(sizeof info)) {
            }
        }
        // No destructors, no exit handlers of the viewer's libraries.
        std::_Exit(0);
    }

    const int _socket;
    const pid_t _viewer;
    const bool _forked;
    int _signals = -1;
    std::set<pid_t> _readers;
    std::map<pid_t, int> _ended;
    std::map<pid_t, Killed> _killed;
    std::set<pid_t> _leftToKernel;
};

}  // namespace

// One record with a descriptor (if fd >= 0) as SCM_RIGHTS; without
// blocking when `wait` is false. The send's errno, 0 when it went.
int sendWithDescriptor(int socket, const void* bytes, std::size_t n, int fd, bool wait) {
    iovec io{const_cast<void*>(bytes), n};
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
    for (;;) {
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
        if (sent == ssize_t(n)) return 0;
        if (sent < 0 && errno == EINTR) continue;
        return sent < 0 ? errno : EMSGSIZE;
    }
}

// One record and the descriptor it carries (-1 for none, close-on-exec);
// the record's length, or -1 with errno.
ssize_t receiveWithDescriptor(int socket, void* bytes, std::size_t n, int& fd) {
    fd = -1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec io{bytes, n};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return got;
}

[[noreturn]] void serveHelper(int socket, pid_t viewer, bool forked) { Helper(socket, viewer, forked).run(); }

void serveIfReplacingHelper() {
    const char* text = std::getenv(HELPER_VARIABLE);
    if (!text) return;
    int fd = -1;
    long long viewer = 0;
    char rest = 0;
    const bool parsed = std::sscanf(text, "%d %lld %c", &fd, &viewer, &rest) == 2;
    ::unsetenv(HELPER_VARIABLE);
    int type = 0, domain = 0;
    socklen_t length = sizeof type;
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    const bool ours =
        parsed && fd == HELPER_SOCKET_FD && viewer > 0 && ::getppid() == pid_t(viewer) &&
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET &&
        (length = sizeof domain, ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0) &&
        domain == AF_UNIX && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0 &&
        peer.pid == pid_t(viewer);
    if (!ours) {
        std::fprintf(stderr,
                     "ostrel: %s is set, but this process was not started by a viewer as its reader "
                     "helper; it ends\n",
                     HELPER_VARIABLE);
        std::fflush(stderr);
        std::_Exit(1);
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    serveHelper(fd, pid_t(viewer), false);
}

}  // namespace ostrel::reader
