// The line family: profile and statistics along axis-parallel and oblique
// lines, the spot search with its connected-component labelling, the spot
// texts (C locale whatever the process locale), every pair of element types
// through the dispatch, and oracles: line sums against numpy, labelling
// against scipy.ndimage.label (a /usr/bin/python3 process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <locale>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <halvren/YException.h>

#include "RoiTestImages.h"
#include "roi/RoiComputer.h"
#include "roi/RoiFamilies_p.h"
#include "roi/RoiLineLabelling.h"
#include "roi/RoiLine_impl.h"
#include "roi/RoiLine_p.h"
#include "roi/RoiPixels_p.h"

using namespace ostrel;
using halvren::datatypes::Type;
using halvren::imglib::YImage;
using ostrel::test::imageOf;
namespace fs = std::filesystem;

namespace {

const double kSqrt2 = std::sqrt(2.0);

RoiStatistics line(const YImage& image, const YImage& mask, int x1, int y1, int x2, int y2) {
    return ostrel::test::computeRoi(ostrel::test::lineShape(x1, y1, x2, y2), image, mask);
}

template <class T = std::uint32_t>
YImage zeros(int w, int h) {
    return imageOf<T>(w, h, [](int, int) { return 0; });
}

std::vector<double> column(const RoiStatistics& r, int k) {
    std::vector<double> out;
    for (const auto& p : r.plot1) out.push_back(p[std::size_t(k)]);
    return out;
}

void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tol = 1e-7) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "at " << i;
}

std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "viewer_line_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs /usr/bin/python3 on a script file; its standard output.
std::string python(const ScratchDir& dir, const std::string& script, const std::string& args) {
    const fs::path file = dir.path / "oracle.py";
    std::ofstream(file) << script;
    const std::string command = "/usr/bin/python3 " + file.string() + " " + args + " 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return "<popen failed>";
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    ::pclose(out);
    return text;
}

template <class T>
void writeRaw(const fs::path& file, const std::vector<T>& values) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(T)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Connected-component labelling

std::vector<int> labelRows(const std::vector<std::string>& rows) {
    const int w = int(rows[0].size());
    const int h = int(rows.size());
    std::vector<bool> field;
    for (const auto& row : rows)
        for (char c : row) field.push_back(c == '1');
    std::vector<int> labels{7, 7, 7};
    ConnectedComponentLabelling().label(field, labels, w, h);
    return labels;
}

