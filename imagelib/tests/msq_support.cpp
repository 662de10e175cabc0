/*
 * Channel names come from here with their leftovers deleted beforehand, and a child process is
 * then spawned on such a name. Its standard output comes back through a pipe, from which text is
 * buffered and cut into lines. The process id is the shared state: reaping the child resets it to
 * -1, which tells the destructor that nothing is left to kill.
 */
#include "msq_support.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <halvren/YTempDirectory.h>

extern char** environ;

namespace msqtest {

// Results are ignored, so names that do not exist are no error and a channel may be removed twice.
void removeChannel(const std::string& name) {
    namespace bip = boost::interprocess;
    bip::message_queue::remove(("__HALVREN_OSTREL_MSQ_1_" + name).c_str());
    bip::message_queue::remove(("__HALVREN_OSTREL_MSQ_2_" + name).c_str());
    for (const char* prefix :
         {"__HALVREN_OSTREL_MSQ_ADMIN_", "__HALVREN_OSTREL_MSQ_DATA_1", "__HALVREN_OSTREL_MSQ_DATA_2"})
        bip::shared_memory_object::remove((prefix + name).c_str());
    const std::string dir = halvren::lockDirectory();
    ::unlink((dir + "/__HALVREN_OSTREL_FLK_MAIN_" + name).c_str());
    ::unlink((dir + "/__HALVREN_OSTREL_FLK_SUB_" + name).c_str());
}

// The process id separates test programs running at once, the counter separates calls within one.
std::string freshChannel(const std::string& tag) {
    static std::atomic<int> counter{0};
    const std::string name = "ymq" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + tag;
    removeChannel(name);
    return name;
}

Peer::Peer(const std::string& channel) : Peer(channel, {}) {}

Peer::Peer(const std::string& channel, const std::vector<std::string>& through) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes its standard output into the pipe. The parent closes its own write end
    // after the spawn, otherwise reading would never report the end of output.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> words = through;
    words.push_back(YIMAGE_MSQ_PEER);
    words.push_back(channel);
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until the spawn.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    _out = fds[0];
    if (rc != 0) throw std::runtime_error(std::string("cannot start ") + argv[0]);
}

Peer::~Peer() {
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
    }
    if (_out >= 0) ::close(_out);
}

// The time limit covers the whole call, however many reads it takes. Text after the newline stays
// buffered for the next call.
std::string Peer::line(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto nl = _buffered.find('\n');
        if (nl != std::string::npos) {
            std::string l = _buffered.substr(0, nl);
            _buffered.erase(0, nl + 1);
            return l;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "<timeout>";
        pollfd p{_out, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check above.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(_out, buf, sizeof buf);
        if (n <= 0) return "<eof>";
        _buffered.append(buf, static_cast<std::size_t>(n));
    }
}

void Peer::kill() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, nullptr, 0);
    _pid = -1;
}

// The condition is tested before the clock, so it is tried once even with a limit of 0.
bool waitUntil(const std::function<bool()>& condition, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int Peer::wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t r = ::waitpid(_pid, &status, WNOHANG);
        if (r == _pid) {
            _pid = -1;
            // Death by a signal is told as in a shell: SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // _pid is kept here, so the destructor still kills and reaps the peer.
    return -1;
}

}  // namespace msqtest
