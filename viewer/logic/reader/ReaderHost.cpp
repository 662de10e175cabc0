#include "reader/ReaderHost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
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
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <halvren/YException.h>

#include "reader/ReaderHelper.h"
#include "reader/ReaderProtocol.h"

namespace ostrel {

using namespace reader;

namespace {

// How long a call waits for the helper's answer at least and at most (the
// reader time limit between): it only forks, kills and reaps, and answers
// an end within READER_END_MS.
constexpr int HELPER_REPLY_MIN_MS = 5000;
constexpr int HELPER_REPLY_MAX_MS = 20000;
// How long the end of the program waits for the helper to end its readers.
constexpr int HELPER_END_MS = 5000;
// How long a helper killed is waited for before it is left to the kernel: as
// long as a helper waits for a reader it killed.
constexpr int HELPER_KILLED_MS = READER_END_MS;

struct HelperLink {
    std::mutex lock;               // the fields below; never held across a wait for the helper
    int socket = -1;               // the viewer's end; -1: no helper (any more)
    pid_t pid = 0;                 // the helper, a child of this process
    std::uint64_t generation = 0;  // one more for each helper started
    bool started = false;
    bool forked = false;                     // a helper was made (it may have gone since)
    bool stopped = false;                    // ended at the program's end: none starts again
    std::string failure;                     // why no helper could start, once one had run
    std::vector<pid_t> gone;                 // helpers killed, left to the kernel, not reaped yet
    int ending = -1;                         // the helper's pidfd, readable once it has ended; -1: none
    int wake = -1;                           // an eventfd: the watcher looks at `ending` again
    std::thread watcher;                     // waits for the end of each helper (watchHelpers)
    std::atomic<int> waiting{0};             // calls waiting for a helper's answer
    const char* program = "/proc/self/exe";  // a replacing helper's
    std::atomic<std::int64_t> limit{ReaderHost::DEFAULT_TIME_LIMIT.count()};
};

HelperLink& helperLink() {
    static HelperLink* const l = new HelperLink;  // never destroyed: a loader may ask during the end
    return *l;
}

int threadsOfThisProcess() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return 1;  // no /proc: taken at its word
}

// A descriptor of the process that is readable once it has ended, or -1
// where the kernel has none.
int pidfdOf(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Waits for the end of the helper (a child of this process) for at most ms
// milliseconds; whether it ended and was reaped.
bool reapHelper(pid_t pid, int ms) {
    const int pidfd = pidfdOf(pid);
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

// Reaps the helpers left to the kernel that have ended since. With the lock
// held.
void reapGone(HelperLink& l) noexcept {
    std::erase_if(l.gone, [](pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) != 0;
    });
}

std::string helperText(pid_t pid) { return "The reader helper (process " + std::to_string(pid) + ")"; }

// The helper now running (pid, 0 for none) is the one the watcher waits for.
// With the lock held.
void watchHelper(HelperLink& l, pid_t pid) {
    if (l.ending >= 0) ::close(l.ending);
    // Without a pidfd its end is met by the next call, as it always is too.
    l.ending = pid > 0 ? pidfdOf(pid) : -1;
    if (l.wake >= 0) ::eventfd_write(l.wake, 1);
}

// Starts a helper: the program again, in the helper's mode, its socket on
// HELPER_SOCKET_FD and nothing else open but the standard three, every
// signal at its default. With the lock held; empty, or why it cannot start.
std::string spawnHelper(HelperLink& l) {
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
    watchHelper(l, pid);
    return std::string();
}

// Reaps a helper just killed, waiting HELPER_KILLED_MS at most for its end
// (without the lock: no close and no other view's call waits for it). One
// that has not ended by then (in uninterruptible sleep, as on a hung network
// file system) is left to the kernel: counted, named in a warning, and
// reaped whenever it has ended, at a later replacement or the program's end.
void reapKilled(pid_t pid) {
    if (reapHelper(pid, HELPER_KILLED_MS)) return;
    HelperLink& l = helperLink();
    const std::lock_guard<std::mutex> guard(l.lock);
    reapGone(l);
    l.gone.push_back(pid);
    std::cerr << "WARNING: " << helperText(pid) << " does not end "
              << secondsText(std::chrono::milliseconds(HELPER_KILLED_MS))
              << " s after SIGKILL (it waits in the kernel, as on a hung network file system); it is left to "
                 "the kernel ("
              << l.gone.size() << " reader helper" << (l.gone.size() == 1 ? "" : "s") << " so)" << std::endl;
}

// The helper of `generation` has ended or does not answer (`why`): killed,
// its readers with it, and a new one started (now, or with the next call
// when not `now`), unless another call did so first or the program is
// ending; then the old one is reaped.
void replaceHelper(std::uint64_t generation, const std::string& why, bool now = true) {
    pid_t old = 0;
    {
        HelperLink& l = helperLink();
        const std::lock_guard<std::mutex> guard(l.lock);
        if (l.generation != generation || l.socket < 0) return;
        old = l.pid;
        ::close(l.socket);
        l.socket = -1;
        // Its readers get SIGKILL as it ends.
        if (old > 0) ::kill(old, SIGKILL);
        l.pid = 0;
        watchHelper(l, 0);
        reapGone(l);
        removeLeftSegments();
        if (!l.stopped && !now) {
            std::cerr << "WARNING: " << helperText(old) << " " << why
                      << "; it was ended with its readers, and a new one starts with the next HDF5 read"
                      << std::endl;
        } else if (!l.stopped) {
            const std::string failure = spawnHelper(l);
            if (failure.empty()) {
                std::cerr << "WARNING: " << helperText(old) << " " << why
                          << "; it was ended with its readers, "
                          << "and a new one (process " << l.pid << ") starts the readers from now on"
                          << std::endl;
            } else {
                l.failure = "a new reader helper cannot start: " + failure;
                std::cerr << "WARNING: " << helperText(old) << " " << why
                          << "; it was ended with its readers, and " << l.failure
                          << "; HDF5 files cannot be read until one can" << std::endl;
            }
        }
    }
    if (old > 0) reapKilled(old);
}

// The watcher's thread: a helper that ends (killed, crashed) is reaped and
// replaced when it ends, not when the next call finds it gone, so that no
// zombie of it stays while nothing is asked and the readers of the views
// come from a new one at once. One that exits with a failure status (it
// cannot start: a library gone, a program that is not the viewer's) is
// reaped, and started again only by the next call that needs one, never
// over and over. Ends once the host has stopped.
void watchHelpers() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);  // signals are the other threads' to take
    HelperLink& l = helperLink();
    for (;;) {
        int ending = -1;
        std::uint64_t generation = 0;
        pid_t pid = 0;
        {
            const std::lock_guard<std::mutex> guard(l.lock);
            if (l.stopped) return;
            // A copy of its own: the other threads close theirs as they
            // replace the helper.
            if (l.ending >= 0) ending = ::fcntl(l.ending, F_DUPFD_CLOEXEC, 0);
            generation = l.generation;
            pid = l.pid;
        }
        pollfd p[2] = {{l.wake, POLLIN, 0}, {ending, POLLIN, 0}};
        const int ready = ::poll(p, ending >= 0 ? 2 : 1, -1);
        if (ending >= 0) ::close(ending);
        if (ready < 0 && errno != EINTR) return;  // not to be watched: met by the next call
        if (ready > 0 && (p[0].revents & POLLIN)) {
            eventfd_t count = 0;
            ::eventfd_read(l.wake, &count);
        }
        if (ready <= 0 || ending < 0 || p[1].revents == 0) continue;
        // How it ended, looked at without reaping it: its replacement reaps
        // it (or has, when a call found it gone first).
        siginfo_t info{};
        const bool failed = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                            info.si_pid == pid && info.si_code == CLD_EXITED && info.si_status != 0;
        if (failed)
            replaceHelper(generation, "has ended with exit status " + std::to_string(info.si_status), false);
        else
            replaceHelper(generation, "has ended");
    }
}

