// The peak finder: the cases of its rule, the bounded list and its ties, NaN
// pixels, all 144 type pairs, errors, and a numpy transcription of the rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <halvren/YDataTypes.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

#include "PythonOracle.h"
#include "RoiTestImages.h"
#include "peaks/ImagePeaks.h"

using namespace ostrel;
using halvren::imglib::YImage;
using ostrel::test::imageOf;
namespace dt = halvren::datatypes;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

struct Peak {
    int x, y;
    double value;
    // NaN equals nothing, itself included, under ==, so two NaN values are matched explicitly
    // here. Without that, the expected lists that hold NaN peaks could not compare equal.
    bool operator==(const Peak& o) const {
        return x == o.x && y == o.y && (value == o.value || (std::isnan(value) && std::isnan(o.value)));
    }
};
std::ostream& operator<<(std::ostream& out, const Peak& p) {
    return out << "(" << p.x << "," << p.y << "," << p.value << ")";
}

// Uses a new finder for each call, so no list carries over from an earlier image. The order of the
// finder is kept, since the tests check ranking as well as content.
std::vector<Peak> peaksOf(const YImage& image, const YImage& mask) {
    ImagePeaks finder;
    finder.setImage(image, mask);
    std::vector<Peak> list;
    for (int i = 0; i < finder.numberOfPeaks(); ++i)
        list.push_back({finder[i].x, finder[i].y, finder[i].value});
    return list;
}

YImage openMask(int w, int h) {
    return imageOf<unsigned char>(w, h, [](int, int) { return 0; });
}

}  // namespace

// A pixel is a peak if its mask is open, it is strictly greater than its neighbours at offsets
// -w-1, -w, -w+1 and -1, and no neighbour at 1, w-1, w and w+1 is greater. Offsets apply to the
// linear index, so they run across row ends; only those outside the whole image are skipped.
TEST(Peaks, RuleCases) {
    EXPECT_TRUE(peaksOf(YImage(), YImage()).empty());
    const YImage flat = imageOf<int>(5, 4, [](int, int) { return 3; });
    // On a plateau only the first pixel has no equal neighbour before it, so a flat frame gives
    // one peak at index 0.
    EXPECT_EQ(peaksOf(flat, openMask(5, 4)), (std::vector<Peak>{{0, 0, 3}}));
    // Masking that pixel does not promote the next one: index 1 still meets an equal value at
    // index 0, because masked pixels keep taking part in comparisons.
    EXPECT_TRUE(peaksOf(flat, imageOf<int>(5, 4, [](int x, int y) { return x == 0 && y == 0; })).empty());
    const YImage single = imageOf<int>(10, 10, [](int x, int y) { return x == 5 && y == 5 ? 9 : 0; });
    // The background adds its own peak at (0, 0): no earlier neighbour exists there and the later
    // ones, at 1, 9, 10 and 11, are equal, not greater.
    EXPECT_EQ(peaksOf(single, openMask(10, 10)), (std::vector<Peak>{{5, 5, 9}, {0, 0, 0}}));
    // (0, 1)'s left neighbour by linear offset is (2, 0).
    const YImage wrap =
        imageOf<int>(3, 3, [](int x, int y) { return x == 2 && y == 0 ? 5 : (x == 0 && y == 1 ? 4 : 0); });
    // Index 3 holds 4 and loses to the 5 at index 2. Index 0 is no background peak either, since
    // its offset w-1 = 2 also reaches that 5.
    EXPECT_EQ(peaksOf(wrap, openMask(3, 3)), (std::vector<Peak>{{2, 0, 5}}));
    // A masked bright pixel: not listed, and its lower neighbour not a peak either.
    const YImage bright =
        imageOf<int>(5, 5, [](int x, int y) { return y == 2 ? (x == 2 ? 9 : (x == 3 ? 5 : 0)) : 0; });
    const YImage maskCentre = imageOf<int>(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 1 : 0; });
    EXPECT_EQ(peaksOf(bright, maskCentre), (std::vector<Peak>{{0, 0, 0}}));
    // One pixel wide: the neighbour at -w+1 is the pixel itself.
    const YImage column = imageOf<int>(1, 9, [](int, int y) { return (y * 5) % 7; });
    // Earlier neighbours reject on equality, so with offset -w+1 = 0 every pixel rejects itself,
    // whatever its value.
    EXPECT_TRUE(peaksOf(column, openMask(1, 9)).empty());
    // Equal values: the larger linear index first.
    const YImage two = imageOf<int>(6, 3, [](int x, int y) { return y == 1 && (x == 1 || x == 4) ? 8 : 0; });
    const auto twoPeaks = peaksOf(two, openMask(6, 3));
    ASSERT_GE(twoPeaks.size(), 2u);
    EXPECT_EQ(twoPeaks[0], (Peak{4, 1, 8}));
    EXPECT_EQ(twoPeaks[1], (Peak{1, 1, 8}));

    ImagePeaks finder;
    finder.setImage(single, openMask(10, 10));
    // The list has two entries, so 2 is the first index past its end. Negative and too large
    // indices both yield an all-zero peak.
    for (int i : {-1, 2, 1000}) {
        EXPECT_EQ(finder[i].x, 0);
        EXPECT_EQ(finder[i].y, 0);
        EXPECT_EQ(finder[i].value, 0);
    }
    ImagePeaks copy = finder;
    finder.setImage(flat, openMask(5, 4));
    EXPECT_EQ(copy.numberOfPeaks(), 2);  // independent of its source
}