TEST(RoiLineLabelling, WorkedFields) {
    // The region's label is the root the merge rule leaves: 3 joins 2 (a tie
    // keeps the smaller), then 1 (size 1) joins 2 (size 2).
    EXPECT_EQ(labelRows({"10101", "10111", "11100"}),
              (std::vector<int>{2, 0, 2, 0, 2, 2, 0, 2, 2, 2, 2, 2, 2, 0, 0}));
    // Rising diagonal: apart; falling diagonal: one region.
    EXPECT_EQ(labelRows({"01", "10"}), (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(labelRows({"10", "01"}), (std::vector<int>{1, 0, 0, 1}));
    EXPECT_EQ(labelRows({"000", "000"}), (std::vector<int>(6, 0)));
    EXPECT_EQ(labelRows({"0", "1"}), (std::vector<int>{0, 1}));
    // An empty field empties the labels; one labeller used twice starts afresh.
    ConnectedComponentLabelling labelling;
    std::vector<int> labels(5, 9);
    labelling.label({}, labels, 0, 4);
    EXPECT_TRUE(labels.empty());
    labelling.label({true, false, true, false, true}, labels, 5, 1);
    EXPECT_EQ(labels, (std::vector<int>{1, 0, 2, 0, 3}));
    labelling.label({false, true, true, true}, labels, 2, 2);
    EXPECT_EQ(labels, (std::vector<int>{0, 1, 1, 1}));
}

// The same partition as scipy.ndimage.label with the symmetric closure of
// left, upper-left and upper, on random fields of several densities.
TEST(RoiLineLabelling, SamePartitionAsScipy) {
    ScratchDir dir;
    const int w = 97;
    const int h = 61;
    std::mt19937 random(24);
    std::vector<std::vector<bool>> fields;
    std::vector<std::uint8_t> bytes;
    for (double density : {0.1, 0.3, 0.45, 0.55, 0.7}) {
        std::bernoulli_distribution set(density);
        std::vector<bool> field;
        for (int i = 0; i < w * h; ++i) {
            field.push_back(set(random));
            bytes.push_back(field.back() ? 1 : 0);
        }
        fields.push_back(field);
    }
    writeRaw(dir.path / "fields.u8", bytes);
    const std::string script = R"(
import sys
import numpy as np
from scipy import ndimage
w, h, n = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
fields = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(n, h, w)
structure = np.array([[1, 1, 0], [1, 1, 1], [0, 1, 1]])
for f in fields:
    labels, count = ndimage.label(f, structure=structure)
    print(' '.join(map(str, labels.ravel())))
)";
    std::istringstream answer(python(dir, script,
                                     (dir.path / "fields.u8").string() + " " + std::to_string(w) + " " +
                                         std::to_string(h) + " " + std::to_string(fields.size())));
    for (const auto& field : fields) {
        std::vector<int> ours;
        ConnectedComponentLabelling().label(field, ours, w, h);
        std::map<int, int> toScipy;
        std::map<int, int> toOurs;
        int regions = 0;
        for (int i = 0; i < w * h; ++i) {
            int theirs = -1;
            ASSERT_TRUE(answer >> theirs) << "scipy gave no answer";
            ASSERT_EQ(ours[std::size_t(i)] == 0, theirs == 0) << "cell " << i;
            if (theirs == 0) continue;
            const auto [a, newA] = toScipy.emplace(ours[std::size_t(i)], theirs);
            const auto [b, newB] = toOurs.emplace(theirs, ours[std::size_t(i)]);
            ASSERT_EQ(a->second, theirs) << "cell " << i;
            ASSERT_EQ(b->second, ours[std::size_t(i)]) << "cell " << i;
            regions += newA;
        }
        EXPECT_GT(regions, 3);
    }
}

// The spot search's run form gives the labeller's partition.
TEST(RoiLineLabelling, RunRegionsSamePartition) {
    std::mt19937 random(42);
    for (const auto& [w, h, density] :
         {std::tuple{5, 3, 0.6}, std::tuple{40, 30, 0.3}, std::tuple{40, 30, 0.55}, std::tuple{64, 17, 0.75},
          std::tuple{1, 9, 0.5}, std::tuple{9, 1, 0.5}}) {
        std::bernoulli_distribution set(density);
        std::vector<bool> field;
        for (int i = 0; i < w * h; ++i) field.push_back(set(random));
        std::vector<int> labels;
        ConnectedComponentLabelling().label(field, labels, w, h);
        RunRegions regions(h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w;) {
                if (!field[std::size_t(y * w + x)]) {
                    ++x;
                    continue;
                }
                const int x0 = x;
                while (x < w && field[std::size_t(y * w + x)]) ++x;
                regions.add(y, x0, x);
            }
        regions.connect();
        std::map<int, int> toRuns;
        std::map<int, int> toLabels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int label = labels[std::size_t(y * w + x)];
                const int region = regions.region(x, y);
                ASSERT_EQ(label == 0, region == 0) << x << "," << y;
                if (label == 0) continue;
                EXPECT_EQ(toRuns.emplace(label, region).first->second, region) << x << "," << y;
                EXPECT_EQ(toLabels.emplace(region, label).first->second, label) << x << "," << y;
            }
        EXPECT_EQ(regions.region(-1, 0), 0);
        EXPECT_EQ(regions.region(0, h), 0);
    }
}

// ---------------------------------------------------------------------------
// Profile and statistics

