// Whole-image statistics: the worked cases, the mask rule, and random frames of
// every element type against numpy.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <halvren/YDataTypes.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>

#include "PythonOracle.h"
#include "RoiTestImages.h"
#include "statistics/ImageStatistics.h"

namespace {

using halvren::imglib::YImage;
using ostrel::ImageStatistics;
using ostrel::test::imageOf;
using ostrel::test::row;
namespace dt = halvren::datatypes;

// Checks computeImageStatistics, which takes a frame and a mask and fills one ImageStatistics with
// extremes, mean, sigma, sum, pixel counts and a histogram. The first tests use small rows whose
// results can be worked out by hand, then pin the mask bits, the saturation limit, NaN pixels and
// the inputs that are refused. The last test draws random frames and masks, computes our results
// first, and then hands all the frames to one numpy script that applies the same rules
// independently. Its arguments go out in groups of five and its answers come back in groups of
// ten, so both sides must keep the same order.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(ImageStatistics, WorkedExample) {
    YImage image = row<unsigned int>({0, 5, 10, 100, 7});
    image.optionalData().set_saturation_value(100);
    ImageStatistics s;
    // Only the last pixel is masked: its mask value 2 has a bit above bit 0, so it also counts as
    // defective.
    ostrel::computeImageStatistics(s, image, row<unsigned int>({0, 0, 0, 0, 2}));
    EXPECT_EQ(s.numberOfDefective, 1);
    EXPECT_EQ(s.numberOfZeros, 1);
    EXPECT_EQ(s.numberOfSaturated, 1);
    EXPECT_EQ(s.sum, 115);
    // Four pixels are left, so the mean is 115 / 4. The saturated 100 stays in the sum, the mean
    // and the maximum.
    EXPECT_EQ(s.mean, 28.75);
    // Sigma divides by n, not n - 1: the mean square is 10125 / 4 = 2531.25, less 28.75 squared =
    // 826.5625, which leaves 1704.6875.
    EXPECT_NEAR(s.sigma, std::sqrt(1704.6875), 1e-12);
    EXPECT_EQ(s.min, 0);
    EXPECT_EQ(s.max, 100);
    EXPECT_FALSE(s.hasNegativeValues);
    // The histogram is built around the mean and counts the four unmasked pixels.
    EXPECT_EQ(s.histogram.value(7), 2);  // 0 and 5; the 7 is masked
    // The value read from the histogram is cumulative, so a position above the maximum gives the
    // number of all unmasked pixels. Other tests use this to count them.
    EXPECT_EQ(s.histogram.value(1000), 4);
    EXPECT_GE(s.foreground, s.background);
}

TEST(ImageStatistics, NegativeValuesAndSinglePixel) {
    ImageStatistics s;
    ostrel::computeImageStatistics(s, row<int>({-3, -1, 4}), row<int>({0, 0, 0}));
    EXPECT_EQ(s.min, -3);
    EXPECT_EQ(s.mean, 0);
    // With a mean of 0 the variance is (9 + 1 + 16) / 3.
    EXPECT_NEAR(s.sigma, std::sqrt(26.0 / 3), 1e-12);
    EXPECT_TRUE(s.hasNegativeValues);
    // The flag needs a minimum below -2, so -2 and -1 alone do not raise it. The same object still
    // holds true from the call before, so this also shows that the flag is reset.
    ostrel::computeImageStatistics(s, row<int>({-2, -1, 4}), row<int>({0, 0, 0}));
    EXPECT_FALSE(s.hasNegativeValues);
    // A true bool mask value removes the -7, and the single pixel left is its own minimum, maximum
    // and mean, with a sigma of exactly 0 rather than NaN.
    ostrel::computeImageStatistics(s, row<double>({2.5, -7}), row<bool>({0, 1}));
    EXPECT_EQ(s.sigma, 0);
    EXPECT_EQ(s.min, 2.5);
    EXPECT_EQ(s.max, 2.5);
    EXPECT_EQ(s.mean, 2.5);
    EXPECT_EQ(s.sum, 2.5);
}

