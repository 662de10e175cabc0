// Timing of the image readers and writers, called by bench/io_vs_fabio.py:
//
//   timing_io cbf-read <file.cbf> <repeats>          best ms of readImage
//   timing_io cbf-write <in.raw> <w> <h> <out.cbf> <repeats>
//                                                    best ms of writing an INT 32 frame as CBF
//   timing_io cbf-md5 <file.cbf> <repeats>           best ms of the MD5 of the binary section alone
//                                                    (in memory, one thread): the floor of reading
//                                                    and writing that file
//   timing_io cbf-floor <file.cbf> <w> <h> <repeats>
//                                                    best ms of that MD5 plus a copy of the w x h INT 32
//                                                    frame into a block written before (warm): the
//                                                    floor of a read on one core
//   timing_io h5-write <master.h5> <in.raw> <w> <h> <frames> <per file>
//                                                    writes the UINT 32 frame <frames> times (bitshuffle/LZ4)
//   timing_io h5-step <master.h5> <repeats>          best ms of stepping through every image
//   timing_io peak-read <file.cbf> [<warm-up.cbf>]   resident size before and peak after one read (KiB)
//   timing_io peak-step <master.h5> <frames>         peak resident size after 1, 10, 100, ... images (KiB)

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <halvren/YCompression.h>
#include <yimage/YHdf5Writer.h>
#include <yimage/YImageSeries.h>
#include <yimage/YImageWriter.h>
#include <yimage/YMd5.h>
#include <yimage/YReadImage.h>

using namespace halvren;
using namespace halvren::imglib;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The peak resident size of this process's memory (VmHWM), in KiB. Unlike
// getrusage's maximum, it starts afresh at exec, not at the parent's peak.
long statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    const std::size_t n = std::strlen(key);
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, n, key) == 0) return std::stol(line.substr(n));
    return -1;
}
long maxRssKiB() { return statusKiB("VmHWM:"); }

// Sets the peak resident size back to the current one (Linux 4.0 and later).
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

YImage rawFrame(const std::string& path, int w, int h, datatypes::Type type) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(f)), {});
    YImage image(w, h, type, 4);
    if (raw.size() != image.size() * 4) throw std::runtime_error("raw frame has the wrong size");
    std::memcpy(image.data(), raw.data(), raw.size());
    return image;
}

std::string readAll(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The binary section of a CBF file held in file.
std::pair<const unsigned char*, std::size_t> binarySection(const std::string& file) {
    const std::size_t magic = file.find("\x0c\x1a\x04\xd5");
    const std::size_t key = file.find("X-Binary-Size: ");
    if (magic == std::string::npos || key == std::string::npos || key > magic)
        throw std::runtime_error("not a CBF file");
    const std::size_t size = std::stoul(file.substr(key + 15, 20));
    if (size > file.size() - magic - 4) throw std::runtime_error("binary section cut short");
    return {reinterpret_cast<const unsigned char*>(file.data()) + magic + 4, size};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "cbf-read" && argc == 4) {
            double best = 1e30;
            for (int i = 0, n = std::stoi(argv[3]); i < n; ++i) {
                const auto t0 = Clock::now();
                YImage image;
                readImage(image, argv[2], 0);
                best = std::min(best, ms(Clock::now() - t0));
            }
            std::cout << best << "\n";
        } else if (command == "cbf-write" && argc == 7) {
            const YImage image = rawFrame(argv[2], std::stoi(argv[3]), std::stoi(argv[4]), datatypes::INT);
            double best = 1e30;
            for (int i = 0, n = std::stoi(argv[6]); i < n; ++i) {
                const auto t0 = Clock::now();
                YImageWriter::write(image, argv[5], YImageWriter::CBF);
                best = std::min(best, ms(Clock::now() - t0));
            }
            std::cout << best << "\n";
        } else if (command == "cbf-md5" && argc == 4) {
            const std::string file = readAll(argv[2]);
            const auto [binary, size] = binarySection(file);
            double best = 1e30;
            YMd5 md5;
            for (int i = 0, n = std::stoi(argv[3]); i < n; ++i) {
                const auto t0 = Clock::now();
                md5.hash(binary, size);
                best = std::min(best, ms(Clock::now() - t0));
            }
            std::cout << best << "\n";
        } else if (command == "cbf-floor" && argc == 6) {
            const std::string file = readAll(argv[2]);
            const auto [binary, size] = binarySection(file);
            const std::size_t frameBytes = std::size_t(std::stoul(argv[3])) * std::stoul(argv[4]) * 4;
            std::vector<char> frame(frameBytes, 1), warm(frameBytes, 0);
            double best = 1e30;
            YMd5 md5;
            for (int i = 0, n = std::stoi(argv[5]); i < n; ++i) {
                const auto t0 = Clock::now();
                md5.hash(binary, size);
                std::memcpy(warm.data(), frame.data(), frameBytes);
                best = std::min(best, ms(Clock::now() - t0));
            }
            if (warm[frameBytes / 2] != 1) throw std::runtime_error("copy lost");
            std::cout << best << "\n";
        } else if (command == "h5-write" && argc == 8) {
            const YImage image = rawFrame(argv[3], std::stoi(argv[4]), std::stoi(argv[5]), datatypes::UINT);
            image::YHeapImage packed = image.imageData();
            packed.setFilter(image::YCompression::BS4LZ4);
            YHdf5Writer writer(argv[2], std::stoi(argv[7]), YImage::OptionalData().neXus(),
                               image::YCompression::BS4LZ4);
            for (int i = 0, n = std::stoi(argv[6]); i < n; ++i) writer.write(packed);
            writer.close();
        } else if (command == "h5-step" && argc == 4) {
            double best = 1e30;
            std::uint64_t frames = 0;
            for (int i = 0, n = std::stoi(argv[3]); i < n; ++i) {
                YImageSeries series{std::string(argv[2])};
                const auto t0 = Clock::now();
                frames = 0;
                for (int k = series.first(); k <= series.last(); ++k, ++frames) {
                    const YImage image = series[static_cast<unsigned>(k)];
                    if (image.empty()) throw std::runtime_error("empty image");
                }
                best = std::min(best, ms(Clock::now() - t0));
            }
            std::cout << best << " " << frames << "\n";
        } else if (command == "peak-read" && (argc == 3 || argc == 4)) {
            if (argc == 4) {
                // A small read first, so that the code it runs is resident
                // already; then the peak starts afresh from the current size.
                YImage warm;
                readImage(warm, argv[3], 0);
            }
            resetPeak();
            std::cout << statusKiB("VmRSS:");
            {
                YImage image;
                readImage(image, argv[2], 0);
                std::cout << " " << maxRssKiB() << " " << image.size() * 4 << "\n";
            }
        } else if (command == "peak-step" && argc == 4) {
            YImageSeries series{std::string(argv[2])};
            const int frames = std::stoi(argv[3]);
            std::cout << "start " << maxRssKiB() << "\n";
            int next = 1;
            for (int k = series.first(), done = 1; k <= series.last() && done <= frames; ++k, ++done) {
                const YImage image = series[static_cast<unsigned>(k)];
                if (done == next) {
                    std::cout << done << " " << maxRssKiB() << "\n";
                    next *= 10;
                }
            }
            std::cout << "end " << maxRssKiB() << "\n";
        } else {
            std::cerr << "usage: see the head of timing_io.cpp\n";
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
