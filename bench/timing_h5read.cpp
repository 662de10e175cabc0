// Reads a 3-dimensional data set frame by frame through YH5Data::readSlice;
// prints the mean time per frame and the peak resident memory after 1, 10, 50
// and all frames, for bench/h5read_vs_h5py.py. With "fresh" (the default)
// each frame goes into a new image; with "unfilled" into a new image whose
// pixels are not set, as the series reader does (the buffer of the frame let
// go before serves); with "reuse" every frame goes into the same image.
// Each mode also prints the floor of a frame's read, a warm copy of its bytes
// (into a destination whose pages are mapped, by one thread).
//
// With "open" it times opening the file and reading its first frame (the
// file opened, the data set, the frame read into a new unfilled image, all
// closed), once untimed and then [frames] times, and prints the best.
//
//   timing_h5read <file.h5> <data set> [frames] [fresh|unfilled|reuse|open]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <halvren/YBasicImage.h>
#include <halvren/YH5File.h>

using namespace halvren;

namespace {
long peakKiB() {
    // VmHWM of this process image (getrusage would also count what the
    // parent process used before exec).
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        long kib = -1;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld", &kib) == 1) break;
        std::fclose(f);
        if (kib >= 0) return kib;
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The best of ten warm copies of bytes bytes (blocks as a frame's, their
// pages mapped), in ms.
double warmCopyMs(std::uint32_t bytes) {
    image::YImageData from(bytes, image::unfilled), to(bytes, image::unfilled);
    std::memset(from.data(), 1, bytes);
    std::memset(to.data(), 2, bytes);
    double best = 1e30;
    for (int r = 0; r < 10; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.cdata(), bytes);
        best = std::min(best, msSince(t0));
    }
    return best;
}

image::YHeapImage firstFrame(const char* path, const char* name) {
    hdf5::YH5File file(path, "r");
    const hdf5::YH5Data ds = file.dataset(name);
    const std::vector<unsigned> dims = ds.dim();
    const auto type = ds.dataType() == hdf5::INT     ? datatypes::INT
                      : ds.dataType() == hdf5::FLOAT ? datatypes::FLOAT
                                                     : datatypes::UINT;
    image::YHeapImage frame(dims[2], dims[1], image::unfilled, std::allocator<char>(), type,
                            ds.dataSize() * 8);
    ds.readSlice(frame.data(), {0, 0, 0}, {1, dims[1], dims[2]});
    return frame;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (argc > 4 && std::string(argv[4]) == "open") {
        const int repeats = argc > 3 && std::atoi(argv[3]) > 0 ? std::atoi(argv[3]) : 10;
        auto t0 = std::chrono::steady_clock::now();
        std::uint32_t bytes = firstFrame(argv[1], argv[2]).usedBytes();
        const double untimed = msSince(t0);
        double best = 1e30;
        for (int r = 0; r < repeats; ++r) {
            t0 = std::chrono::steady_clock::now();
            bytes = firstFrame(argv[1], argv[2]).usedBytes();
            best = std::min(best, msSince(t0));
        }
        std::printf("open_first_ms %.3f\nopen_first_untimed_ms %.3f\nrepeats %d\nwarm_copy_ms %.3f\n", best,
                    untimed, repeats, warmCopyMs(bytes));
        return 0;
    }
    hdf5::YH5File file(argv[1], "r");
    hdf5::YH5Data ds = file.dataset(argv[2]);
    const std::vector<unsigned> dims = ds.dim();
    const unsigned frames =
        argc > 3 && std::atoi(argv[3]) > 0 ? std::min<unsigned>(std::atoi(argv[3]), dims[0]) : dims[0];
    const std::string mode = argc > 4 ? argv[4] : "fresh";
    const bool reuse = mode == "reuse";
    const auto type = ds.dataType() == hdf5::INT     ? datatypes::INT
                      : ds.dataType() == hdf5::FLOAT ? datatypes::FLOAT
                                                     : datatypes::UINT;
    const std::uint32_t bits = ds.dataSize() * 8;
    std::printf("peak_kib_before %ld\n", peakKiB());
    double total = 0, first = 0;
    const double cpu0 = cpuMs();
    unsigned long long checksum = 0;
    image::YHeapImage reused(dims[2], dims[1], std::allocator<char>(), type, bits);
    for (unsigned k = 0; k < frames; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        image::YHeapImage fresh =
            reuse ? image::YHeapImage(std::allocator<char>(), type, bits)
            : mode == "unfilled"
                ? image::YHeapImage(dims[2], dims[1], image::unfilled, std::allocator<char>(), type, bits)
                : image::YHeapImage(dims[2], dims[1], std::allocator<char>(), type, bits);
        image::YHeapImage& frame = reuse ? reused : fresh;
        ds.readSlice(frame.data(), {k, 0, 0}, {1, dims[1], dims[2]});
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        total += ms;
        if (k == 0) first = ms;
        checksum += static_cast<unsigned char>(frame.cdata()[k % frame.usedBytes()]);
        if (k + 1 == 1 || k + 1 == 10 || k + 1 == 50 || k + 1 == frames)
            std::printf("peak_kib_after_%u %ld\n", k + 1, peakKiB());
    }
    const double cpu = cpuMs() - cpu0;
    std::printf("frames %u\nmean_ms %.3f\nmean_cpu_ms %.3f\nfirst_ms %.3f\nchecksum %llu\n", frames,
                total / frames, cpu / frames, first, checksum);
    std::printf("warm_copy_ms %.3f\n", warmCopyMs(reused.usedBytes()));
    return 0;
}
