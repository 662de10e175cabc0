#pragma once
// Waiting for a child process of a test for a bounded time: one that has not
// ended by then is killed, so that a child stuck on a lock fails its test
// instead of holding the run.
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace ostrel::test {

// The child's wait status, or -1 when it was still running after `seconds`
// and was killed.
inline int waitBounded(pid_t pid, double seconds = 120.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

}  // namespace ostrel::test
