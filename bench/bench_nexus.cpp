// NeXus trees: the deep copy of a tree whose values share pixel buffers costs
// one node copy per node, whatever the pixel count; toXml of a metadata tree
// with a full-frame pixel mask (4150 x 4371, UINT 32).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>

#include <halvren/YShmNeXus.h>

using namespace halvren;
using namespace halvren::nexus;

namespace {
constexpr unsigned W = 4150, H = 4371;

// nodes data sets, ten per group, all sharing one pixel buffer of `pixels` UINT 32.
template <class Tree>
void fillTree(Tree& tree, int nodes, unsigned pixels) {
    auto& first = tree.newPath("/entry/g0/v0", DATA).asData();
    first.data().setType(datatypes::UINT);
    first.data().setTypeBits(32);
    first.data().resize1D(pixels);
    const auto shared = first.data();
    for (int i = 1; i < nodes; ++i)
        tree.newPath("/entry/g" + std::to_string(i / 10) + "/v" + std::to_string(i % 10), DATA)
            .asData()
            .data() = shared;
}

void copyTree(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const unsigned pixels = static_cast<unsigned>(state.range(1));
    YNeXusTree source;
    fillTree(source, nodes, pixels);
    for (auto _ : state) {
        YNeXusTree copy(source);
        benchmark::DoNotOptimize(&copy.root());  // the deep copy happens here
    }
    state.counters["nodes"] = source.size();
    state.counters["per_node"] =
        benchmark::Counter(static_cast<double>(source.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void copyTreeInSegment(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const unsigned pixels = static_cast<unsigned>(state.range(1));
    const std::string name = "hvbench_nexus_" + std::to_string(::getpid());
    boost::interprocess::shared_memory_object::remove(name.c_str());
    {
        image::YShmSegment segment(boost::interprocess::create_only, name.c_str(), std::size_t(64) << 20);
        const image::YShmAllocator alloc(segment.get_segment_manager());
        YShmNeXusTree source(alloc);
        fillTree(source, nodes, pixels);
        for (auto _ : state) {
            YShmNeXusTree copy(source);
            benchmark::DoNotOptimize(&copy.root());
        }
        state.counters["nodes"] = source.size();
    }
    boost::interprocess::shared_memory_object::remove(name.c_str());
}

// The metadata of one frame, with its pixel mask: gaps between modules
// flagged 1, a few defective pixels 2; or, for the worst case, any values.
YNeXusTree metadata(bool anyValues) {
    YNeXusTree t;
    auto& det = t.newPath("/entry/instrument/detector", GROUP).asGroup();
    det.addAttribute("NX_class", datatypes::CHAR, 8)->setValue(std::string("NXdetector"));
    det.addDataset("description", datatypes::CHAR, 8)->setValue(std::string("Brenk 16M"));
    det.addDataset("x_pixel_size", datatypes::FLOAT, 32)->setValue(7.5e-05f);
    det.addDataset("y_pixel_size", datatypes::FLOAT, 32)->setValue(7.5e-05f);
    det.addDataset("count_time", datatypes::FLOAT, 64)->setValue(0.0999);
    det.addDataset("threshold_energy", datatypes::FLOAT, 32)->setValue(6000.f);
    det.addDataset("beam_center_x", datatypes::FLOAT, 32)->setValue(2110.5f);
    det.addDataset("beam_center_y", datatypes::FLOAT, 32)->setValue(2200.25f);
    image::YHeapImage pixels(W, H, std::allocator<char>(), datatypes::UINT, 32);
    auto* p = reinterpret_cast<unsigned*>(pixels.data());
    std::mt19937 rng(3);
    for (unsigned y = 0; y < H; ++y) {
        for (unsigned x = 0; x < W; ++x) {
            unsigned v;
            if (anyValues)
                v = static_cast<unsigned>(rng());
            else
                v = (x % 1040 >= 1030 || y % 551 >= 514) ? 1u : (rng() % 100000 == 0 ? 2u : 0u);
            p[std::size_t(y) * W + x] = v;
        }
    }
    t.newPath("/entry/instrument/detector/detectorSpecific/pixel_mask", DATA).asData().data() = pixels;
    return t;
}

void toXml(benchmark::State& state) {
    const YNeXusTree tree = metadata(state.range(0) != 0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string xml = tree.toXml();
        bytes = xml.size();
        benchmark::DoNotOptimize(xml.data());
    }
    state.counters["xml_MB"] = static_cast<double>(bytes) / 1e6;
}

void fromXml(benchmark::State& state) {
    const std::string xml = metadata(state.range(0) != 0).toXml();
    for (auto _ : state) {
        YNeXusTree tree;
        tree.fromXml(xml);
        benchmark::DoNotOptimize(&tree);
    }
}
}  // namespace

// Two tree sizes, each with small and with full-frame shared pixel buffers.
BENCHMARK(copyTree)
    ->ArgNames({"nodes", "pixels"})
    ->Args({1000, 256})
    ->Args({1000, W* H})
    ->Args({4000, 256})
    ->Args({4000, W* H})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(copyTreeInSegment)
    ->ArgNames({"nodes", "pixels"})
    ->Args({1000, 256})
    ->Args({1000, 1 << 20})
    ->Args({4000, 256})
    ->Args({4000, 1 << 20})
    ->Unit(benchmark::kMicrosecond);
// 0: a realistic mask (mostly 0), 1: any 32-bit values (worst case).
BENCHMARK(toXml)->ArgName("anyValues")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(fromXml)->ArgName("anyValues")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