TEST(RoiLine, AxisParallelWorkedLines) {
    const YImage image = imageOf<int>(6, 6, [](int x, int y) { return y == 0 ? x + 1 : 10 * y + x; });
    const YImage mask = zeros(6, 6);
    RoiStatistics r = line(image, mask, 0, 0, 3, 0);
    expectNear(column(r, 0), {0, 0.5, 0.5, 1.5, 1.5, 2.5, 2.5, 3});
    expectNear(column(r, 1), {1, 1, 2, 2, 3, 3, 4, 4});
    expectNear(column(r, 2), std::vector<double>(8, 0));
    EXPECT_DOUBLE_EQ(r.length, 3);
    EXPECT_DOUBLE_EQ(r.integral, 7.5);
    EXPECT_DOUBLE_EQ(r.mean, 2.5);
    EXPECT_NEAR(r.sigma, 0.9574271, 1e-7);
    EXPECT_EQ(r.min, 1);
    EXPECT_EQ(r.max, 4);
    EXPECT_EQ(r.plot1Labels, (std::vector<std::string>{"Length/Pixels", "Intensity"}));
    EXPECT_TRUE(r.lineSpots.empty());

    // Drawn backwards: the staircase mirrored, the same numbers.
    r = line(image, mask, 3, 0, 0, 0);
    expectNear(column(r, 1), {4, 4, 3, 3, 2, 2, 1, 1});
    EXPECT_DOUBLE_EQ(r.integral, 7.5);
    EXPECT_NEAR(r.sigma, 0.9574271, 1e-7);

    // A masked begin pixel keeps its points and its mask value.
    const YImage beginMasked =
        imageOf<std::int16_t>(6, 6, [](int x, int y) { return x == 0 && y == 0 ? -1 : 0; });
    r = line(image, beginMasked, 0, 0, 3, 0);
    expectNear(column(r, 2), {-1, -1, 0, 0, 0, 0, 0, 0});
    EXPECT_DOUBLE_EQ(r.integral, 7);
    EXPECT_DOUBLE_EQ(r.mean, 2.8);
    EXPECT_NEAR(r.sigma, 0.7483315, 1e-7);
    EXPECT_EQ(r.min, 2);

    // A column drawn upwards, its mask value 32 unmasked.
    const YImage thirtyTwo = imageOf<std::uint8_t>(6, 6, [](int, int) { return 32; });
    r = line(image, thirtyTwo, 2, 5, 2, 1);
    expectNear(column(r, 1), {52, 52, 42, 42, 32, 32, 22, 22, 12, 12});
    expectNear(column(r, 2), std::vector<double>(10, 32));
    EXPECT_DOUBLE_EQ(r.length, 4);
    EXPECT_DOUBLE_EQ(r.integral, 26 + 42 + 32 + 22 + 6);

    // Starting two pixels left of the image: value 0, mask value 1, masked.
    r = line(image, mask, -2, 0, 1, 0);
    expectNear(column(r, 1), {0, 0, 0, 0, 1, 1, 2, 2});
    expectNear(column(r, 2), {1, 1, 1, 1, 0, 0, 0, 0});
    EXPECT_DOUBLE_EQ(r.integral, 1 + 0.5 * 2);
    EXPECT_DOUBLE_EQ(r.mean, 2.0 / 1.5);

    // Every pixel masked: the profile stays, the numbers are 0.
    r = line(image, imageOf<float>(6, 6, [](int, int) { return 0.5; }), 0, 2, 4, 2);
    EXPECT_EQ(r.plot1.size(), 10u);
    EXPECT_EQ(r.integral, 0);
    EXPECT_EQ(r.mean, 0);
    EXPECT_EQ(r.max, 0);
    EXPECT_DOUBLE_EQ(r.length, 4);

    // One point: the empty record, labels aside.
    r = line(image, mask, 2, 2, 2, 2);
    EXPECT_TRUE(r.plot1.empty());
    EXPECT_EQ(r.length, 0);
}

TEST(RoiLine, ObliqueWorkedLines) {
    const YImage image = imageOf<double>(8, 8, [](int x, int y) { return 10 * y + x; });
    const YImage mask = zeros<std::int32_t>(8, 8);
    const double q = std::sqrt(17.0) / 8;  // the short run of (0, 0) -> (4, 1)
    RoiStatistics r = line(image, mask, 0, 0, 4, 1);
    expectNear(column(r, 0), {0, q, q, 3 * q, 3 * q, 4 * q, 4 * q, 5 * q, 5 * q, 7 * q, 7 * q, 8 * q});
    expectNear(column(r, 1), {0, 0, 1, 1, 2, 2, 12, 12, 13, 13, 14, 14});
    EXPECT_NEAR(r.length, std::sqrt(17.0), 1e-12);
    EXPECT_NEAR(r.integral, q * (0 + 2 * 1 + 2 + 12 + 2 * 13 + 14), 1e-9);
    EXPECT_EQ(r.min, 0);
    EXPECT_EQ(r.max, 14);

    // Reversed: the same runs from (4, 1).
    r = line(image, mask, 4, 1, 0, 0);
    expectNear(column(r, 1), {14, 14, 13, 13, 12, 12, 2, 2, 1, 1, 0, 0});
    expectNear(column(r, 0), {0, q, q, 3 * q, 3 * q, 4 * q, 4 * q, 5 * q, 5 * q, 7 * q, 7 * q, 8 * q});

    // Through grid corners: one node per corner, corner-touched pixels unsampled.
    r = line(image, mask, 0, 0, 3, 3);
    expectNear(column(r, 0), {0, kSqrt2 / 2, kSqrt2 / 2, 1.5 * kSqrt2, 1.5 * kSqrt2, 2.5 * kSqrt2,
                              2.5 * kSqrt2, 3 * kSqrt2});
    expectNear(column(r, 1), {0, 0, 11, 11, 22, 22, 33, 33});

    // Steep, through the corner (3, 3): six runs.
    r = line(image, mask, 2, 5, 3, 0);
    expectNear(column(r, 1), {52, 52, 42, 42, 32, 32, 23, 23, 13, 13, 3, 3});
    const double s = std::sqrt(26.0) / 10;
    expectNear(column(r, 0), {0, s, s, 3 * s, 3 * s, 5 * s, 5 * s, 7 * s, 7 * s, 9 * s, 9 * s, 10 * s});

    // Midpoints left of and above the image floor to -1: outside, masked,
    // both points of each pair carry the mask element (1 outside).
    r = line(image, mask, -2, -1, 1, 1);
    expectNear(column(r, 1), {0, 0, 0, 0, 0, 0, 0, 0, 10, 10, 11, 11});
    expectNear(column(r, 2), {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0});
    const std::vector<double> d = column(r, 0);
    EXPECT_NEAR(d[2] - d[0], 0.6009252, 1e-7);
    EXPECT_NEAR(d[6] - d[4], 0.9013878, 1e-7);
    EXPECT_NEAR(d[11] - d[6], 1.8027756, 1e-7);
    EXPECT_NEAR(r.mean, (0.9013878 * 0 + 0.3004626 * 10 + 0.6009252 * 11) / 1.8027756, 1e-6);

    // The shortest oblique line, values 10 and 20.
    const YImage two = imageOf<std::uint16_t>(2, 2, [](int x, int y) { return x == y ? 10 + 10 * x : 0; });
    r = line(two, zeros(2, 2), 0, 0, 1, 1);
    EXPECT_NEAR(r.integral, 15 * kSqrt2, 1e-12);
    EXPECT_DOUBLE_EQ(r.mean, 15);
    EXPECT_NEAR(r.sigma, 5, 1e-12);

    // A mask element beyond the 32-bit signed range: both points carry it.
    const YImage big = imageOf<std::uint32_t>(8, 8, [](int, int) { return 2147483648.0; });
    r = line(image, big, 0, 0, 2, 1);
    expectNear(column(r, 2), std::vector<double>(8, 2147483648.0));
    EXPECT_NEAR(r.mean, (0 + 1 + 11 + 12) / 4.0, 1e-12);  // a multiple of 32 does not mask
    EXPECT_TRUE(r.lineSpots.empty());                     // ... but keeps every cell out of the spots
}

