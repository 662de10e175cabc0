#pragma once
// Support of the message-queue tests: unique channel names whose leftovers
// are removed, and the peer process.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <yimage/YImage.h>

namespace msqtest {

// Polls condition every millisecond until it holds (true) or limitMs have
// passed (false): a wait for another thread's state, bounded.
bool waitUntil(const std::function<bool()>& condition, int limitMs = 20000);

// "ymq<pid>_<n>_<tag>", with every object and lock file of that channel removed.
std::string freshChannel(const std::string& tag);
void removeChannel(const std::string& name);

// The peer program on a channel, started with posix_spawn; its standard
// output is read line by line.
class Peer {
public:
    explicit Peer(const std::string& channel);
    // Started through a command that runs it, as another user say: the
    // first word is the program's absolute path.
    Peer(const std::string& channel, const std::vector<std::string>& through);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    // The next line of output; "<timeout>" when none comes in time.
    std::string line(int timeoutMs = 20000);
    // Waits for the exit code (-1 after timeoutMs; the peer is then killed).
    int wait(int timeoutMs = 20000);
    // Kills the peer with SIGKILL wherever it is and reaps it.
    void kill();
    pid_t pid() const { return _pid; }

private:
    pid_t _pid = -1;
    int _out = -1;
    std::string _buffered;
};

// What the peer says of an image it took: its size, pixel type and bits and
// a hash of its pixel bytes, the same in every process.
inline std::string describeImage(const halvren::imglib::YImage& image) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    const auto* p = reinterpret_cast<const unsigned char*>(image.cdata());
    for (std::uint64_t i = 0; p && i < image.dataSize() * image.size(); ++i)
        hash = (hash ^ p[i]) * 1099511628211ull;
    return std::to_string(image.width()) + "x" + std::to_string(image.height()) + " " +
           std::to_string(int(image.type())) + "/" + std::to_string(image.typeBits()) + " " +
           std::to_string(hash);
}

// The image the peer sends over and over in the "send-images" mode: w x h
// 32-bit pixels, pixel i holding killImagePixel(i).
constexpr unsigned killImageWidth = 2048, killImageHeight = 2048;
inline unsigned killImagePixel(unsigned long long i) { return static_cast<unsigned>(i * 2654435761u + 7); }

}  // namespace msqtest