// Peaks on the even-even grid, zeros between them.
template <class T, class F>
YImage gridOf(int w, int h, F value) {
    // Candidate k sits at column 2 * (k % (w/2)) and row 2 * (k / (w/2)). The width must be even:
    // the last column is then zero, so neighbours reached across a row end cannot disturb a
    // candidate. Values must be positive to stand out from the zeros.
    return imageOf<T>(
        w, h, [&](int x, int y) { return x % 2 == 0 && y % 2 == 0 ? value(x / 2 + (y / 2) * (w / 2)) : 0; });
}

TEST(Peaks, BoundedListAndTies) {
    // 2500 candidates of distinct values: the 1000 largest, decreasing.
    const YImage distinct = gridOf<int>(100, 100, [](int k) { return 1 + (k * 7919) % 2500; });
    // 7919 shares no factor with 2500, so k * 7919 % 2500 takes each residue once and the
    // candidates hold 1 to 2500. The kept ones run from 2500 down to 1501.
    auto list = peaksOf(distinct, openMask(100, 100));
    ASSERT_EQ(list.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(list[i].value, 2500 - i);

    // 1001 candidates of one value: the first 1000 found, last found first.
    auto position = [](int k, int w) { return Peak{2 * (k % (w / 2)), 2 * (k / (w / 2)), 7}; };
    const YImage same = gridOf<int>(64, 64, [](int k) { return k <= 1000 ? 7 : 0; });
    list = peaksOf(same, openMask(64, 64));
    ASSERT_EQ(list.size(), 1000u);
    // Once the list is full a newcomer must exceed its minimum, so candidate 1000, an equal 7, is
    // refused. Candidate 999 is at (14, 62).
    EXPECT_EQ(list.front(), position(999, 64));
    EXPECT_EQ(list.back(), position(0, 64));

    // A greater one after 1000 equal ones heads the list; the earliest equal leaves.
    const YImage greater = gridOf<int>(64, 64, [](int k) { return k < 1000 ? 7 : (k == 1000 ? 8 : 0); });
    list = peaksOf(greater, openMask(64, 64));
    ASSERT_EQ(list.size(), 1000u);
    EXPECT_EQ(list.front(), (Peak{position(1000, 64).x, position(1000, 64).y, 8}));
    EXPECT_EQ(list.back(), position(1, 64));

    // 64 bits: 2^53 + 1 exceeds a full set's minimum 2^53 and is stored as 2^53.
    const long long p53 = 1LL << 53;
    YImage big = gridOf<long long>(64, 64, [](int) { return 0; });
    // 2^53 + 1 has no exact double, so the values go straight into the pixel buffer as 64-bit
    // integers.
    for (int k = 0; k <= 1000; ++k) {
        const Peak p = position(k, 64);
        reinterpret_cast<long long*>(big.data())[p.y * 64 + p.x] = k < 1000 ? p53 : p53 + 1;
    }
    // Compared as doubles, the last candidate would tie with the minimum and be refused. It has to
    // be compared as an integer to enter, which pushes out candidate 0; stored as 2^53 it ties
    // with the rest and leads as the one found last.
    list = peaksOf(big, openMask(64, 64));
    ASSERT_EQ(list.size(), 1000u);
    EXPECT_EQ(list.front(), (Peak{position(1000, 64).x, position(1000, 64).y, double(p53)}));
    EXPECT_EQ(list.back(), (Peak{position(1, 64).x, position(1, 64).y, double(p53)}));
}

TEST(Peaks, NaNRanksBelowEveryNumber) {
    // An all-NaN frame: every pixel is a candidate; the first 1000 enter and
    // no later NaN beats them; the number at the end does, and the first NaN leaves.
    YImage frame = imageOf<float>(40, 30, [](int x, int y) { return x == 39 && y == 29 ? 5.0 : NaN; });
    // Comparisons with NaN are false, so no neighbour rejects a NaN pixel. Of 1200 pixels, indices
    // 0 to 999 fill the list, and the 5 at index 1199 then replaces index 0, leaving index 999 at
    // (39, 24) second and index 1 last.
    auto list = peaksOf(frame, openMask(40, 30));
    ASSERT_EQ(list.size(), 1000u);
    EXPECT_EQ(list[0], (Peak{39, 29, 5}));
    EXPECT_EQ(list[1], (Peak{999 % 40, 999 / 40, NaN}));
    EXPECT_EQ(list[999], (Peak{1, 0, NaN}));
    // A NaN pixel among numbers is a peak, listed after them; a NaN neighbour rejects nothing.
    const YImage some = imageOf<double>(
        4, 3, [](int x, int y) { return x == 1 && y == 1 ? NaN : (x == 2 && y == 1 ? 3 : 0); });
    EXPECT_EQ(peaksOf(some, openMask(4, 3)), (std::vector<Peak>{{2, 1, 3}, {0, 0, 0}, {1, 1, NaN}}));
    // A NaN mask value leaves its pixel open; -0.0 too; 0.5 and 32.0 mask.
    const YImage one = imageOf<double>(3, 3, [](int x, int y) { return x == 1 && y == 1 ? 4 : 0; });
    for (double m : {NaN, -0.0})
        EXPECT_EQ(peaksOf(one, imageOf<float>(3, 3, [&](int, int) { return m; }))[0], (Peak{1, 1, 4})) << m;
    // Floating-point masks test for non-zero, not for the low five bits, so 32.0 masks although an
    // integer 32 leaves the pixel open.
    for (double m : {0.5, 32.0})
        EXPECT_TRUE(peaksOf(one, imageOf<double>(3, 3, [&](int, int) { return m; })).empty()) << m;
}

TEST(Peaks, ElementTypesAndMaskValues) {
    const YImage one = imageOf<int>(3, 3, [](int x, int y) { return x == 1 && y == 1 ? 4 : 0; });
    auto centreOpen = [&](const YImage& mask) {
        const auto list = peaksOf(one, mask);
        return !list.empty() && list[0] == Peak{1, 1, 4};
    };
    for (const auto& [t, b, name] : ostrel::test::kElementTypes) {
        // The loops below check the integer rule, where mask & 31 decides. Floating-point and bool
        // masks go by non-zero and are checked separately.
        if (t == dt::FLOAT || t == dt::BOOL) continue;
        for (int m = 0; m < 32; ++m)
            EXPECT_EQ(centreOpen(imageOf(t, b, 3, 3, [&](int, int) { return m; })), m == 0)
                << name << " " << m;
        // 32, -32 and 64 have their low five bits clear and leave the pixel open, while -1 has
        // them all set and masks. Unsigned types skip the negative values.
        for (int m : {32, -32, 64, -1}) {
            if ((t == dt::INT || t == dt::CHAR) && b == 8 && std::abs(m) > 127) continue;
            if (t == dt::UINT && m < 0) continue;
            EXPECT_EQ(centreOpen(imageOf(t, b, 3, 3, [&](int, int) { return m; })), m % 32 == 0)
                << name << " " << m;
        }
    }
    YImage boolMask = imageOf<bool>(3, 3, [](int, int) { return 0; });
    // Writes byte 32 to the centre, index 1 + 1 * 3. A bool mask counts any non-zero byte, so this
    // masks where an integer 32 would not.
    boolMask.data()[4] = 32;
    EXPECT_FALSE(centreOpen(boolMask));

    // char 0xFF is -1, below a neighbour of 1; in unsigned char 255.
    YImage chars = imageOf<char>(3, 1, [](int, int) { return 1; });
    chars.data()[1] = char(0xFF);
    // The 1 at index 2 is no second peak: offset -w+1 = -2 takes it to the equal 1 at index 0.
    EXPECT_EQ(peaksOf(chars, openMask(3, 1)), (std::vector<Peak>{{0, 0, 1}}));
    YImage bytes = imageOf<unsigned char>(3, 1, [](int, int) { return 1; });
    bytes.data()[1] = char(0xFF);
    EXPECT_EQ(peaksOf(bytes, openMask(3, 1))[0], (Peak{1, 0, 255}));
    // bool pixels compare as bytes: a 2 among 1s is a peak of value 2.
    YImage bools = imageOf<bool>(3, 3, [](int, int) { return 1; });
    bools.data()[4] = 2;
    EXPECT_EQ(peaksOf(bools, openMask(3, 3))[0], (Peak{1, 1, 2}));
    const YImage u32 =
        imageOf<unsigned>(3, 3, [](int x, int y) { return x == 1 && y == 1 ? 4294967295.0 : 0; });
    // The largest 32-bit value must stay above the zeros; read as signed it would be -1 and lose
    // to them.
    EXPECT_EQ(peaksOf(u32, openMask(3, 3))[0], (Peak{1, 1, 4294967295.0}));
}

TEST(Peaks, AllTypePairs) {
    // Values are whole numbers from 0 to 6, plus 25 at (4, 2), so each non-bool type holds them
    // exactly and must give the same list.
    auto value = [](int x, int y) { return double((x * 5 + y * 3) % 7 + (x == 4 && y == 2 ? 20 : 0)); };
    // The mask value 1 is non-zero and has a low bit set, so it masks under the integer,
    // floating-point and bool rules alike.
    auto maskValue = [](int x, int y) { return x == 1 && y == 3 ? 1 : 0; };
    const auto expected = peaksOf(imageOf<double>(7, 5, value), imageOf<double>(7, 5, maskValue));
    ASSERT_FALSE(expected.empty());
    // Bool images reduce the values to 0 and 1, which creates ties and other peaks, so they need
    // an expected list of their own.
    const auto expectedBool =
        peaksOf(imageOf<unsigned char>(7, 5, [&](int x, int y) { return value(x, y) != 0; }),
                imageOf<double>(7, 5, maskValue));
    int pairs = 0;
    for (const auto& [it, ib, imageName] : ostrel::test::kElementTypes)
        for (const auto& [mt, mb, maskName] : ostrel::test::kElementTypes) {
            const auto got = peaksOf(imageOf(it, ib, 7, 5, value), imageOf(mt, mb, 7, 5, maskValue));
            EXPECT_EQ(got, it == dt::BOOL ? expectedBool : expected) << imageName << "/" << maskName;
            ++pairs;
        }
    EXPECT_EQ(pairs, 144);
}

TEST(Peaks, ErrorsKeepThePreviousList) {
    const YImage good = imageOf<int>(4, 4, [](int x, int y) { return x * y; });
    ImagePeaks finder;
    finder.setImage(good, openMask(4, 4));
    const int before = finder.numberOfPeaks();
    ASSERT_GT(before, 0);
    auto message = [&](const YImage& image, const YImage& mask) -> std::string {
        try {
            finder.setImage(image, mask);
        } catch (const halvren::YException& e) {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_EQ(message(YImage(4, 4, dt::INT, 3), openMask(4, 4)),
              "Missing implementation for type INT of size 24");
    EXPECT_EQ(message(imageOf<unsigned char>(4, 4, [](int, int) { return 0; }), YImage(4, 4, dt::BOOL, 4)),
              "Missing implementation for type BOOL of size 32");
    // With both types unsupported the image is the one reported. The size in the message is in
    // bits: 3 bytes give 24.
    EXPECT_EQ(message(YImage(4, 4, dt::INT, 3), YImage(4, 4, dt::BOOL, 4)),
              "Missing implementation for type INT of size 24");
    EXPECT_EQ(message(good, YImage(4, 4, dt::Type(9), 1)), "Unknown data type");
    EXPECT_EQ(finder.numberOfPeaks(), before);
    // A 4 by 3 mask has 12 elements for 16 pixels, and an empty one has none; both are refused
    // before the list changes.
    EXPECT_THROW(finder.setImage(good, openMask(4, 3)), halvren::YBadParameterException);
    EXPECT_THROW(finder.setImage(good, YImage()), halvren::YBadParameterException);
    EXPECT_EQ(finder.numberOfPeaks(), before);
    // A mask of other extents but enough pixels is read at the linear index.
    EXPECT_NO_THROW(finder.setImage(good, openMask(8, 2)));
}

// A numpy transcription of the rule: the candidates by array comparisons,
// then the bounded set in scan order.
TEST(Peaks, MatchesNumpyTranscription) {
    // Clipping keeps the array lookups in range, and valid then cancels the comparisons that
    // clipping made up. kept is sorted ascending by value, then scan order, so its head is the
    // earliest of the smallest values and is the one dropped; printing it reversed gives the
    // finder's order. The script takes integer data only, because of & 31 and int().
    static const char* script = R"(
import bisect
import sys
import numpy as np
a = sys.argv
img = np.fromfile(a[1], dtype=a[2])
w = int(a[3])
mask = np.fromfile(a[4], dtype=a[5])[:img.size]
n = img.size
idx = np.arange(n)
ok = (mask & 31) == 0
for offs, strict in (((-w - 1, -w, -w + 1, -1), False), ((1, w - 1, w, w + 1), True)):
    for off in offs:
        j = idx + off
        valid = (j >= 0) & (j < n)
        nb = img[np.clip(j, 0, n - 1)]
        worse = nb > img if strict else nb >= img
        ok &= ~(valid & worse)
kept = []
for seq, i in enumerate(np.nonzero(ok)[0]):
    v = int(img[i])
    if len(kept) == 1000 and kept[0][0] >= v:
        continue
    bisect.insort(kept, (v, seq, int(i)))
    if len(kept) > 1000:
        kept.pop(0)
print(' '.join('%d %d %d' % (i % w, i // w, v) for v, seq, i in reversed(kept)))
)";
    struct Case {
        const char* what;
        YImage image, mask;
    };
    std::uint32_t state = 12345;
    // A fixed seed and wrapping unsigned arithmetic give the same images on every run. The low 8
    // bits are dropped because they repeat with short periods. All images draw on one sequence, so
    // reordering the cases changes their data.
    auto noise = [&](int range) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % std::uint32_t(range));
    };
    // In the first mask 1, 33 and 65 mask while 0 and 64 leave open; in the second -3 masks, as -3
    // & 31 is 29, and -32 leaves open.
    const Case cases[] = {
        {"uint16, few values (ties, more than 1000 candidates)",
         imageOf<unsigned short>(300, 200, [&](int, int) { return noise(12); }),
         imageOf<unsigned>(300, 200,
                           [&](int, int) { return noise(40) == 0 ? 1 + noise(3) * 32 : noise(2) * 64; })},
        {"int32, wide range", imageOf<int>(257, 131, [&](int, int) { return noise(100000) - 50000; }),
         imageOf<short>(257, 131, [&](int, int) { return noise(25) == 0 ? -3 : -32; })},
    };
    test::PythonOracle oracle;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ip = oracle.write("image.raw", c.image), mp = oracle.write("mask.raw", c.mask);
        const auto words = oracle.run(
            script, {ip, test::dtypeOf(c.image), std::to_string(c.image.width()), mp, test::dtypeOf(c.mask)});
        std::vector<Peak> want;
        // The script prints x, y and value for each peak; k + 2 < size stops before an incomplete
        // triple and handles empty output.
        for (std::size_t k = 0; k + 2 < words.size(); k += 3)
            want.push_back({std::stoi(words[k]), std::stoi(words[k + 1]), std::stod(words[k + 2])});
        EXPECT_EQ(peaksOf(c.image, c.mask), want);
    }
}