TEST(RoiLine, NaNValuesAndMasks) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const YImage image = imageOf<double>(4, 1, [&](int x, int) { return x == 1 ? nan : 5 - 2 * x; });
    RoiStatistics r = line(image, zeros(4, 1), 0, 0, 2, 0);
    EXPECT_EQ(r.min, 1);
    EXPECT_EQ(r.max, 5);
    EXPECT_TRUE(std::isnan(r.integral));
    EXPECT_TRUE(std::isnan(r.sigma));
    EXPECT_TRUE(r.lineSpots.empty());
    // A NaN mask element masks nothing and shows as NaN.
    const YImage nanMask = imageOf<float>(4, 1, [&](int, int) { return nan; });
    r = line(imageOf<int>(4, 1, [](int x, int) { return x; }), nanMask, 0, 0, 3, 0);
    EXPECT_DOUBLE_EQ(r.integral, 4.5);
    EXPECT_TRUE(std::isnan(r.plot1[0][2]));
    // Equal integer values: sigma exactly 0.
    r = line(imageOf<std::uint16_t>(5, 1, [](int, int) { return 7; }), zeros(5, 1), 0, 0, 4, 0);
    EXPECT_EQ(r.sigma, 0);
}

// ---------------------------------------------------------------------------
// Spots

namespace {

// A 64 x 12 frame of zeros with a few bright pixels; the line runs along row 5.
template <class T>
YImage frameWith(const std::map<std::pair<int, int>, double>& bright) {
    return imageOf<T>(64, 12, [&](int x, int y) {
        const auto it = bright.find({x, y});
        return it == bright.end() ? 0.0 : it->second;
    });
}

}  // namespace

TEST(RoiLine, TwoSpotsAndTheirText) {
    const YImage image = frameWith<std::uint32_t>({{{20, 5}, 100}, {{25, 5}, 80}, {{25, 4}, 500}});
    RoiStatistics r = line(image, zeros(64, 12), 0, 5, 59, 5);
    EXPECT_EQ(r.lineSpots, (std::vector<RoiSpot>{{20, 5}, {25, 5}}));
    EXPECT_EQ(r.lineSpotsDistance, (std::vector<double>{20, 25}));
    EXPECT_EQ(r.lineSpotsString, (std::vector<std::string>{"5 px"}));
    // Drawn from the right: listed from the right end, distances from (59, 5).
    r = line(image, zeros(64, 12), 59, 5, 0, 5);
    EXPECT_EQ(r.lineSpots, (std::vector<RoiSpot>{{25, 5}, {20, 5}}));
    EXPECT_EQ(r.lineSpotsDistance, (std::vector<double>{34, 39}));
    // The profile's mean and sigma stay those of the line.
    EXPECT_NEAR(r.mean, 180.0 / 59, 1e-12);

    // A mask element of 32 counts in the profile but keeps the pixel from the spots.
    const YImage mask = imageOf<long long>(64, 12, [](int x, int y) { return x == 20 && y == 5 ? 32 : 0; });
    r = line(image, mask, 0, 5, 59, 5);
    EXPECT_EQ(r.lineSpots, (std::vector<RoiSpot>{{25, 5}}));
    EXPECT_TRUE(r.lineSpotsString.empty());
    EXPECT_NEAR(r.integral, 180, 1e-12);

    // Oblique: spots at (0, 0) and (3, 3) of a diagonal are 4.24 px apart.
    const YImage diagonal =
        imageOf<float>(40, 40, [](int x, int y) { return x == y && x % 3 == 0 && x < 6 ? 9 : 0; });
    r = line(diagonal, zeros(40, 40), 0, 0, 30, 30);
    EXPECT_EQ(r.lineSpots, (std::vector<RoiSpot>{{0, 0}, {3, 3}}));
    EXPECT_EQ(r.lineSpotsString, (std::vector<std::string>{"4.24 px"}));
    EXPECT_NEAR(r.lineSpotsDistance[1], 3 * kSqrt2, 1e-12);

    // Constant line: no spot.
    r = line(imageOf<int>(64, 12, [](int, int) { return 3; }), zeros(64, 12), 0, 5, 59, 5);
    EXPECT_TRUE(r.lineSpots.empty());
}