TEST(ImageStatistics, MaskRuleAndDefectiveCounts) {
    struct Case {
        const char* what;
        YImage mask;
        int unmasked;  // of the pixels 1, 2, ... n
        // Pixels whose integer mask has any of bits 1 to 4 set. Bool and floating-point masks
        // never add to it.
        int defective;
    };
    // An integer mask hides a pixel when the low five bits of its absolute value are not all
    // clear. In the signed rows 32 and 64 pass, 1 and -1 mask only, and 2, -2, 4, 8 and 16 are
    // defective too, which gives 2 and 5. In the unsigned row 3 and 30 also carry higher bits,
    // which gives 6. A floating-point mask hides a pixel for any value other than zero or NaN, so
    // 32.0 masks here although the integer 32 does not.
    const std::vector<Case> cases = {
        {"int32", row<int>({1, -1, 2, -2, 4, 8, 16, 32, 64}), 2, 5},
        {"int8", row<signed char>({1, -1, 2, -2, 4, 8, 16, 32, 64}), 2, 5},
        {"int64", row<long long>({1, -1, 2, -2, 4, 8, 16, 32, 64}), 2, 5},
        {"uint16", row<unsigned short>({1, 3, 2, 30, 4, 8, 16, 32, 64}), 2, 6},
        {"bool", row<bool>({1, 0, 1, 0, 0, 0, 0, 0, 0}), 7, 0},
        {"float", row<float>({0.5, 32.0, 0, -0.0, NaN, 0, 0, 0, 0}), 7, 0},
        {"double", row<double>({0.5, 32.0, 0, 1, 0, 0, 0, 0, 0}), 6, 0},
    };
    const YImage image = row<unsigned short>({1, 2, 3, 4, 5, 6, 7, 8, 9});
    for (const Case& c : cases) {
        ImageStatistics s;
        ostrel::computeImageStatistics(s, image, c.mask);
        // The pixels are 1 to 9, all below 100, so the cumulative count is the number of unmasked
        // pixels.
        EXPECT_EQ(s.histogram.value(100), c.unmasked) << c.what;
        EXPECT_EQ(s.numberOfDefective, c.defective) << c.what;
    }
    // The most negative mask value of a type keeps its low bits clear: unmasked.
    ImageStatistics s;
    ostrel::computeImageStatistics(s, row<int>({5}), row<long long>({-9.3e18}));
    EXPECT_EQ(s.sum, 5);
}

TEST(ImageStatistics, SaturationZerosAndEdges) {
    ImageStatistics s;
    YImage image = row<short>({0, 100, 200, -5});
    image.optionalData().set_saturation_value(100);
    ostrel::computeImageStatistics(s, image, row<int>({0, 0, 0, 0}));
    // Pixels at the limit count as well as those above it: 100 and 200.
    EXPECT_EQ(s.numberOfSaturated, 2);
    EXPECT_EQ(s.numberOfZeros, 1);
    // A saturation value of 0 switches the count off. Taken as a real limit it would match 100 and
    // 200.
    image.optionalData().set_saturation_value(0);
    ostrel::computeImageStatistics(s, image, row<int>({0, 0, 0, 0}));
    EXPECT_EQ(s.numberOfSaturated, 0);
    // Float, bool and char images never count saturated pixels.
    YImage floats = row<float>({-0.0, 200, 300});
    floats.optionalData().set_saturation_value(100);
    ostrel::computeImageStatistics(s, floats, row<int>({0, 0, 0}));
    EXPECT_EQ(s.numberOfSaturated, 0);
    EXPECT_EQ(s.numberOfZeros, 1);  // -0.0 is a zero
    YImage chars = row<char>({100, 120});
    chars.optionalData().set_saturation_value(100);
    ostrel::computeImageStatistics(s, chars, row<int>({0, 0}));
    EXPECT_EQ(s.numberOfSaturated, 0);
    // Every pixel masked: the extremes are pixel 0's, mean and sigma NaN.
    ostrel::computeImageStatistics(s, row<int>({7, 9}), row<int>({1, 2}));
    EXPECT_EQ(s.min, 7);
    EXPECT_EQ(s.max, 7);
    EXPECT_TRUE(std::isnan(s.mean));
    EXPECT_TRUE(std::isnan(s.sigma));
    EXPECT_EQ(s.sum, 0);
    // Only the mask value 2 is defective; the 1 sets bit 0 alone.
    EXPECT_EQ(s.numberOfDefective, 1);
    EXPECT_EQ(s.histogram.value(100), 0);
    // NaN pixels stay out of the extremes and sums, wherever they lie.
    ostrel::computeImageStatistics(s, row<double>({NaN, 3, NaN, 1}), row<int>({0, 0, 0, 0}));
    EXPECT_EQ(s.min, 1);
    EXPECT_EQ(s.max, 3);
    EXPECT_EQ(s.mean, 2);
    EXPECT_EQ(s.numberOfZeros, 0);
}

