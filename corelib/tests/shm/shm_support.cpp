/*
 * Supplies the shared-memory tests with unique object names, segments that clean up after
 * themselves, and a second process to work against. HelperProcess starts the helper with pipes as
 * its standard input and output; send() writes one command line and reply() returns one answer
 * line. Answers queue up in order, so a reply that is not fetched is returned in place of the next
 * one. Once a helper has been waited for, _pid is -1, which keeps the destructor from waiting for
 * it or signalling it again.
 */
#include "shm_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/interprocess/shared_memory_object.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <halvren/YTempDirectory.h>

extern char** environ;

namespace shmtest {

using namespace halvren;

// Gives names such as hvt4711_0_tag. The test environment reads the process id between "hvt" and
// the underscore to find objects of dead runs, so both places must change together.
std::string uniqueName(const std::string& tag) {
    static std::atomic<unsigned> counter{0};
    return "hvt" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + tag;
}

void removeObject(const std::string& fullName) {
    boost::interprocess::shared_memory_object::remove(fullName.c_str());
}

void removeGuarded(const std::string& name) {
    removeObject("__HALVREN__DATA__" + name);
    removeObject("__HALVREN__MSQ__" + name);
    const std::string dir = halvren::lockDirectory();
    ::unlink((dir + "/__HALVREN_MAIN_FLK__" + name).c_str());
    ::unlink((dir + "/__HALVREN_SUB_FLK__" + name).c_str());
}

ScopedSegment::ScopedSegment(std::size_t bytes, const std::string& tag) : name(uniqueName(tag)) {
    // create_only throws if the name exists, and a dead process with the same id may have left one
    // behind.
    removeObject(name);
    segment = std::make_unique<image::YShmSegment>(boost::interprocess::create_only, name.c_str(), bytes);
}

ScopedSegment::~ScopedSegment() {
    segment.reset();
    removeObject(name);
}

// Takes the name without its prefix and returns nullptr on failure. The caller has to unmap the
// same number of bytes; closing the descriptor does not end the mapping.
unsigned char* mapDataObject(const std::string& name, std::size_t bytes) {
    const int fd = ::shm_open(("/__HALVREN__DATA__" + name).c_str(), O_RDWR, 0);
    if (fd < 0) return nullptr;
    void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return base == MAP_FAILED ? nullptr : static_cast<unsigned char*>(base);
}

// Both processes use this function, so equal texts mean equal type, shape and bytes. An image
// without data keeps the hash's start value.
std::string describe(const image::YShmImage& image) {
    std::string extents;
    for (unsigned e : image.shape()) extents += (extents.empty() ? "" : "x") + std::to_string(e);
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over the bytes in use
    const unsigned char* p = reinterpret_cast<const unsigned char*>(image.cdata());
    for (std::uint64_t i = 0; p && i < image.usedBytes(); ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return datatypes::typeStr(image.type()) + " " + std::to_string(image.typeBits()) + " " +
           std::to_string(int(image.filter())) + " [" + extents + "] size=" + std::to_string(image.size()) +
           " used=" + std::to_string(image.usedBytes()) + " own=" + std::to_string(image.ownData()) +
           " hash=" + std::to_string(hash);
}

// The image must have 32-bit pixels; values wrap round at 2^32.
void fillCounting(image::YShmImage& image, unsigned seed) {
    auto* px = reinterpret_cast<std::uint32_t*>(image.data());
    for (std::uint64_t i = 0; i < image.size(); ++i) px[i] = std::uint32_t(seed + i);
}

HelperProcess::HelperProcess() : HelperProcess(std::vector<std::string>{}) {}

// The words in through come before the helper's path, so the first of them is the program started,
// and _pid is then its process id.
HelperProcess::HelperProcess(const std::vector<std::string>& through) {
    int toChild[2], fromChild[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child held a copy of the
    // write end, closing _in would never give it an end of file.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<std::string> words = through;
    words.push_back(HALVREN_SHM_HELPER);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The child inherits the environment, including the TMPDIR set for this run. The program needs
    // a path, as PATH is not searched.
    const int rc = ::posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    _in = toChild[1];
    _out = fromChild[0];
    if (rc != 0) {
        ::close(_in);
        ::close(_out);
        throw std::runtime_error(std::string("cannot start the helper: ") + std::strerror(rc));
    }
}

HelperProcess::~HelperProcess() {
    if (_pid > 0) {
        // Give the helper time to leave by itself, then stop it.
        if (_in >= 0) ::close(_in);
        _in = -1;
        // Up to 200 waits of 50 ms, about 10 seconds; the closed input ends the helper's command
        // loop.
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(_pid, nullptr, WNOHANG) == _pid) {
                _pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    if (_in >= 0) ::close(_in);
    if (_out >= 0) ::close(_out);
}

void HelperProcess::send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(_in, text.data(), text.size()) != ssize_t(text.size()))
        throw std::runtime_error("cannot write to the helper");
}

// Returns one line without its newline and keeps what follows in _buffer for the next call. The
// deadline covers the whole call, however many pieces the line arrives in. On end of file an
// incomplete line is not returned.
std::string HelperProcess::reply(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto nl = _buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = _buffer.substr(0, nl);
            _buffer.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "<timeout>";
        pollfd p{_out, POLLIN, 0};
        // A timeout or an interrupting signal goes back to the deadline test above.
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        char chunk[512];
        const ssize_t n = ::read(_out, chunk, sizeof chunk);
        if (n <= 0) return "<eof>";
        _buffer.append(chunk, std::size_t(n));
    }
}

void HelperProcess::kill() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, nullptr, 0);
    _pid = -1;
}

// Returns the exit code, or 128 plus the signal number, so 137 after SIGKILL. After about 20
// seconds it gives up with -1 and leaves _pid set, so the destructor still stops the helper.
int HelperProcess::finish() {
    if (_in >= 0) ::close(_in);
    _in = -1;
    int status = 0;
    for (int i = 0; i < 400; ++i) {
        const pid_t r = ::waitpid(_pid, &status, WNOHANG);
        if (r == _pid) {
            _pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

}  // namespace shmtest
