// Timing of a preloader GET of a cached frame, for viewer_preloader_vs_numpy.py.
//
// Usage: timing_viewer_preloader FRAME WIDTH HEIGHT REPEATS DIR
//   FRAME: raw INT 32 pixels, row-major. The frame is written REPEATS + 1
//   times as a CBF series into DIR (numbers 1 to REPEATS + 1, one more file
//   that cannot be read after them), a preloader server is started in a
//   child process, asked to read ahead from number 1, and each cached frame
//   2 to REPEATS + 1 is fetched with one GET (request, reply byte, image).
//   REPEATS + 1 frames must fit in the cache (512 MiB).
// Prints "<best ms> <median ms> <bytes per frame> <1 when every frame came back equal>".
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <halvren/YTempDirectory.h>
#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>
#include <yimage/YMessageQueue.h>
#include "BenchFrame.h"

#include "preloader/PreloaderService.h"

using halvren::imglib::YImage;
using halvren::imglib::YMessageQueue;
using ostrel::PreloaderService;

namespace {

std::string frameName(const std::string& dir, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%05d.cbf", number);
    return dir + name;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: timing_viewer_preloader FRAME WIDTH HEIGHT REPEATS DIR\n";
        return 2;
    }
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), repeats = std::atoi(argv[4]);
    const std::string dir = argv[5];
    const std::string id = "ostrel_bench_preloader_" + std::to_string(::getpid());

    // The server first, before this process has threads: its standard error
    // comes back through a pipe and tells when the read-ahead is done.
    int ready[2], errors[2];
    if (::pipe(ready) != 0 || ::pipe(errors) != 0) return 1;
    const pid_t server = ::fork();
    if (server == 0) {
        alarm(600);
        ::dup2(errors[1], 2);
        // Its request lines are not this program's output.
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet < 0 || ::dup2(quiet, 1) < 0) _exit(1);
        ::close(ready[0]);
        ::close(errors[0]);
        try {
            PreloaderService service(id);
            if (::write(ready[1], "r", 1) != 1) _exit(1);
            service.run();
        } catch (const std::exception& e) {
            std::cerr << "server: " << e.what() << std::endl;
        }
        _exit(1);
    }
    ::close(ready[1]);
    ::close(errors[1]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) return 1;

    YImage image(w, h, halvren::datatypes::INT, 4);
    if (!bench::readFrame(argv[1], image)) return 1;
    for (int n = 1; n <= repeats + 1; ++n) halvren::imglib::YImageWriter::write(image, frameName(dir, n));
    std::ofstream(frameName(dir, repeats + 2)) << "not an image";

    const std::string path = frameName(dir, 1);
    int equal = 1;
    std::vector<double> ms;
    {
        YMessageQueue queue(id.c_str());
        queue.send(PreloaderService::pack(PreloaderService::PUT, 1, path));
        // Read ahead until the file that cannot be read is reported.
        const std::string done = ":" + std::to_string(repeats + 2);
        std::string text;
        char buffer[4096];
        while (text.find(done) == std::string::npos) {
            const ssize_t n = ::read(errors[0], buffer, sizeof buffer);
            if (n <= 0) {
                std::cerr << "the server ended: " << text << "\n";
                return 1;
            }
            text.append(buffer, std::size_t(n));
        }
        YImage received;
        for (int n = 2; n <= repeats + 1; ++n) {
            const auto t0 = std::chrono::steady_clock::now();
            queue.send(PreloaderService::pack(PreloaderService::GET, std::uint32_t(n), path));
            bool found = false;
            PreloaderService::unpack(queue.receive(), found);
            if (found) queue.receive(received);
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            equal &= found && received.size() == image.size() &&
                     std::memcmp(received.cdata(), image.cdata(), image.size() * 4) == 0;
        }
    }
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    // The server made the channel and was killed: its objects and lock files go.
    for (const char* prefix :
         {"__HALVREN_OSTREL_MSQ_ADMIN_", "__HALVREN_OSTREL_MSQ_DATA_1", "__HALVREN_OSTREL_MSQ_DATA_2"})
        ::shm_unlink(("/" + std::string(prefix) + id).c_str());
    for (const char* prefix : {"/__HALVREN_OSTREL_FLK_MAIN_", "/__HALVREN_OSTREL_FLK_SUB_"})
        std::remove((halvren::lockDirectory() + prefix + id).c_str());
    for (int n = 1; n <= repeats + 2; ++n) std::remove(frameName(dir, n).c_str());

    std::sort(ms.begin(), ms.end());
    std::printf("%.3f %.3f %llu %d\n", ms.front(), ms[ms.size() / 2], (unsigned long long)(image.size() * 4),
                equal);
    return 0;
}