TEST(ImageStatistics, RefusesWhatItCannotRead) {
    ImageStatistics s;
    // Turns the refusal into its text, so that a call which wrongly succeeds fails the comparison
    // with a readable message.
    auto message = [&](const YImage& image, const YImage& mask) -> std::string {
        try {
            ostrel::computeImageStatistics(s, image, mask);
        } catch (const halvren::YException& e) {
            return e.what();
        }
        return "no exception";
    };
    const YImage good = row<int>({1, 2});
    // The constructor takes the element size in bytes while the message gives bits: 2 bytes are
    // reported as 16, and 3 as 24.
    EXPECT_EQ(message(YImage(2, 1, dt::FLOAT, 2), good), "Missing implementation for type FLOAT of size 16");
    EXPECT_EQ(message(good, YImage(2, 1, dt::INT, 3)), "Missing implementation for type INT of size 24");
    EXPECT_EQ(message(good, YImage(2, 1, dt::Type(9), 1)), "Unknown data type");
    // The mask has one pixel and the image two, so the sizes do not match.
    EXPECT_THROW(ostrel::computeImageStatistics(s, good, row<int>({0})), halvren::YBadParameterException);
}

// ---- Random frames against numpy.

const char* const ORACLE = R"PY(
import sys
import numpy as np
np.seterr(all='ignore')
args = sys.argv[1:]
for j in range(0, len(args), 5):
    img_path, dtype, mask_path, mask_dtype, saturation = args[j:j + 5]
    img = np.fromfile(img_path, dtype=np.uint8 if dtype == 'bool' else dtype)
    mask = np.fromfile(mask_path, dtype=np.uint8 if mask_dtype == 'bool' else mask_dtype)[:img.size]
    saturation = int(saturation)
    defective = 0
    if mask_dtype == 'bool':
        masked = mask != 0
    elif mask_dtype.startswith('float'):
        masked = (mask != 0) & ~np.isnan(mask)
    else:
        bits = (mask & 31) if mask_dtype.startswith('uint') else (np.abs(mask.astype(np.int64)) & 31)
        masked = bits != 0
        defective = int(((bits & 30) != 0).sum())
    v = img[~masked]
    if dtype.startswith('float'):
        v = v[~np.isnan(v)]
    zeros = int((v == 0).sum())
    saturated = int(((v >= saturation) & (v != 0)).sum()) if saturation > 0 else 0
    f = v.astype(np.float64)
    if f.size:
        print(repr(float(f.min())), repr(float(f.max())), repr(float(f.mean())), repr(float(f.std())),
              repr(float(f.sum())), repr(float(np.abs(f).sum())), repr(float(np.abs(f).max())))
    else:
        print('nan nan nan nan 0 0 0')
    print(zeros, defective, saturated)
)PY";

YImage randomFrame(const ostrel::test::ElementType& t, int w, int h, std::mt19937_64& rng) {
    return dt::visitElementType(t.type, t.bits, [&]<class T>() {
        YImage image(w, h, t.type, t.bits / 8);
        std::uniform_int_distribution<int> pick(0, 99);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // One draw from 0 to 99 picks the kind of value, so the thresholds below are
                // cumulative percentages.
                const int k = pick(rng);
                T v{};
                if constexpr (std::is_same_v<T, bool>) {
                    v = k < 40;
                } else if constexpr (std::is_floating_point_v<T>) {
                    std::uniform_real_distribution<double> wide(-1e4, 1e4);
                    if (k < 80)
                        v = T(wide(rng));
                    else if (k < 88)
                        v = std::numeric_limits<T>::quiet_NaN();
                    else if (k < 94)
                        v = T(-0.0);
                    else
                        v = T(std::round(wide(rng)));
                } else {
                    using L = std::numeric_limits<T>;
                    // Narrow types wrap these values: 3000 becomes -72 in a signed byte.
                    std::uniform_int_distribution<long long> small(-3000, 3000);
                    std::uniform_int_distribution<unsigned long long> any;
                    if (k < 60)
                        v = T(small(rng));
                    else if (k < 68)
                        v = L::lowest();
                    else if (k < 76)
                        v = L::max();
                    else if (k < 84)
                        v = T(0);
                    else
                        v = T(any(rng));
                }
                image.setPixel<T>(x, y, v);
            }
        return image;
    });
}

