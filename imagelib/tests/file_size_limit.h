#pragma once
// Runs a test step in a child process whose files may not grow past a given
// size (RLIMIT_FSIZE with SIGXFSZ ignored): a write past it fails with EFBIG,
// as a write on a full disk fails. The step's text comes back to the parent
// through a pipe; a child that dies by a signal or does not end within the
// time bound says so instead.

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace testutil {

template <class Fn>
std::string inChildWithFileSizeLimit(rlim_t bytes, Fn&& step, double seconds = 20.0) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        std::string text;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            text = "setrlimit failed";
        } else {
            try {
                text = step();
            } catch (const std::exception& e) {
                text = std::string("unexpected exception: ") + e.what();
            } catch (...) {
                text = "unexpected exception";
            }
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // The pipe closes when the child ends; a child stuck past its time is ended.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::string text;
    bool late = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            late = true;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
    }
    ::close(fds[0]);
    if (late) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (late) return "child timed out";
    if (WIFSIGNALED(status)) return "child killed by signal " + std::to_string(WTERMSIG(status));
    return text;
}

}  // namespace testutil