TEST(RoiLine, SpotChoiceInTheImageType) {
    // 5.7 beats 5.2 in one region, whichever comes first along the line.
    for (const auto& [first, second] : {std::pair{5.7, 5.2}, std::pair{5.2, 5.7}}) {
        const YImage image = frameWith<double>({{{20, 5}, first}, {{21, 5}, second}});
        const RoiStatistics r = line(image, zeros(64, 12), 0, 5, 59, 5);
        const int at = first > second ? 20 : 21;
        EXPECT_EQ(r.lineSpots, (std::vector<RoiSpot>{{at, 5}})) << first << " then " << second;
    }
    // Equal values: the earlier one. A region entered twice: one spot, placed
    // where the line first met it.
    YImage image = frameWith<float>({{{20, 5}, 7},
                                     {{21, 5}, 7},
                                     {{30, 5}, 6},  // two regions
                                     {{40, 5}, 4},
                                     {{40, 6}, 4},
                                     {{41, 6}, 4},
                                     {{42, 6}, 4},
                                     {{42, 5}, 9}});
    RoiStatistics r = line(image, zeros(64, 12), 0, 5, 59, 5);
    EXPECT_EQ(r.lineSpots, (std::vector<RoiSpot>{{20, 5}, {30, 5}, {42, 5}}));
    EXPECT_EQ(r.lineSpotsString.size(), 2u);
    // Bridged through a falling corner: one region; through a rising corner: two.
    image = frameWith<std::int8_t>({{{30, 5}, 9},
                                    {{31, 6}, 9},
                                    {{32, 6}, 9},
                                    {{32, 5}, 9},  // one
                                    {{40, 5}, 9},
                                    {{41, 4}, 9},
                                    {{42, 4}, 9},
                                    {{42, 5}, 9}});  // two
    r = line(image, zeros(64, 12), 0, 5, 59, 5);
    EXPECT_EQ(r.lineSpots, (std::vector<RoiSpot>{{30, 5}, {40, 5}, {42, 5}}));

    // 64-bit values compared exactly, not through their doubles: 2^53 + 1
    // beats 2^53 (equal as doubles) and exceeds a threshold of exactly 2^53.
    const unsigned long long p53 = 1ULL << 53;
    YImage wide(64, 12, 0ULL);
    for (int x = 0; x < 64; ++x) wide.setPixel<unsigned long long>(x, 5, p53);
    wide.setPixel<unsigned long long>(33, 5, p53 + 1);
    r = line(wide, zeros(64, 12), 0, 5, 59, 5);
    EXPECT_EQ(r.lineSpots, (std::vector<RoiSpot>{{33, 5}}));
    YImage signedWide(64, 12, 0LL);
    signedWide.setPixel<long long>(20, 5, (long long)p53);
    signedWide.setPixel<long long>(21, 5, (long long)p53 + 1);
    r = line(signedWide, zeros(64, 12), 0, 5, 59, 5);
    EXPECT_EQ(r.lineSpots, (std::vector<RoiSpot>{{21, 5}}));
}

