// A full detector frame (4150 x 4371, UINT 32) copied from the heap into a
// shared-memory segment and back, beside plain memcpy of the same bytes
// (heap to segment and segment to heap, into memory already mapped). Prints
// the ratio at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/interprocess/shared_memory_object.hpp>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <halvren/YShmImage.h>

using namespace halvren;
using namespace halvren::datatypes;
using image::YHeapImage;
using image::YShmImage;

namespace {

constexpr unsigned W = 4150, H = 4371;
constexpr std::size_t frameBytes = std::size_t(W) * H * 4;

// Ties the segment's name to the object's lifetime. Members are initialized in declaration order,
// so name must stay above segment, whose initializer reads it.
struct Segment {
    // The process id keeps the names of concurrent runs apart.
    std::string name = "hvbench" + std::to_string(::getpid());
    image::YShmSegment segment;
    // The comma expression removes a leftover of the same name first, because create_only throws
    // if the name exists. The size is two frames plus 8 MiB of room for the segment's own
    // bookkeeping: 2 * 72558600 + 8388608 = 153505808 bytes.
    Segment()
        : segment((boost::interprocess::shared_memory_object::remove(name.c_str()),
                   boost::interprocess::create_only),
                  name.c_str(), 2 * frameBytes + (8 << 20)) {}
    ~Segment() { boost::interprocess::shared_memory_object::remove(name.c_str()); }
};

// Created on the first call and then shared by both benchmarks; both call it ahead of their timed
// loops, so creation is not measured.
Segment& segment() {
    static Segment s;
    return s;
}

YHeapImage frame() {
    YHeapImage img(W, H, std::allocator<char>(), UINT, 32);
    auto* p = reinterpret_cast<std::uint32_t*>(img.data());
    // The product is 64 bits wide and the cast keeps its low 32 bits: i = 1 gives 2654435761 %
    // 70000 = 35761, i = 2 wraps to 1013904226 and gives 24226.
    for (std::uint64_t i = 0; i < img.size(); ++i) p[i] = std::uint32_t(i * 2654435761u) % 70000;
    return img;
}

void memcpyRoundTrip(benchmark::State& state) {
    const YHeapImage src = frame();
    auto& seg = segment().segment;
    char* inSegment = static_cast<char*>(seg.allocate(frameBytes));
    // Filling the string touches its pages, so the timed copies do not pay for mapping them.
    std::string back(frameBytes, '\0');
    for (auto _ : state) {
        std::memcpy(inSegment, src.cdata(), frameBytes);
        // Makes the compiler treat the bytes in the segment as observed, so the first copy cannot
        // be dropped or merged with the second.
        benchmark::ClobberMemory();
        std::memcpy(back.data(), inSegment, frameBytes);
        benchmark::DoNotOptimize(back.data());
    }
    // The library may call this function several times while it settles the iteration count, so
    // each call must return its block to the segment.
    seg.deallocate(inSegment);
    state.SetBytesProcessed(state.iterations() * 2 * frameBytes);
}

// Unlike memcpyRoundTrip, which reuses its buffers, this constructs and destroys both images in
// each iteration, so that cost is part of the ratio.
void imageRoundTrip(benchmark::State& state) {
    const YHeapImage src = frame();
    const image::YShmAllocator alloc(segment().segment.get_segment_manager());
    for (auto _ : state) {
        const YShmImage shared(src, alloc);
        const YHeapImage back(shared, std::allocator<char>());
        benchmark::DoNotOptimize(back.cdata());
    }
    state.SetBytesProcessed(state.iterations() * 2 * frameBytes);
}

// Keeps the mean real time per iteration of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The base call keeps the usual console table. Only plain iteration runs are stored, not
    // aggregates; the accumulated time is in seconds, so 2 s over 50 iterations stores 0.04. With
    // repetitions, the last one replaces the earlier ones.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                seconds[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

BENCHMARK(memcpyRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(imageRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // UseRealTime appends "/real_time" to the reported name, so the key must carry it. If a filter
    // leaves out either benchmark, no ratio is printed.
    const auto m = reporter.seconds.find("memcpyRoundTrip/real_time");
    const auto i = reporter.seconds.find("imageRoundTrip/real_time");
    if (m != reporter.seconds.end() && i != reporter.seconds.end())
        std::printf("heap -> segment -> heap, image / memcpy: %.2f (%.1f ms / %.1f ms)\n",
                    i->second / m->second, i->second * 1e3, m->second * 1e3);
    benchmark::Shutdown();
    return 0;
}
