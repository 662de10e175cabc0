#include "reader/ReaderHost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

#include <halvren/YException.h>

#include "reader/ReaderProtocol.h"
#include "reader/ReaderServe.h"

namespace ostrel {

using namespace reader;

namespace {

// How long a call waits for the helper's answer at least and at most (the
// reader time limit between): it only forks, kills and reaps, and answers
// an end within READER_END_MS.
constexpr int HOST_REPLY_MIN_MS = 5000;
constexpr int HOST_REPLY_MAX_MS = 20000;
// How long the end of the program waits for the helper to end its readers.
constexpr int HOST_END_MS = 5000;
// How often the helper looks whether its parent has gone.
constexpr int PARENT_CHECK_MS = 1000;
// The environment of a program started as a replacing helper: "<socket
// descriptor> <viewer's pid>"; and the descriptor its socket gets.
constexpr const char* HELPER_VARIABLE = "OSTREL_READER_HELPER";
constexpr int HELPER_SOCKET_FD = 3;

struct HostLink {
    std::mutex lock;               // the fields below; never held across a wait for the helper
    int socket = -1;               // the viewer's end; -1: no helper (any more)
    pid_t pid = 0;                 // the helper, a child of this process
    std::uint64_t generation = 0;  // one more for each helper started
    bool started = false;
    bool forked = false;                     // a helper was made (it may have gone since)
    bool stopped = false;                    // ended at the program's end: none starts again
    std::string failure;                     // why no helper could start, once one had run
    std::vector<pid_t> gone;                 // helpers killed, not reaped yet
    std::atomic<int> waiting{0};             // calls waiting for a helper's answer
    const char* program = "/proc/self/exe";  // a replacing helper's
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

// Reaps the helpers killed before that have ended since. With the lock held.
void reapGone(HostLink& l) noexcept {
    std::erase_if(l.gone, [](pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) != 0;
    });
}

std::string helperText(pid_t pid) { return "The reader helper (process " + std::to_string(pid) + ")"; }

// Starts a helper: the program again, in the helper's mode, its socket on
// HELPER_SOCKET_FD and nothing else open but the standard three, every
// signal at its default. With the lock held; empty, or why it cannot start.
std::string spawnHost(HostLink& l) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return std::strerror(errno);
    std::vector<std::string> variables;
    variables.push_back(std::string(HELPER_VARIABLE) + "=" + std::to_string(HELPER_SOCKET_FD) + " " +
                        std::to_string(::getpid()));
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, HELPER_VARIABLE, std::strlen(HELPER_VARIABLE)) != 0 ||
            (*e)[std::strlen(HELPER_VARIABLE)] != '=')
            variables.push_back(*e);
    std::vector<char*> environment;
    for (std::string& v : variables) environment.push_back(v.data());
    environment.push_back(nullptr);
    char name[] = "ostrel readers";
    char* arguments[] = {name, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // Onto the descriptor the helper expects, which clears its close-on-exec
    // (pair[1] is a copy above it, never that one itself).
    int child = ::fcntl(pair[1], F_DUPFD_CLOEXEC, HELPER_SOCKET_FD + 1);
    int error = child < 0 ? errno : 0;
    if (!error) error = ::posix_spawn_file_actions_adddup2(&actions, child, HELPER_SOCKET_FD);
    if (!error) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, HELPER_SOCKET_FD + 1);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    if (!error) error = ::posix_spawn(&pid, l.program, &actions, &attributes, arguments, environment.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (child >= 0) ::close(child);
    ::close(pair[1]);
    if (error) {
        ::close(pair[0]);
        return std::strerror(error);
    }
    l.socket = pair[0];
    l.pid = pid;
    ++l.generation;
    l.failure.clear();
    return std::string();
}

// The helper of `generation` has ended or does not answer (`why`): killed,
// its readers with it, and a new one started, unless another call did so
// first or the program is ending.
void replaceHost(std::uint64_t generation, const std::string& why) {
    HostLink& l = hostLink();
    const std::lock_guard<std::mutex> guard(l.lock);
    if (l.generation != generation || l.socket < 0) return;
    const pid_t old = l.pid;
    ::close(l.socket);
    l.socket = -1;
    if (old > 0) {
        // Its readers get SIGKILL as it ends; none waits for it here.
        ::kill(old, SIGKILL);
        l.gone.push_back(old);
    }
    l.pid = 0;
    reapGone(l);
    removeLeftSegments();
    if (l.stopped) return;
    const std::string failure = spawnHost(l);
    if (failure.empty()) {
        std::cerr << "WARNING: " << helperText(old) << " " << why << "; it was ended with its readers, "
                  << "and a new one (process " << l.pid << ") starts the readers from now on" << std::endl;
    } else {
        l.failure = "a new reader helper cannot start: " + failure;
        std::cerr << "WARNING: " << helperText(old) << " " << why << "; it was ended with its readers, and "
                  << l.failure << "; HDF5 files cannot be read until one can" << std::endl;
    }
}

