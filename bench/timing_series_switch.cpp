// Reads frames of an HDF5 series through YImageSeries in one of three orders
// and prints, as one JSON line, the wall time of the reads, the minor page
// faults they took and a checksum of a pixel of each, for
// bench/series_file_switch.py. After a first frame it reads `reads` frames:
//
//   one         frames 1 .. per_file of the first data file, cycling
//   last        those of the second data file (the last of a series of two)
//   alternating in turn from the first and the second data file
//   random      at random over the first two data files (a fixed seed)
//
//   timing_series_switch <master.h5> <one|last|alternating|random> <reads> <per_file>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <yimage/YImageSeries.h>

using namespace halvren;

namespace {
long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <master.h5> <one|last|alternating|random> <reads> <per_file>\n",
                     argv[0]);
        return 2;
    }
    const std::string pattern = argv[2];
    const unsigned reads = unsigned(std::strtoul(argv[3], nullptr, 10));
    const unsigned perFile = unsigned(std::strtoul(argv[4], nullptr, 10));
    if (reads == 0 || perFile == 0) return 2;
    std::vector<unsigned> order;
    std::mt19937 random(7);
    for (unsigned k = 0; k < reads; ++k) {
        if (pattern == "one")
            order.push_back(1 + k % perFile);
        else if (pattern == "last")
            order.push_back(1 + k % perFile + perFile);
        else if (pattern == "alternating")
            order.push_back(1 + k / 2 % perFile + (k % 2) * perFile);
        else if (pattern == "random")
            order.push_back(1 + unsigned(random() % (2 * perFile)));
        else
            return 2;
    }
    try {
        imglib::YImageSeries series(argv[1]);
        series[order.back()];
        const long faults = minorFaults();
        const auto t0 = std::chrono::steady_clock::now();
        std::uint64_t checksum = 0;
        for (unsigned n : order) {
            const imglib::YImage image = series[n];
            const std::size_t bytes = std::size_t(image.size()) * image.dataSize();
            const auto* p = reinterpret_cast<const unsigned char*>(image.cdata());
            checksum += p[(std::size_t(n) * 7919) % bytes];
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("{\"wall\": %.6f, \"faults\": %ld, \"checksum\": %llu}\n", wall, minorFaults() - faults,
                    static_cast<unsigned long long>(checksum));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