// Sends a request to the current helper (starting one when the one before
// could not be replaced); its generation, or 0 with `failure` saying why.
std::uint64_t sendToHelper(const HelperRequest& request, int replyEnd, std::string& failure) {
    std::uint64_t generation = 0;
    std::string dead;
    {
        HelperLink& l = helperLink();
        const std::lock_guard<std::mutex> guard(l.lock);
        if (l.socket < 0 && l.forked && !l.stopped) {
            // None could start before: again now.
            const std::string why = spawnHelper(l);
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
    replaceHelper(generation, dead);
    failure = "the viewer's reader helper " + dead;
    return 0;
}

// One call of the helper, answered on a socket of its own; false when the
// helper has gone or does not answer within its limit (it is replaced
// then; `failure` says why). fd receives the descriptor the reply carries.
// `generation` receives the helper's.
bool callHelper(const HelperRequest& request, HelperReply& reply, int* fd, std::string& failure,
                std::uint64_t* generationOut = nullptr) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        failure = std::strerror(errno);
        return false;
    }
    const std::uint64_t generation = sendToHelper(request, pair[1], failure);
    ::close(pair[1]);
    if (generation == 0) {
        ::close(pair[0]);
        return false;
    }
    const int limit =
        int(std::clamp<std::int64_t>(helperLink().limit.load(), HELPER_REPLY_MIN_MS, HELPER_REPLY_MAX_MS));
    pollfd p{pair[0], POLLIN, 0};
    int ready;
    ++helperLink().waiting;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ready = ::poll(&p, 1, int(std::max<std::int64_t>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR) break;
    }
    --helperLink().waiting;
    int passed = -1;
    const ssize_t got = ready > 0 ? receiveWithDescriptor(pair[0], &reply, sizeof reply, passed) : -1;
    ::close(pair[0]);
    if (got != ssize_t(sizeof reply)) {
        if (passed >= 0) ::close(passed);
        const std::string why =
            ready > 0 ? "has ended"
                      : "does not answer within " + secondsText(std::chrono::milliseconds(limit)) + " s";
        replaceHelper(generation, why);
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

}  // namespace

int ReaderHost::_callsWaiting() noexcept { return helperLink().waiting.load(); }

void ReaderHost::_setHelperProgram(const char* path) noexcept {
    HelperLink& l = helperLink();
    const std::lock_guard<std::mutex> guard(l.lock);
    l.program = path;
}

bool ReaderHost::start(std::chrono::milliseconds timeLimit) {
    serveIfReplacingHelper();
    HelperLink& l = helperLink();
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
        serveHelper(pair[1], viewer, true);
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
    l.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (l.wake >= 0) {
        watchHelper(l, pid);
        try {
            l.watcher = std::thread(watchHelpers);
        } catch (const std::system_error& e) {
            std::cerr << "WARNING: The reader helper's end is not watched: " << e.what()
                      << "; a helper gone is replaced by the next call" << std::endl;
        }
    }
    return true;
}

void ReaderHost::stop() noexcept {
    HelperLink& l = helperLink();
    {
        // The watcher first: it may be replacing a helper, which needs the
        // lock (and starts none once this is set).
        const std::lock_guard<std::mutex> guard(l.lock);
        l.stopped = true;
        if (l.wake >= 0) ::eventfd_write(l.wake, 1);
    }
    if (l.watcher.joinable() && l.watcher.get_id() != std::this_thread::get_id()) {
        try {
            l.watcher.join();
        } catch (const std::system_error&) {
        }
    }
    const std::lock_guard<std::mutex> guard(l.lock);
    watchHelper(l, 0);
    if (l.socket >= 0) {
        ::close(l.socket);
        l.socket = -1;
        if (l.pid > 0 && !reapHelper(l.pid, HELPER_END_MS)) {
            ::kill(l.pid, SIGKILL);
            reapHelper(l.pid, HELPER_END_MS);
        }
        l.pid = 0;
    }
    // Those left to the kernel had their wait: reaped if they have ended,
    // else init reaps them once this process has gone.
    reapGone(l);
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
    return std::chrono::milliseconds(helperLink().limit.load());
}

void ReaderHost::setTimeLimit(std::chrono::milliseconds limit) noexcept {
    helperLink().limit = std::max<std::int64_t>(limit.count(), 0);
}

bool ReaderHost::running() noexcept {
    HelperLink& l = helperLink();
    const std::lock_guard<std::mutex> guard(l.lock);
    return l.socket >= 0;
}

bool ReaderHost::active() noexcept {
    HelperLink& l = helperLink();
    if (l.limit.load() <= 0) return false;
    const std::lock_guard<std::mutex> guard(l.lock);
    return l.forked;
}

ReaderHost::Reader ReaderHost::startReader() {
    // A helper found gone or silent is replaced by the call that finds it:
    // the call is made once more, of the new one.
    std::string failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        HelperReply reply{};
        int fd = -1;
        std::uint64_t generation = 0;
        if (!callHelper(HelperRequest{HelperCall::StartReader, 0}, reply, &fd, failure, &generation))
            continue;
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
    const HelperRequest request{HelperCall::EndReader, reader.pid};
    if (!status) {
        HelperLink& l = helperLink();
        const std::lock_guard<std::mutex> guard(l.lock);
        // A reader of a helper replaced went with it; a request the helper
        // does not take now is not waited for: the reader ends as its
        // socket closes, or with its helper.
        if (l.socket >= 0 && l.generation == reader.generation)
            sendWithDescriptor(l.socket, &request, sizeof request, -1, false);
        return -1;
    }
    if (!current(reader)) return -1;
    HelperReply reply{};
    std::string failure;
    if (!callHelper(request, reply, nullptr, failure)) return -1;
    return reply.status;
}

bool ReaderHost::current(const Reader& reader) noexcept {
    HelperLink& l = helperLink();
    const std::lock_guard<std::mutex> guard(l.lock);
    return l.socket >= 0 && l.generation == reader.generation;
}

}  // namespace ostrel
