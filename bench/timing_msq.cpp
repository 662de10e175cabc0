// An 18-megapixel UINT32 frame (4150 x 4371) sent through YMessageQueue from
// this process to a second one, against a memcpy of its bytes. The second
// process is this program again ("peer" mode); it receives each image and
// answers "got", so one round is the image one way and a short text back.
// Then short texts back and forth ("ping", "pong"), the round trip of the
// channel's locks and wake-ups. Prints the best times and the ratio.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <yimage/YMessageQueue.h>

extern char** environ;
using namespace halvren::imglib;

namespace {
double ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "peer") {
        YMessageQueue queue(argv[2]);
        queue.send(std::string("ready"));
        for (;;) {
            const std::string command = queue.receive();
            if (command == "ping") {
                queue.send(std::string("pong"));
                continue;
            }
            if (command != "image") return 0;
            YImage image;
            queue.receive(image);
            queue.send(image.size() == 4150u * 4371u ? std::string("got") : std::string("bad"));
        }
    }
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string channel = "timing_msq_" + std::to_string(::getpid());

    YImage frame(4150, 4371, 0u);
    auto* p = reinterpret_cast<unsigned*>(frame.data());
    for (std::uint64_t i = 0; i < frame.size(); ++i) p[i] = static_cast<unsigned>(i * 2654435761u % 70000);
    const std::size_t bytes = frame.size() * 4;

    // memcpy of the pixel bytes: into a buffer already touched, and into fresh memory.
    std::vector<char> dst(bytes, 1);
    double copyWarm = 1e30, copyFresh = 1e30;
    for (int r = 0; r < repeats; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), frame.cdata(), bytes);
        auto t1 = std::chrono::steady_clock::now();
        copyWarm = std::min(copyWarm, ms(t0, t1));
        t0 = std::chrono::steady_clock::now();
        // A fresh image buffer of the library, as the receiving side gets one.
        YImage fresh(4150, 4371, halvren::datatypes::UINT, 4);
        std::memcpy(fresh.data(), frame.cdata(), bytes);
        t1 = std::chrono::steady_clock::now();
        if (fresh.cdata()[bytes - 1] != frame.cdata()[bytes - 1]) return 1;
        copyFresh = std::min(copyFresh, ms(t0, t1));
    }

    YMessageQueue queue(channel.c_str());
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    char* args[] = {self, const_cast<char*>("peer"), const_cast<char*>(channel.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0) return 1;
    if (queue.receive() != "ready") return 1;

    double first = 0, best = 1e30;
    for (int r = 0; r < repeats + 1; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        queue.send(std::string("image"));
        queue.send(frame);
        const std::string answer = queue.receive();
        const auto t1 = std::chrono::steady_clock::now();
        if (answer != "got") return 1;
        if (r == 0)
            first = ms(t0, t1);  // creates the data segment
        else
            best = std::min(best, ms(t0, t1));
    }
    constexpr int pings = 20000;
    const auto p0 = std::chrono::steady_clock::now();
    for (int i = 0; i < pings; ++i) {
        queue.send(std::string("ping"));
        if (queue.receive() != "pong") return 1;
    }
    const double pingUs = ms(p0, std::chrono::steady_clock::now()) * 1000 / pings;
    queue.send(std::string("quit"));
    ::waitpid(pid, nullptr, 0);
    std::printf("bytes %zu\n", bytes);
    std::printf("memcpy_warm_ms %.3f\n", copyWarm);
    std::printf("memcpy_fresh_ms %.3f\n", copyFresh);
    std::printf("queue_first_ms %.3f\n", first);
    std::printf("queue_best_ms %.3f\n", best);
    std::printf("ratio_to_warm_memcpy %.2f\n", best / copyWarm);
    std::printf("ratio_to_fresh_memcpy %.2f\n", best / copyFresh);
    std::printf("text_round_trip_us %.2f\n", pingUs);
    return 0;
}