// Sends a request to the current helper (starting one when the one before
// could not be replaced); its generation, or 0 with `failure` saying why.
std::uint64_t sendToHost(const HostRequest& request, int replyEnd, std::string& failure) {
    std::uint64_t generation = 0;
    std::string dead;
    {
        HostLink& l = hostLink();
        const std::lock_guard<std::mutex> guard(l.lock);
        if (l.socket < 0 && l.forked && !l.stopped) {
            // None could start before: again now.
            const std::string why = spawnHost(l);
            if (!why.empty()) l.failure = "a new reader helper cannot start: " + why;
        }
        if (l.socket < 0) {
            failure = l.failure.empty() ? std::string("the viewer's reader helper has ended") : l.failure;
            return 0;
        }
        generation = l.generation;
        const int error = sendWithDescriptor(l.socket, &request, sizeof request, replyEnd, false);
        if (error == 0) return generation;
        dead = error == EAGAIN ? "does not take requests" : "has ended";
    }
    replaceHost(generation, dead);
    failure = "the viewer's reader helper " + dead;
    return 0;
}

// One call of the helper, answered on a socket of its own; false when the
// helper has gone or does not answer within its limit (it is replaced
// then; `failure` says why). fd receives the descriptor the reply carries.
// `generation` receives the helper's.
bool callHost(const HostRequest& request, HostReply& reply, int* fd, std::string& failure,
              std::uint64_t* generationOut = nullptr) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        failure = std::strerror(errno);
        return false;
    }
    const std::uint64_t generation = sendToHost(request, pair[1], failure);
    ::close(pair[1]);
    if (generation == 0) {
        ::close(pair[0]);
        return false;
    }
    const int limit =
        int(std::clamp<std::int64_t>(hostLink().limit.load(), HOST_REPLY_MIN_MS, HOST_REPLY_MAX_MS));
    pollfd p{pair[0], POLLIN, 0};
    int ready;
    ++hostLink().waiting;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ready = ::poll(&p, 1, int(std::max<std::int64_t>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR) break;
    }
    --hostLink().waiting;
    int passed = -1;
    const ssize_t got = ready > 0 ? receiveWithDescriptor(pair[0], &reply, sizeof reply, passed) : -1;
    ::close(pair[0]);
    if (got != ssize_t(sizeof reply)) {
        if (passed >= 0) ::close(passed);
        const std::string why =
            ready > 0 ? "has ended"
                      : "does not answer within " + secondsText(std::chrono::milliseconds(limit)) + " s";
        replaceHost(generation, why);
        failure = "the viewer's reader helper " + why;
        return false;
    }
    if (fd)
        *fd = passed;
    else if (passed >= 0)
        ::close(passed);
    if (generationOut) *generationOut = generation;
    return true;
}

// ---- The helper process ----

class Helper {
public:
    // `forked`: made by the program's start, with nothing but the main
    // thread, which the parent-death signal follows (a replacement is
    // started from any thread, whose end is not the viewer's).
    Helper(int socket, pid_t viewer, bool forked) : _socket(socket), _viewer(viewer), _forked(forked) {}

    [[noreturn]] void run() {
        // Ends with the viewer: told by the kernel when it dies, by its end
        // of the socket when it closes, and found when its parent is no
        // longer the viewer.
        if (_forked) ::prctl(PR_SET_PDEATHSIG, SIGTERM);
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
            if (info.ssi_signo == SIGTERM) _end();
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
        HostReply reply{};
        reply.pid = pid;
        reply.status = status;
        reply.notEnded = notEnded ? 1u : 0u;
        reply.leftToKernel = std::uint32_t(_leftToKernel.size());
        sendWithDescriptor(answer, &reply, sizeof reply, -1, false);
        ::close(answer);
    }

