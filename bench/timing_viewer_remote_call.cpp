// Remote control of the daemon viewer: the round trip of one request through
// the program's server (a built-in command answered at once), and an
// 18-megapixel UINT32 frame (4150 x 4371) sent after a "loadImage" request up
// to the server's reply (the image's way into the daemon, without a window to
// show it in). The daemon is the program itself, started here:
//   timing_viewer_remote_call <path of ostrel>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <yimage/YMessageQueue.h>

extern char** environ;
using namespace halvren::imglib;

namespace {

double us(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

void report(const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-48s best %10.1f us   median %10.1f us   (%zu rounds)\n", what, times.front(),
                times[times.size() / 2], times.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <path of ostrel>\n", argv[0]);
        return 2;
    }
    const std::string id = "ostrel_bench_remote_" + std::to_string(::getpid());
    const std::string parent = std::to_string(::getpid());
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The channel's lock files in a directory of this run, removed at the end.
    char lockDir[] = "/tmp/ostrel_bench_remote_XXXXXX";
    if (!::mkdtemp(lockDir)) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("XDG_RUNTIME_DIR", lockDir, 1);
    const char* args[] = {argv[1], "--daemon", id.c_str(), "--parent-pid", parent.c_str(), nullptr};
    pid_t daemon = 0;
    if (posix_spawn(&daemon, argv[1], nullptr, nullptr, const_cast<char**>(args), environ) != 0) {
        std::perror("posix_spawn");
        return 1;
    }
    // The daemon is the channel's main side: wait until it has opened it.
    struct stat st;
    const std::string admin = "/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + id;
    for (int i = 0; i < 2000 && ::stat(admin.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    int code = 0;
    try {
        YMessageQueue queue(id.c_str());
        const std::string request = "<request objID=\"0\" command=\"waitForClose\"/>";
        std::vector<double> calls;
        for (int i = 0; i < 2000; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            queue.send(request);
            const std::string reply = queue.receive();
            calls.push_back(us(t0, std::chrono::steady_clock::now()));
            if (reply != "<reply><return value=\"\"/></reply>\n")
                throw std::runtime_error("unexpected reply " + reply);
        }
        report("remote call (request to reply)", calls);

        YImage frame(4150, 4371, halvren::datatypes::UINT, 4);
        auto* pixels = reinterpret_cast<std::uint32_t*>(frame.data());
        for (std::size_t i = 0; i < frame.size(); ++i) pixels[i] = std::uint32_t(i % 65536);
        std::vector<double> images;
        for (int i = 0; i < 10; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            queue.send(std::string("<request objID=\"0\" command=\"loadImage\"/>"));
            queue.send(frame);
            (void)queue.receive();
            images.push_back(us(t0, std::chrono::steady_clock::now()));
        }
        report("18-MP image into the daemon (request to reply)", images);
        queue.send(std::string("<request objID=\"0\" command=\"quit\"/>"));
        (void)queue.receive();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        ::kill(daemon, SIGKILL);
        code = 1;
    }
    int status = 0;
    ::waitpid(daemon, &status, 0);
    for (const char* prefix :
         {"__HALVREN_OSTREL_MSQ_ADMIN_", "__HALVREN_OSTREL_MSQ_DATA_1", "__HALVREN_OSTREL_MSQ_DATA_2"})
        ::shm_unlink(("/" + std::string(prefix) + id).c_str());
    for (const char* prefix : {"__HALVREN_OSTREL_FLK_MAIN_", "__HALVREN_OSTREL_FLK_SUB_"})
        ::unlink((std::string(lockDir) + "/" + prefix + id).c_str());
    ::rmdir(lockDir);
    return code;
}