// Thresholds and clipping bounds against 64-bit elements: exact, whatever the
// double nearest the element.
TEST(RoiLine, WideIntegerComparisons) {
    using namespace ostrel::roi::line;
    const long long minI = std::numeric_limits<long long>::min();
    const unsigned long long maxU = std::numeric_limits<unsigned long long>::max();
    EXPECT_TRUE(above(minI, -1e300));
    EXPECT_FALSE(above(minI, -0x1p63));
    EXPECT_TRUE(above(minI + 1, -0x1p63));
    EXPECT_TRUE(above(-3LL, -3.5));
    EXPECT_FALSE(above(-4LL, -3.5));
    EXPECT_FALSE(above(maxU, 0x1p64));
    EXPECT_TRUE(above(maxU, 0x1p64 - 2048));
    EXPECT_FALSE(above(maxU - 2048, 0x1p64 - 2048));
    EXPECT_TRUE(above(0ULL, -0.5));
    EXPECT_FALSE(above(5ULL, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(within(-3LL, -3.0, -3.0));
    EXPECT_FALSE(within(-3LL, -2.5, 7.0));
    EXPECT_TRUE(within((1ULL << 60) + 1, 0x1p60, 0x1p60 + 256));
    EXPECT_FALSE(within((1ULL << 60) + 1, 0x1p60 + 256, 1e300));
    EXPECT_FALSE(within(1LL, std::numeric_limits<double>::quiet_NaN(), 5.0));
    EXPECT_TRUE(within(maxU, 0.0, 1e300));
    EXPECT_TRUE(within(minI, -1e300, 0.0));
}

TEST(RoiLine, SpotWindowAtTheBorder) {
    // The window is clipped to the image. Along the last column, under a
    // threshold of -5, two bright pixels stay two spots: the zeros of a larger
    // mask beyond the image's edge never join them into one region.
    const YImage image =
        imageOf<int>(30, 40, [](int x, int y) { return x == 29 && y % 10 == 0 && y ? 50 : -5; });
    RoiStatistics r = line(image, zeros(60, 40), 29, 0, 29, 39);
    EXPECT_EQ(r.lineSpots, (std::vector<RoiSpot>{{29, 10}, {29, 20}, {29, 30}}));
    // A line running off the image: the pixels outside read 0 and are masked.
    r = line(image, zeros(30, 40), -10, 1, 40, 1);
    EXPECT_TRUE(r.lineSpots.empty());
    EXPECT_EQ(r.plot1.size(), 102u);
    EXPECT_DOUBLE_EQ(r.integral, -150);
}

TEST(RoiLine, LatticeDistanceAndTexts) {
    YImage image = zeros(4, 4);
    EXPECT_EQ(roi::latticeDistance(image, 1, 1, 2, 2), -1);
    auto& meta = image.optionalData();
    meta.set_beam_center_x(1000.0f);
    meta.set_beam_center_y(1000.0f);
    meta.set_detector_distance(0.1f);
    meta.set_x_pixel_size(75e-6f);
    meta.set_y_pixel_size(75e-6f);
    EXPECT_EQ(roi::latticeDistance(image, 1100, 1000, 900, 1000), -1);  // no wavelength yet
    meta.set_wavelength(1.0f);
    const double d = roi::latticeDistance(image, 1100, 1000, 900, 1000);
    EXPECT_NEAR(d, 6.685, 1e-3);
    EXPECT_DOUBLE_EQ(roi::latticeDistance(image, 900, 1000, 1100, 1000), d);
    EXPECT_NEAR(roi::latticeDistance(image, 1000, 1100, 1000, 900), d, 1e-9);
    EXPECT_EQ(roi::latticeDistance(image, 7, 7, 7, 7), -1);  // one pixel twice

    RoiStatistics r;
    roi::writeSpotRows(r, image, {{1100, 1000}, {900, 1000}, {900, 1000 + 1}}, {1000, 1000});
    EXPECT_EQ(r.lineSpotsDistance, (std::vector<double>{100, 100, std::sqrt(10001.0)}));
    ASSERT_EQ(r.lineSpotsString.size(), 2u);
    EXPECT_EQ(r.lineSpotsString[0], "6.69 \xE2\x84\xAB");

    EXPECT_EQ(roi::formatSpacing(12.3456), "12.3");
    EXPECT_EQ(roi::formatSpacing(100), "100");
    EXPECT_EQ(roi::formatSpacing(0.5), "0.5");
    EXPECT_EQ(roi::formatSpacing(1234.5), "1.23e+03");
    EXPECT_EQ(roi::formatSpacing(0.0001234), "0.000123");
}

// The spot texts keep the decimal point under a comma-decimal process locale.
TEST(RoiLine, TextsInTheCLocale) {
    const char* const commaLocale = "de_DE.UTF-8";
    if (!std::setlocale(LC_ALL, commaLocale))
        GTEST_SKIP() << commaLocale << " is not installed (scripts/setup.sh generates it)";
    const std::locale before = std::locale::global(std::locale(commaLocale));
    const YImage image =
        imageOf<float>(40, 40, [](int x, int y) { return x == y && x % 3 == 0 && x < 6 ? 9 : 0; });
    const RoiStatistics r = line(image, zeros(40, 40), 0, 0, 30, 30);
    const std::string spacing = roi::formatSpacing(1234.5);
    std::locale::global(before);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(r.lineSpotsString, (std::vector<std::string>{"4.24 px"}));
    EXPECT_EQ(spacing, "1.23e+03");
}

// ---------------------------------------------------------------------------
// Every pair of element types, the dispatch errors, the span limit

namespace {

// Values that every element type holds: small non-negative integers (0 and 1
// for bool), with two bright blobs on the line; the mask 0 or 1.
double pairValue(bool binary, int x, int y) {
    if (binary) return x == 6 || x == 14 ? 1 : 0;
    const double bright = x == 6 ? 90 : (x == 14 ? 70 : 0);
    return bright + (3 * x + 5 * y) % 4;
}
double pairMask(int x, int y) { return (x == 9 && y == 5) || (x == 4 && y == 3) ? 1 : 0; }

}  // namespace

TEST(RoiLine, EveryElementTypePairThroughTheDispatch) {
    const int w = 40;
    const int h = 9;
    struct Line {
        int x1, y1, x2, y2;
    };
    const Line lines[] = {{0, 5, 39, 5}, {1, 1, 38, 7}, {37, 8, 2, 0}};
    int pairs = 0;
    for (const ostrel::test::ElementType& it : ostrel::test::kElementTypes) {
        const bool binary = it.type == Type::BOOL;
        const YImage image =
            imageOf(it.type, it.bits, w, h, [&](int x, int y) { return pairValue(binary, x, y); });
        const YImage reference = imageOf<double>(w, h, [&](int x, int y) { return pairValue(binary, x, y); });
        for (const ostrel::test::ElementType& mt : ostrel::test::kElementTypes) {
            const YImage mask = imageOf(mt.type, mt.bits, w, h, pairMask);
            const YImage referenceMask = imageOf<double>(w, h, pairMask);
            for (const Line& l : lines) {
                const RoiStatistics got = line(image, mask, l.x1, l.y1, l.x2, l.y2);
                const RoiStatistics want = line(reference, referenceMask, l.x1, l.y1, l.x2, l.y2);
                SCOPED_TRACE(std::string(it.name) + " image, " + mt.name + " mask, line from " +
                             std::to_string(l.x1) + "," + std::to_string(l.y1));
                EXPECT_EQ(got.integral, want.integral);
                EXPECT_EQ(got.sigma, want.sigma);
                EXPECT_EQ(got.min, want.min);
                EXPECT_EQ(got.max, want.max);
                EXPECT_EQ(got.length, want.length);
                EXPECT_EQ(got.plot1, want.plot1);
                EXPECT_EQ(got.lineSpots, want.lineSpots);
                EXPECT_EQ(got.lineSpotsString, want.lineSpotsString);
                EXPECT_FALSE(want.lineSpots.empty());
            }
            ++pairs;
        }
    }
    EXPECT_EQ(pairs, 144);
    // The reference itself, on the row: both blobs are spots.
    const YImage reference = imageOf<double>(w, h, [&](int x, int y) { return pairValue(false, x, y); });
    const RoiStatistics r = line(reference, imageOf<double>(w, h, pairMask), 0, 5, 39, 5);
    EXPECT_EQ(r.lineSpots, (std::vector<RoiSpot>{{6, 5}, {14, 5}}));
    EXPECT_EQ(r.lineSpotsString, (std::vector<std::string>{"8 px"}));
}

TEST(RoiLine, DispatchErrorsAndSpanLimit) {
    const YImage image = zeros(4, 4);
    EXPECT_EQ(messageOf([&] { line(YImage(4, 4, Type::FLOAT, 2), image, 0, 0, 3, 3); }),
              "Missing implementation for type FLOAT of size 16");
    EXPECT_EQ(messageOf([&] { line(image, YImage(4, 4, Type::FLOAT, 2), 0, 0, 3, 3); }),
              "Missing implementation for type FLOAT of size 16");
    EXPECT_EQ(messageOf([&] { line(YImage(4, 4, Type::BOOL, 2), YImage(4, 4, Type::INT, 3), 0, 0, 3, 3); }),
              "Missing implementation for type BOOL of size 16");
    EXPECT_EQ(messageOf([&] { line(image, YImage(4, 4, Type(9), 1), 0, 0, 3, 3); }), "Unknown data type");

    // A line beyond the span limit is refused before anything is allocated.
    EXPECT_THROW(line(image, image, 0, 0, int(roi::kMaxLineSpan) + 1, 0), halvren::YBadParameterException);
    EXPECT_EQ(messageOf([&] { line(image, image, -2000000000, 0, 2000000000, 1); }),
              "Line from (-2000000000, 0) to (2000000000, 1) spans 4000000001 pixels; at most 1048576 are "
              "supported");
    const RoiStatistics r = line(image, image, 0, 0, int(roi::kMaxLineSpan), 0);
    EXPECT_EQ(r.plot1.size(), std::size_t(2 * roi::kMaxLineSpan + 2));
}

// ---------------------------------------------------------------------------
// numpy oracle: the weighted sums of axis-parallel and oblique lines over a
// random float frame with a random mask, the run weights computed as the
// lengths between the sorted parameters of the grid crossings.

TEST(RoiLine, LineSumsAgainstNumpy) {
    ScratchDir dir;
    const int w = 53;
    const int h = 41;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-20, 80);
    std::uniform_int_distribution<int> maskPick(0, 9);
    std::vector<float> pixels(std::size_t(w) * h);
    std::vector<std::uint8_t> masks(pixels.size());
    for (auto& p : pixels) p = value(random);
    for (auto& m : masks) {
        const int k = maskPick(random);
        m = k == 0 ? 1 : (k == 1 ? 32 : (k == 2 ? 3 : 0));
    }
    writeRaw(dir.path / "frame.f32", pixels);
    writeRaw(dir.path / "mask.u8", masks);
    const YImage image = imageOf<float>(w, h, [&](int x, int y) { return pixels[std::size_t(y * w + x)]; });
    const YImage mask =
        imageOf<std::uint8_t>(w, h, [&](int x, int y) { return masks[std::size_t(y * w + x)]; });

    // Odd dx with even dy: no grid corner on the way.
    const std::vector<std::array<int, 4>> lines = {{3, 7, 48, 7},  {50, 30, 2, 30}, {9, 2, 9, 39},
                                                   {3, 2, 40, 26}, {45, 38, 6, 4},  {-6, -4, 60, 44}};
    std::string args = (dir.path / "frame.f32").string() + " " + (dir.path / "mask.u8").string() + " " +
                       std::to_string(w) + " " + std::to_string(h);
    for (const auto& l : lines)
        for (int c : l) args += " " + std::to_string(c);
    const std::string script = R"(
import sys
import numpy as np
img = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
msk = np.fromfile(sys.argv[2], dtype=np.uint8)
w, h = int(sys.argv[3]), int(sys.argv[4])
img, msk = img.reshape(h, w), msk.reshape(h, w)
c = list(map(int, sys.argv[5:]))
for k in range(0, len(c), 4):
    x1, y1, x2, y2 = c[k:k + 4]
    sx, sy, ex, ey = x1 + 0.5, y1 + 0.5, x2 + 0.5, y2 + 0.5
    ts = [0.0, 1.0]
    if x1 != x2:
        ts += [(g - sx) / (ex - sx) for g in range(min(x1, x2) + 1, max(x1, x2) + 1)]
    if y1 != y2:
        ts += [(g - sy) / (ey - sy) for g in range(min(y1, y2) + 1, max(y1, y2) + 1)]
    t = np.unique(np.array(ts))
    mid = (t[:-1] + t[1:]) / 2
    px = np.floor(sx + mid * (ex - sx)).astype(int)
    py = np.floor(sy + mid * (ey - sy)).astype(int)
    wt = np.diff(t) * np.hypot(ex - sx, ey - sy)
    inside = (px >= 0) & (px < w) & (py >= 0) & (py < h)
    v = np.zeros(len(px)); m = np.ones(len(px), dtype=np.int64)
    v[inside] = img[py[inside], px[inside]]
    m[inside] = msk[py[inside], px[inside]]
    keep = (m & 31) == 0
    W = wt[keep].sum(); integral = (wt[keep] * v[keep]).sum()
    mean = integral / W
    sigma = np.sqrt((wt[keep] * v[keep] ** 2).sum() / W - mean ** 2)
    print('%.17g %.17g %.17g %.17g %.17g %d %.17g' % (integral, mean, sigma, v[keep].min(), v[keep].max(),
                                                     len(px), np.hypot(ex - sx, ey - sy)))
)";
    std::istringstream answer(python(dir, script, args));
    for (const auto& l : lines) {
        double integral, mean, sigma, lo, hi, length;
        std::size_t runs;
        ASSERT_TRUE(answer >> integral >> mean >> sigma >> lo >> hi >> runs >> length) << answer.str();
        const RoiStatistics r = line(image, mask, l[0], l[1], l[2], l[3]);
        SCOPED_TRACE("line " + std::to_string(l[0]) + "," + std::to_string(l[1]) + " to " +
                     std::to_string(l[2]) + "," + std::to_string(l[3]));
        EXPECT_NEAR(r.integral, integral, 1e-9 * (1 + std::fabs(integral)));
        EXPECT_NEAR(r.mean, mean, 1e-9 * (1 + std::fabs(mean)));
        EXPECT_NEAR(r.sigma, sigma, 1e-9 * (1 + sigma));
        EXPECT_EQ(r.min, lo);
        EXPECT_EQ(r.max, hi);
        EXPECT_EQ(r.plot1.size(), 2 * runs);
        EXPECT_NEAR(r.length, length, 1e-12 * length);
    }
}