    void _serve() {
        HostRequest request{};
        int answer = -1;
        const ssize_t got = receiveWithDescriptor(_socket, &request, sizeof request, answer);
        if (got == 0 || (got < 0 && errno != EAGAIN)) _end();  // the viewer has gone
        if (got != ssize_t(sizeof request)) {
            if (answer >= 0) ::close(answer);
            return;
        }
        if (request.call == HostCall::StartReader) {
            // What readers of a helper before left: they may have ended only
            // after this one started.
            removeLeftSegments();
            HostReply reply{0, -1, 0, 0, 0, 0, memoryProbe()};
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
        } else if (request.call == HostCall::EndReader) {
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
    // socket; every signal at its default, a quit from the terminal left to
    // the viewer.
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
        for (int s : {SIGCHLD, SIGTERM}) ::signal(s, SIG_DFL);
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

// A program started as a replacing helper: serves, never returns. A
// variable not set by a viewer for this process ends it.
void serveIfHelper() {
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
    Helper(fd, pid_t(viewer), false).run();
}

}  // namespace

int ReaderHost::_callsWaiting() noexcept { return hostLink().waiting.load(); }

void ReaderHost::_setHelperProgram(const char* path) noexcept {
    HostLink& l = hostLink();
    const std::lock_guard<std::mutex> guard(l.lock);
    l.program = path;
}

bool ReaderHost::start(std::chrono::milliseconds timeLimit) {
    serveIfHelper();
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
        Helper(pair[1], viewer, true).run();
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
    l.generation = 1;
    l.forked = true;
    return true;
}

void ReaderHost::stop() noexcept {
    HostLink& l = hostLink();
    const std::lock_guard<std::mutex> guard(l.lock);
    l.stopped = true;
    if (l.socket >= 0) {
        ::close(l.socket);
        l.socket = -1;
        if (l.pid > 0 && !reapHost(l.pid, HOST_END_MS)) {
            ::kill(l.pid, SIGKILL);
            reapHost(l.pid, HOST_END_MS);
        }
        l.pid = 0;
    }
    for (const pid_t pid : l.gone) reapHost(pid, HOST_END_MS);
    l.gone.clear();
    // What the readers of a helper killed left.
    if (l.forked) removeLeftSegments();
}

std::chrono::milliseconds ReaderHost::timeLimitFromEnvironment() {
    const char* name = "OSTREL_READER_TIME_LIMIT";
    const char* text = std::getenv(name);
    if (!text) text = std::getenv(name = "OSTREL_PROBE_TIME_LIMIT");
    if (!text) return DEFAULT_TIME_LIMIT;
    const char* end = text + std::strlen(text);
    double seconds = -1;
    const auto [rest, error] = std::from_chars(text, end, seconds);
    if (error != std::errc() || rest != end || !(seconds >= 0 && seconds <= 3600)) {
        std::cerr << "WARNING: " << name << " \"" << text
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
    // A helper found gone or silent is replaced by the call that finds it:
    // the call is made once more, of the new one.
    std::string failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        HostReply reply{};
        int fd = -1;
        std::uint64_t generation = 0;
        if (!callHost(HostRequest{HostCall::StartReader, 0}, reply, &fd, failure, &generation)) continue;
        if (reply.pid <= 0 || fd < 0) {
            if (fd >= 0) ::close(fd);
            throw halvren::YRuntimeException(std::string("No reader process can start: ") +
                                             std::strerror(reply.errorNumber));
        }
        return Reader{fd, reply.pid, generation, reply.probe};
    }
    throw halvren::YRuntimeException("No reader process can start: " + failure);
}

int ReaderHost::endReader(const Reader& reader, bool status) noexcept {
    if (reader.pid <= 0) return -1;
    const HostRequest request{HostCall::EndReader, reader.pid};
    if (!status) {
        HostLink& l = hostLink();
        const std::lock_guard<std::mutex> guard(l.lock);
        // A reader of a helper replaced went with it; a request the helper
        // does not take now is not waited for: the reader ends as its
        // socket closes, or with its helper.
        if (l.socket >= 0 && l.generation == reader.helper)
            sendWithDescriptor(l.socket, &request, sizeof request, -1, false);
        return -1;
    }
    if (!current(reader)) return -1;
    HostReply reply{};
    std::string failure;
    if (!callHost(request, reply, nullptr, failure)) return -1;
    return reply.status;
}

bool ReaderHost::current(const Reader& reader) noexcept {
    HostLink& l = hostLink();
    const std::lock_guard<std::mutex> guard(l.lock);
    return l.socket >= 0 && l.generation == reader.helper;
}

}  // namespace ostrel
