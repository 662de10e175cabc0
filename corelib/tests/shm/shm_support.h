#pragma once
// Test support for shared memory: unique names, segments removed at the end of
// a test, a text description of an image, and a helper process driven over
// its standard input and output.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <halvren/YShmImage.h>

namespace shmtest {

// A name unique to this process and call ("hvt<pid>_<n>_<tag>").
std::string uniqueName(const std::string& tag);

// Removes a named shared-memory object (the segment or queue of that full
// name) and, for guard names, the lock files and both prefixed objects.
void removeObject(const std::string& fullName);
void removeGuarded(const std::string& name);

// A raw segment of a unique name, created fresh and removed at the end.
struct ScopedSegment {
    explicit ScopedSegment(std::size_t bytes, const std::string& tag = "seg");
    ~ScopedSegment();
    halvren::image::YShmAllocator alloc() {
        return halvren::image::YShmAllocator(segment->get_segment_manager());
    }
    std::string name;
    std::unique_ptr<halvren::image::YShmSegment> segment;
};

// The first bytes of the data object of guarded segment name, mapped read
// and write with no check, as the damage a test makes sees them; nullptr
// where it cannot be mapped. The caller unmaps them.
unsigned char* mapDataObject(const std::string& name, std::size_t bytes);

// "type bits filter extents size used own hash", the same in every process.
std::string describe(const halvren::image::YShmImage& image);
// Fills a UINT 32 image with seed, seed + 1, ...
void fillCounting(halvren::image::YShmImage& image, unsigned seed);

// The helper executable, started with posix_spawn (no fork of the threaded
// test process). Each command is one line; each reply is one line.
class HelperProcess {
public:
    HelperProcess();
    // Started through a command that runs it, as another user say: the first
    // word is the program's absolute path.
    explicit HelperProcess(const std::vector<std::string>& through);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    void send(const std::string& line);
    // The next reply line; "<timeout>" after timeoutMs without one.
    std::string reply(int timeoutMs = 20000);
    std::string call(const std::string& line, int timeoutMs = 20000) {
        send(line);
        return reply(timeoutMs);
    }
    // Closes the helper's input and waits for its exit status.
    int finish();
    // Kills the helper with SIGKILL wherever it is and reaps it.
    void kill();

private:
    pid_t _pid = -1;
    int _in = -1;
    int _out = -1;
    std::string _buffer;
};

}  // namespace shmtest

namespace shmtest {
// Turns recorded in a segment by the waiters of a notification chain.
struct TurnLog {
    std::uint32_t count = 0;
    std::uint32_t tags[32] = {};
};
}  // namespace shmtest
