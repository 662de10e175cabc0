// HDF5 handles on several threads at once: each thread writes files of its
// own through both filters, reads them back whole chunk by whole chunk and in
// parts (through the library's filter pipeline) with copied and moved
// handles, and reads frames through one data set handle that all threads
// share. Bounded to a few seconds; scripts/test.sh runs it under
// ThreadSanitizer as well.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <halvren/YCompression.h>
#include <halvren/YException.h>
#include <halvren/YH5File.h>

using namespace halvren;
using namespace halvren::hdf5;
using halvren::image::YCompression;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kWidth = 64, kHeight = 48, kFrames = 4;

std::vector<unsigned> frame(unsigned seed) {
    std::vector<unsigned> px(kWidth * kHeight);
    for (unsigned i = 0; i < px.size(); ++i) px[i] = seed * 1000 + (i * 7) % 251;
    return px;
}

// Failures of the worker threads, reported by the test's thread.
class Failures {
public:
    void check(bool ok, const std::string& what) {
        if (ok) return;
        std::lock_guard<std::mutex> lock(_mutex);
        _list.push_back(what);
    }
    std::vector<std::string> list() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _list;
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _list;
};

void writeFrames(const std::string& path, unsigned seed, YCompression::FILTER filter) {
    YH5File file(path, "w");
    YH5Data set = file.addGroup("/entry/data", true)
                      .addDataset("frames", UINT, 4, {-1, int(kHeight), int(kWidth)}, filter);
    for (unsigned k = 0; k < kFrames; ++k) set.writeChunk(frame(seed + k).data(), {k, 0, 0});
    set.addAttribute("seed", UINT, 4, {}).write(seed);
}

// One round of a worker: a file of its own written and read back.
void round(const fs::path& dir, unsigned worker, unsigned n, Failures& failures) {
    const std::string path =
        (dir / ("w" + std::to_string(worker) + "_" + std::to_string(n) + ".h5")).string();
    const unsigned seed = 100 * worker + n % 50;
    writeFrames(path, seed, (worker + n) % 2 ? YCompression::BS4LZ4 : YCompression::LZ4);
    {
        YH5File opened(path, "r");
        const YH5File file(std::move(opened));
        YH5Group group = file.group("/entry/data");
        const YH5Group copy(group);
        failures.check(copy.datasets() == std::set<std::string>{"frames"}, path + ": listing differs");
        const YH5Data set = copy.dataset("frames");
        unsigned stored = 0;
        set.attribute("seed").read(stored);
        failures.check(stored == seed, path + ": attribute differs");
        std::vector<unsigned> px(kWidth * kHeight);
        for (unsigned k = 0; k < kFrames; ++k) {
            set.readSlice(px.data(), {k, 0, 0}, {1, kHeight, kWidth});
            failures.check(px == frame(seed + k), path + ": frame " + std::to_string(k) + " differs");
        }
        // Part of a chunk: decoded by the filter inside the library.
        std::vector<unsigned> row(kWidth);
        set.readSlice(row.data(), {1, 5, 0}, {1, 1, kWidth});
        const std::vector<unsigned> expected = frame(seed + 1);
        failures.check(std::equal(row.begin(), row.end(), expected.begin() + 5 * kWidth),
                       path + ": row differs");
    }
    fs::remove(path);
}

// One round of a reader of the shared data set: each frame through the
// shared handle.
void sharedRound(unsigned reader, const YH5Data& shared, Failures& failures) {
    std::vector<unsigned> px(kWidth * kHeight);
    for (unsigned i = 0; i < kFrames; ++i) {
        const unsigned k = (reader + i) % kFrames;
        shared.readSlice(px.data(), {k, 0, 0}, {1, kHeight, kWidth});
        failures.check(px == frame(k), "shared frame " + std::to_string(k) + " differs");
    }
}

}  // namespace

TEST(H5Threads, WritersAndReadersAtOnce) {
    const fs::path dir = fs::temp_directory_path() / ("halvren_h5_threads_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    writeFrames((dir / "shared.h5").string(), 0, YCompression::BS4LZ4);
    {
        const YH5File sharedFile((dir / "shared.h5").string(), "r");
        const YH5Data shared = sharedFile.dataset("/entry/data/frames");

        // Threads 0 and 1 read the shared data set, the others files of their own.
        constexpr unsigned kThreads = 5, kSharedReaders = 2;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        Failures failures;
        std::vector<unsigned> rounds(kThreads, 0);
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                try {
                    do {
                        if (t < kSharedReaders)
                            sharedRound(t, shared, failures);
                        else
                            round(dir, t, rounds[t], failures);
                        ++rounds[t];
                    } while (std::chrono::steady_clock::now() < deadline);
                } catch (const std::exception& e) {
                    failures.check(false, "thread " + std::to_string(t) + ": " + e.what());
                }
            });
        }
        for (std::thread& thread : threads) thread.join();

        const std::vector<std::string> list = failures.list();
        EXPECT_TRUE(list.empty()) << list.size() << " failures, the first: " << list.front();
        for (unsigned t = 0; t < kThreads; ++t) EXPECT_GE(rounds[t], 1u) << "thread " << t;
    }
    fs::remove_all(dir);
}