// Mixes values on both sides of the mask rule. Floating-point masks leave about 80% of the pixels
// unmasked, as NaN counts as unmasked.
YImage randomMask(const ostrel::test::ElementType& t, int w, int h, std::mt19937_64& rng) {
    return dt::visitElementType(t.type, t.bits, [&]<class T>() {
        YImage mask(w, h, t.type, t.bits / 8);
        std::uniform_int_distribution<int> pick(0, 99);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int k = pick(rng);
                T m{};
                if constexpr (std::is_same_v<T, bool>) {
                    m = k < 20;
                } else if constexpr (std::is_floating_point_v<T>) {
                    m = k < 70   ? T(0)
                        : k < 80 ? std::numeric_limits<T>::quiet_NaN()
                        : k < 90 ? T(32)
                                 : T(0.5);
                } else {
                    // 33 masks through its low bit although 32 does not. Wrapped into an unsigned
                    // type, -1 has all five low bits set and becomes defective, while as a signed
                    // value it only masks. -128 is the lowest signed byte, whose absolute value
                    // does not fit its own type.
                    const long long choices[] = {0, 0, 0, 0, 0, 32, -32, 64, 1, 2, 16, -1, 33, -2, -128};
                    m = T(choices[k % 15]);  // the negative ones wrap in the unsigned types
                }
                mask.setPixel<T>(x, y, m);
            }
        return mask;
    });
}

TEST(ImageStatistics, RandomFramesOfEveryTypeAgainstNumpy) {
    std::mt19937_64 rng(1217);
    ostrel::test::PythonOracle oracle;
    std::vector<std::unique_ptr<ImageStatistics>> ours;
    std::vector<std::string> names, args;
    for (std::size_t i = 0; i < 12; ++i) {
        // Shift 0 pairs a type with a mask of the same type and no saturation limit; shift 7 takes
        // the mask type seven places on, wrapping at 12, with a limit of 100. That makes 24
        // frames.
        for (const std::size_t shift : {std::size_t(0), std::size_t(7)}) {
            const ostrel::test::ElementType& t = ostrel::test::kElementTypes[i];
            const ostrel::test::ElementType& maskType = ostrel::test::kElementTypes[(i + shift) % 12];
            YImage image = randomFrame(t, 41, 23, rng);
            // What numpy is told: a limit only for the integer types. The image itself gets 100
            // for every type, so a floating-point, bool or char frame that counted saturated
            // pixels would disagree.
            const int saturation = (t.type == dt::INT || t.type == dt::UINT) ? (shift ? 100 : 0) : 0;
            image.optionalData().set_saturation_value(shift ? 100 : 0);
            const YImage mask = randomMask(maskType, 41, 23, rng);
            ours.push_back(std::make_unique<ImageStatistics>());
            ostrel::computeImageStatistics(*ours.back(), image, mask);
            const std::string k = std::to_string(ours.size());
            names.push_back(ostrel::test::dtypeOf(image) + " mask " + ostrel::test::dtypeOf(mask));
            // The order must match the five names the script unpacks: image file, its type, mask
            // file, its type, saturation.
            for (const std::string& a :
                 {oracle.write("img" + k, image), ostrel::test::dtypeOf(image),
                  oracle.write("mask" + k, mask), ostrel::test::dtypeOf(mask), std::to_string(saturation)})
                args.push_back(a);
        }
    }
    const std::vector<std::string> all = oracle.run(ORACLE, args);
    // Seven numbers and then three counts for each frame. A short answer must stop the test here,
    // because the loop below indexes the tokens by position.
    ASSERT_EQ(all.size(), 10 * ours.size());
    for (std::size_t f = 0; f < ours.size(); ++f) {
        const ImageStatistics& s = *ours[f];
        const std::string* a = all.data() + 10 * f;
        const std::string& what = names[f];
        const double absSum = std::stod(a[5]);
        const double absMax = std::stod(a[6]);
        EXPECT_EQ(s.min, std::stod(a[0])) << what;
        EXPECT_EQ(s.max, std::stod(a[1])) << what;
        // The tolerance scales with the largest magnitude, not with the mean, since large values
        // of opposite sign can cancel to a mean near zero. The sum is scaled by the sum of
        // magnitudes for the same reason.
        EXPECT_NEAR(s.mean, std::stod(a[2]), 1e-12 * absMax + 1e-14) << what;
        EXPECT_NEAR(s.sigma, std::stod(a[3]), 1e-9 * absMax + 1e-12) << what;
        EXPECT_NEAR(s.sum, std::stod(a[4]), 1e-12 * absSum) << what;
        EXPECT_EQ(s.numberOfZeros, std::stoi(a[7])) << what;
        EXPECT_EQ(s.numberOfDefective, std::stoi(a[8])) << what;
        EXPECT_EQ(s.numberOfSaturated, std::stoi(a[9])) << what;
        EXPECT_EQ(s.hasNegativeValues, s.min < -2) << what;
    }
}

}  // namespace
