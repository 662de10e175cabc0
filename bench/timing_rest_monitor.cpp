// Fetches and decodes the detector's latest live frame repeatedly through
// YBrenkMonitor::monitor (version query, image GET, TIFF decode); prints
// "monitor <best ms> <median ms> <width> <height> <sum of pixels mod 2^64>"
// for bench/rest_monitor_vs_curl.py.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <yimage/YBrenkMonitor.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s host port [repeats]\n", argv[0]);
        return 2;
    }
    const std::string host = argv[1];
    const int port = std::atoi(argv[2]);
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 10;
    std::atomic<bool> abort{false};
    halvren::imglib::YBrenkMonitor monitor(host, port);
    std::vector<double> times;
    std::uint64_t sum = 0;
    unsigned width = 0, height = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto image = monitor.monitor(0, abort);
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (r == 0) {
            width = unsigned(image.width());
            height = unsigned(image.height());
            const auto* p = reinterpret_cast<const std::uint32_t*>(image.cdata());
            for (std::uint64_t i = 0; i < image.size(); ++i) sum += p[i];
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("monitor %.3f %.3f %u %u %llu\n", times.front(), times[times.size() / 2], width, height,
                static_cast<unsigned long long>(sum));
    return 0;
}
