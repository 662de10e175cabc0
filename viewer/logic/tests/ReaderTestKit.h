#pragma once
// What the tests of the reader processes see of them from outside, through
// /proc: the helper (the child of this process the reader helper forked),
// its readers, their states and the segments they hold; and the start of a
// test program that reads through them (the helper is forked first, while
// the program has one thread).

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reader/ReaderProtocol.h"

namespace ostrel::test {

// The children of a process, as the kernel lists them.
inline std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code ignored;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;) children.push_back(child);
    }
    return children;
}

inline std::string commandOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The state letter of /proc/<pid>/stat (R, S, T, Z, ...); 0 when the
// process is gone.
inline char stateOf(pid_t pid) {
    std::string text;
    try {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return 0;  // reaped between the open and the read (ESRCH)
    }
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Whether the process has ended: gone, or a zombie its parent has not
// reaped yet (a helper whose viewer was killed goes to init).
inline bool ended(pid_t pid) {
    const char state = stateOf(pid);
    return state == 0 || state == 'Z';
}

// The reader helper of process `of` (this one by default), not one that has
// ended (killed, it may wait to be reaped); 0 for none.
inline pid_t helperOf(pid_t of = ::getpid()) {
    for (pid_t child : childrenOf(of))
        if (commandOf(child) == "ostrel readers" && !ended(child)) return child;
    return 0;
}

// The reader processes of the helper of `of`.
inline std::vector<pid_t> readersOf(pid_t of = ::getpid()) {
    const pid_t helper = helperOf(of);
    return helper ? childrenOf(helper) : std::vector<pid_t>();
}

// The readers of this process's helper that were not in `before` (a
// reader closed ends after its close has returned).
inline std::vector<pid_t> newReaders(const std::vector<pid_t>& before) {
    std::vector<pid_t> fresh;
    for (pid_t pid : readersOf())
        if (std::find(before.begin(), before.end(), pid) == before.end()) fresh.push_back(pid);
    return fresh;
}

// The first of them; 0 for none.
inline pid_t newReader(const std::vector<pid_t>& before) {
    const std::vector<pid_t> fresh = newReaders(before);
    return fresh.empty() ? 0 : fresh.front();
}

// The segments in /dev/shm of the readers with these pids (of any, without).
inline std::vector<std::string> readerSegments(const std::vector<pid_t>& pids = {}) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        const std::string name = entry.path().filename().string();
        const std::uint64_t maker = reader::segmentMaker(name);
        if (maker == 0) continue;
        bool ours = pids.empty();
        for (pid_t pid : pids) ours = ours || std::uint32_t(maker) == std::uint32_t(pid);
        if (ours) names.push_back(name);
    }
    return names;
}

template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Stops a process (as a hang would) and returns once it is stopped.
inline bool stopProcess(pid_t pid) {
    ::kill(pid, SIGSTOP);
    return waitUntil([pid] { return stateOf(pid) == 'T'; }, std::chrono::seconds(30));
}

}  // namespace ostrel::test
