// Worked cases and type edge cases of the pixel algorithms: checks and their
// order, messages, bool bytes, -0.0 and NaN masks, 64-bit extremes, and the
// results the rules fix for particular values.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YIntervalCount.h>
#include <yimage/YRegionData.h>
#include <yimage/YRegionStatistics.h>
#include <yimage/YWindowFilters.h>
#include "algo_support.h"

using namespace halvren;
using namespace halvren::imglib;
using algotest::noMask;
using datatypes::Type;
using image::YHeapImage;

namespace {

// Passed to the store constructors that take a shape, a type and a bit size instead of a pointer
// to pixels.
const std::allocator<char> heap;

// Values are read in row order, so v must hold at least w * h of them. The vector dies when the
// function returns, so the tests rely on the store keeping pixels of its own.
template <class T>
YHeapImage img(std::vector<T> v, unsigned w, unsigned h) {
    // std::vector<bool> packs its elements into bits and has no usable data(), so the values are
    // first widened to one byte each and that buffer is read as bool.
    if constexpr (std::is_same_v<T, bool>) {
        std::vector<std::uint8_t> bytes(v.begin(), v.end());
        return YHeapImage(reinterpret_cast<const bool*>(bytes.data()), w, h);
    } else {
        return YHeapImage(v.data(), w, h);
    }
}
// The width comes from the list itself, so a one-row image cannot disagree with its number of
// values.
template <class T>
YHeapImage row(std::vector<T> v) {
    return img<T>(v, unsigned(v.size()), 1);
}

// A store of any (type, bits) with w x h zero bytes.
YHeapImage rawStore(Type type, unsigned bits, unsigned w, unsigned h) {
    // The pair (type, bits) is taken as given. That lets the tests build pairs such as FLOAT with
    // 16 bits, which the algorithms must refuse with a message.
    YHeapImage s({w, h}, heap, type, bits);
    // An empty store may have no buffer, and memset must not be given a null pointer even for zero
    // bytes.
    if (!s.empty()) std::memset(s.data(), 0, s.usedBytes());
    return s;
}

// Copies raw bytes without converting, so T must have the byte width of the stored pixel. The
// tests read bool images as std::uint8_t to see the exact byte, which a bool would hide.
template <class T>
std::vector<T> pixels(const YHeapImage& s) {
    std::vector<T> v(s.empty() ? 0 : s.size());
    if (!v.empty()) std::memcpy(v.data(), s.data(), v.size() * sizeof(T));
    return v;
}

// Runs f and turns its failure into text, so that one EXPECT_EQ checks both that it throws and
// what it says. Exceptions outside the YException family pass through and fail the test.
template <class F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const YException& e) {
        return e.what();
    }
    // Differs from the messages expected here, so a call that wrongly succeeds shows up as a
    // mismatch.
    return "no exception";
}

// NaN compares unequal even to itself, so results that should be NaN are checked with std::isnan
// and not with EXPECT_EQ.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Region statistics

TEST(RegionStatistics, FrameChecksInOrder) {
    // Six pixels in a 3 x 2 shape: a 2 x 3 mask has the same count, so comparing pixel counts
    // alone would not find the mismatch below.
    const YHeapImage image = img<int>({1, 2, 3, 4, 5, 6}, 3, 2);
    // Empty image: 0 before anything else, whatever the mask.
    const YHeapImage empty(static_cast<const int*>(nullptr));
    EXPECT_EQ(regionMean(empty, nullptr, rawStore(datatypes::FLOAT, 16, 5, 5), -1e30, 1e30), 0.0);
    // Here the image itself has an unsupported type and still gives 0, so emptiness is decided
    // before the type is looked at.
    EXPECT_EQ(regionMedian<int>(rawStore(datatypes::FLOAT, 16, 0, 0), nullptr, img<int>({1}, 1, 1)), 0);
    // A mask with pixels of another shape (also transposed).
    const YRect none(10, 10, 0, 0);
    // The region lies wholly outside the image and no pixel would be read, yet the call must fail:
    // the shape check does not depend on the region.
    EXPECT_EQ(messageOf([&] {
                  regionMean(image, &none, img<int>({0, 0, 0, 0, 0, 0}, 2, 3), -1e30, 1e30);
              }),
              "Mask has the wrong shape");
    EXPECT_THROW(regionVariance(image, nullptr, img<int>({0, 0, 0}, 3, 1), -1e30, 1e30), YRuntimeException);
    // A mask without pixels masks nothing, whatever its shape; its type still counts.
    YHeapImage shapeOnly(heap, datatypes::BOOL, 8);
    // Gives the mask three extents but an empty buffer, so it has a shape that disagrees with the
    // image and no pixels to apply.
    shapeOnly.setRawData(YHeapImage::Data(), YHeapImage::Shape{7, 7, 7}, datatypes::BOOL, 8,
                         image::YCompression::NONE);
    // With nothing masked the mean is 21 / 6 = 3.5.
    EXPECT_EQ(regionMean(image, nullptr, shapeOnly, -1e30, 1e30), 3.5);
    // This mask has no pixels either, but its type is still matched and refused.
    EXPECT_EQ(
        messageOf([&] { regionMean(image, nullptr, YHeapImage(heap, datatypes::FLOAT, 16), -1e30, 1e30); }),
        "Missing implementation for type FLOAT of size 16");
    EXPECT_EQ(messageOf([&] { regionMean(rawStore(datatypes::FLOAT, 16, 3, 2), nullptr, noMask, 0, 1); }),
              "Missing implementation for type FLOAT of size 16");
    // The mask has the right shape here, so the failure can come only from its type. The median
    // follows the same rule as the mean.
    EXPECT_EQ(messageOf([&] { regionMedian<int>(image, nullptr, rawStore(datatypes::NONE, 8, 3, 2)); }),
              "Missing implementation for type NONE of size 8");
    // A type value outside the known ones gets its own message, not the one that names a type and
    // a size.
    EXPECT_EQ(messageOf([&] { regionMean(rawStore(Type(9), 8, 3, 2), nullptr, noMask, 0, 1); }),
              "Unknown data type");
}

// In the first case doubles near 1e16 are 2 apart, so 1e16 + 1.0 is a tie that rounds back to
// 1e16, and adding -1e16 leaves 0. A wider or compensated sum would keep the 1 and give 1/3.
TEST(RegionStatistics, MeanVarianceWorkedCases) {
    // The sum is rounded after every pixel, in row order.
    EXPECT_EQ(regionMean(row<double>({1e16, 1.0, -1e16}), nullptr, noMask, -1e30, 1e30), 0.0);
    // char and int8 bytes 0xFF are -1, uint8 255.
    EXPECT_EQ(regionVariance(row<char>({char(-1), 1}), nullptr, noMask, -1e30, 1e30), 2.0);
    // The variance divides by n - 1: the mean is 0, the squares add up to 2, and 2 / 1 = 2.
    EXPECT_EQ(regionVariance(row<signed char>({-1, 1}), nullptr, noMask, -1e30, 1e30), 2.0);
    // The mean of 255 and 1 is 128, so both deviations are 127 in size. Reading 0xFF as -1 would
    // give 2 instead.
    EXPECT_EQ(regionVariance(row<unsigned char>({255, 1}), nullptr, noMask, -1e30, 1e30), 2.0 * 127 * 127);
    // One counted pixel: its value, variance 0; limits inclusive; reversed limits count nothing.
    EXPECT_EQ(regionMean(row<int>({1, 5, 9}), nullptr, noMask, 5, 5), 5.0);
    // With one counted pixel n - 1 is 0, so the result is fixed at 0 and not left to 0 / 0.
    EXPECT_EQ(regionVariance(row<int>({1, 5, 9}), nullptr, noMask, 5, 5), 0.0);
    // The limits are not swapped here: no value is both >= 6 and <= 2. countInInterval treats
    // reversed limits differently.
    EXPECT_EQ(regionMean(row<int>({1, 5, 9}), nullptr, noMask, 6, 2), 0.0);
    EXPECT_EQ(regionVariance(row<int>({1, 2, 3}), nullptr, noMask, -1e30, 1e30), 1.0);
    // NaN pixels count; a NaN limit leaves its side open; the default limits drop infinities.
    EXPECT_TRUE(std::isnan(regionMean(row<float>({1.f, float(nan)}), nullptr, noMask, -1e30, 1e30)));
    EXPECT_TRUE(std::isnan(regionVariance(row<double>({1.0, nan}), nullptr, noMask, -1e30, 1e30)));
    // The rule for a single counted pixel wins over NaN arithmetic, so the result is 0 and not
    // NaN.
    EXPECT_EQ(regionVariance(row<double>({nan}), nullptr, noMask, -1e30, 1e30), 0.0);
    // The upper limit 2 still holds and drops the 3, which leaves (1 + 2) / 2 = 1.5.
    EXPECT_EQ(regionMean(row<double>({1, 2, 3}), nullptr, noMask, nan, 2), 1.5);
    // Both infinities lie outside -1e30 to 1e30, so the 2 is the one pixel counted.
    EXPECT_EQ(regionMean(row<double>({inf, 2, -inf}), nullptr, noMask, -1e30, 1e30), 2.0);
    // Float masks: +0.0, -0.0 and NaN select, anything else masks.
    const YHeapImage mask = row<float>({-0.0f, float(nan), 0.5f, float(inf)});
    EXPECT_EQ(regionMean(row<int>({2, 4, 100, 100}), nullptr, mask, -1e30, 1e30), 3.0);
    // A uint64 element with only its top bit counts as 2^63 and masks as non-zero.
    EXPECT_EQ(regionMean(row<unsigned long long>({1ULL << 63}), nullptr, noMask, -1e30, 1e30), 0x1p63);
    // Testing the mask element after cutting it to 32 bits would see 0 and let the 7 through,
    // giving 8 instead of 9.
    EXPECT_EQ(regionMean(row<int>({7, 9}), nullptr, row<unsigned long long>({1ULL << 63, 0}), -1e30, 1e30),
              9.0);
    // Clipped rectangles; outside ones count nothing.
    const YHeapImage sq = img<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 4, 4);
    // corner covers columns and rows -2 to 1 and is clipped to 0 to 1, leaving pixels 1, 2, 5 and
    // 6, with mean 14 / 4 = 3.5. outside starts at column 4, one past the last, and negative has a
    // width below zero.
    const YRect corner(-2, -2, 4, 4), outside(4, 0, 2, 2), negative(1, 1, -1, 2);
    EXPECT_EQ(regionMean(sq, &corner, noMask, -1e30, 1e30), 3.5);
    EXPECT_EQ(regionMean(sq, &outside, noMask, -1e30, 1e30), 0.0);
    EXPECT_EQ(regionVariance(sq, &negative, noMask, -1e30, 1e30), 0.0);
    // A bool pixel counts by its byte.
    const std::uint8_t bytes[] = {0, 1, 2};
    // The bytes add up to 3, and 3 / 3 = 1. Turning the byte 2 into true first would give 2/3.
    EXPECT_EQ(
        regionMean(YHeapImage(reinterpret_cast<const bool*>(bytes), 3, 1), nullptr, noMask, -1e30, 1e30),
        1.0);
}

// Odd counts give the middle value of the sorted pixels. Even counts give the mean of the two
// middle ones, and integer pixels truncate that mean toward zero before it is converted to the
// result type.
TEST(RegionMedian, WorkedCases) {
    EXPECT_EQ(regionMedian<int>(row<int>({5, 1, 3}), nullptr, noMask), 3);
    EXPECT_EQ(regionMedian<int>(row<int>({1, 2}), nullptr, noMask), 1);
    // The mean is -1.5. Truncation gives -1, where an arithmetic right shift of the sum would give
    // -2.
    EXPECT_EQ(regionMedian<int>(row<int>({-1, -2}), nullptr, noMask), -1);
    EXPECT_EQ(regionMedian<int>(row<int>({1, 2, 3, 4}), nullptr, noMask), 2);
    EXPECT_EQ(regionMedian<int>(row<int>({-3, -2}), nullptr, noMask), -2);
    // The sum 220 does not fit a signed char, so it has to be formed in a wider type before
    // halving.
    EXPECT_EQ(regionMedian<signed char>(row<signed char>({100, 120}), nullptr, noMask), 110);
    EXPECT_EQ(regionMedian<short>(row<short>({32767, 32767}), nullptr, noMask), 32767);
    EXPECT_EQ(regionMedian<char>(row<char>({-100, 50}), nullptr, noMask), -25);
    EXPECT_EQ(regionMedian<unsigned char>(row<unsigned char>({1, 2, 3, 100}), nullptr, noMask), 2);
    // Even counts never overflow, 64 bits included.
    EXPECT_EQ(regionMedian<int>(row<int>({INT32_MAX, INT32_MAX}), nullptr, noMask), INT32_MAX);
    EXPECT_EQ(regionMedian<int>(row<int>({INT32_MIN, INT32_MIN}), nullptr, noMask), INT32_MIN);
    // The exact mean is 4294967294.5. A 32-bit sum would wrap and give a value near 2^31.
    EXPECT_EQ(regionMedian<unsigned>(row<unsigned>({4294967294u, 4294967295u}), nullptr, noMask),
              4294967294u);
    EXPECT_EQ(regionMedian<long long>(row<long long>({INT64_MAX, INT64_MAX}), nullptr, noMask), INT64_MAX);
    // The exact mean is INT64_MIN + 0.5, and truncation toward zero moves it up, not down.
    EXPECT_EQ(regionMedian<long long>(row<long long>({INT64_MIN, INT64_MIN + 1}), nullptr, noMask),
              INT64_MIN + 1);
    EXPECT_EQ(
        regionMedian<unsigned long long>(row<unsigned long long>({UINT64_MAX, UINT64_MAX}), nullptr, noMask),
        UINT64_MAX);
    EXPECT_EQ(regionMedian<float>(row<float>({FLT_MAX, FLT_MAX}), nullptr, noMask), FLT_MAX);
    // Adding the two values as doubles overflows to infinity, so the mean must be formed without
    // that sum.
    EXPECT_EQ(regionMedian<double>(row<double>({DBL_MAX, DBL_MAX}), nullptr, noMask), DBL_MAX);
    // Floating means: not rounded to the pixel type before the conversion.
    EXPECT_EQ(regionMedian<float>(row<float>({1.f, 2.f}), nullptr, noMask), 1.5f);
    EXPECT_EQ(regionMedian<int>(row<float>({1.f, 2.f}), nullptr, noMask), 1);
    // The mean 0.5 is non-zero and therefore true. Truncating it to an integer first would give
    // false.
    EXPECT_EQ(regionMedian<bool>(row<float>({0.f, 1.f}), nullptr, noMask), true);
    // The exact mean is 1 - 2^-25, which truncates to 0. Held as a float it would be a tie that
    // rounds to 1, and the result would be 1.
    EXPECT_EQ(regionMedian<unsigned char>(row<float>({1.f - 0x1p-24f, 1.f}), nullptr, noMask), 0);
    // Integer means are formed before a floating result.
    EXPECT_EQ(regionMedian<double>(row<int>({3, 4}), nullptr, noMask), 3.0);
    // The integer mean of -4 and -3 is -3.5 truncated to -3; the float result does not bring the
    // half back.
    EXPECT_EQ(regionMedian<float>(row<int>({-4, -3}), nullptr, noMask), -3.0f);
    EXPECT_EQ(regionMedian<double>(row<unsigned short>({3, 4}), nullptr, noMask), 3.0);
    // bool images: the mean of the middle bytes rounded down.
    EXPECT_EQ(regionMedian<bool>(row<bool>({true, false}), nullptr, noMask), false);
    // Sorted, the bytes are 0, 0, 1, 1, so the middle pair is 0 and 1 and its mean 0.5 goes down
    // to 0.
    EXPECT_EQ(regionMedian<bool>(row<bool>({true, true, false, false}), nullptr, noMask), false);
    EXPECT_EQ(regionMedian<bool>(row<bool>({true, true}), nullptr, noMask), true);
    EXPECT_EQ(regionMedian<int>(row<bool>({true, false, true}), nullptr, noMask), 1);
    // Conversions to the result type.
    EXPECT_EQ(regionMedian<char>(row<short>({300}), nullptr, noMask), 44);
    // Narrowing keeps the low byte: 200 - 256 = -56, as 300 - 256 = 44 in the case before.
    EXPECT_EQ(regionMedian<char>(row<short>({200}), nullptr, noMask), -56);
    EXPECT_EQ(regionMedian<unsigned>(row<int>({-1}), nullptr, noMask), 4294967295u);
    EXPECT_EQ(regionMedian<unsigned long long>(row<int>({-1}), nullptr, noMask), UINT64_MAX);
    // The negative value is widened with its sign, giving 2^64 - 3, which is UINT64_MAX - 2.
    EXPECT_EQ(regionMedian<unsigned long long>(row<short>({-3}), nullptr, noMask), UINT64_MAX - 2);
    EXPECT_EQ(regionMedian<short>(row<float>({-2.7f}), nullptr, noMask), -2);
    EXPECT_EQ(regionMedian<unsigned long long>(row<double>({2.9}), nullptr, noMask), 2u);
    // 1e19 is above INT64_MAX, so a conversion by way of a signed 64-bit integer would be out of
    // range.
    EXPECT_EQ(regionMedian<unsigned long long>(row<double>({1e19}), nullptr, noMask),
              10000000000000000000ULL);
    // Taken modulo 2^16: 70000 - 65536 = 4464.
    EXPECT_EQ(regionMedian<unsigned short>(row<int>({70000}), nullptr, noMask), 4464);
    EXPECT_EQ(regionMedian<signed char>(row<unsigned char>({200}), nullptr, noMask), -56);
    EXPECT_EQ(regionMedian<long long>(row<unsigned long long>({1ULL << 63}), nullptr, noMask), INT64_MIN);
    // UINT64_MAX has no exact float and rounds up to 2^64.
    EXPECT_EQ(regionMedian<float>(row<unsigned long long>({UINT64_MAX}), nullptr, noMask), 0x1p64f);
    // This departs from plain C++, where NaN converts to true. It matches the masks, in which a
    // NaN element counts as zero.
    EXPECT_EQ(regionMedian<bool>(row<double>({nan}), nullptr, noMask), false);
    // The conversion tests for non-zero. Keeping the low byte of 256 would give false.
    EXPECT_EQ(regionMedian<bool>(row<int>({256}), nullptr, noMask), true);
    EXPECT_EQ(regionMedian<short>(row<unsigned short>({40000}), nullptr, noMask), -25536);
    // NaN ranks above every number.
    EXPECT_EQ(regionMedian<double>(row<double>({nan, 1, 2}), nullptr, noMask), 2.0);
    // Masks and regions; all masked, empty or touching regions give 0.
    EXPECT_EQ(regionMedian<int>(row<int>({9, 1, 5}), nullptr, row<double>({-0.0, nan, 1.0})), 5);
    // The 5 is not the third pixel, which is masked, but the mean of the remaining 1 and 9.
    EXPECT_EQ(regionMedian<int>(row<int>({9, 1, 5}), nullptr, row<float>({0.f, 0.f, float(inf)})), 5);
    EXPECT_EQ(regionMedian<int>(row<int>({9, 1, 5}), nullptr, row<int>({1, 1, 1})), 0);
    // Starts at column 3 of a row with columns 0 to 2, so it touches the image without sharing a
    // pixel.
    const YRect touching(3, 0, 2, 1);
    EXPECT_EQ(regionMedian<double>(row<double>({9, 1, 5}), &touching, noMask), 0.0);
}

// ---------------------------------------------------------------------------
// Window filters

TEST(WindowFilters, ChecksInOrder) {
    // The filters are given the same pixels with a transposed mask, so that only the shape tells
    // them apart.
    const YHeapImage image = img<int>({1, 2, 3, 4, 5, 6}, 3, 2);
    const YHeapImage swapped = img<int>({0, 0, 0, 0, 0, 0}, 2, 3);
    // The three filters share one signature, so the same order of checks is proved for each of
    // them.
    for (auto filter : {&filterMean, &filterVariance, &filterMedian}) {
        // The shape first, before an unsupported type or an even size.
        EXPECT_EQ(messageOf([&] { filter(rawStore(datatypes::BOOL, 16, 3, 2), 2, 3, &swapped); }),
                  "Mask has the wrong shape");
        // An empty image does not skip the shape check here, unlike in regionMean.
        EXPECT_EQ(messageOf([&] { filter(YHeapImage(static_cast<const int*>(nullptr)), 3, 3, &swapped); }),
                  "Mask has the wrong shape");
        // Size 2 is even as well, but the type failure is reported first.
        EXPECT_EQ(messageOf([&] { filter(rawStore(datatypes::BOOL, 16, 3, 2), 2, 3, nullptr); }),
                  "Missing implementation for type BOOL of size 16");
        // The cast turns the temporary mask into an lvalue whose address can be taken. The
        // temporary lives to the end of the full expression, so the pointer is valid for the whole
        // call. The same form is used for masks further down.
        EXPECT_EQ(messageOf([&] {
                      filter(image, 3, 3,
                             &static_cast<const YHeapImage&>(rawStore(datatypes::INT, 24, 3, 2)));
                  }),
                  "Missing implementation for type INT of size 24");
        // An empty image: an empty store of its type, even for even sizes.
        const YHeapImage out = filter(YHeapImage({0u, 5u}, heap, datatypes::UINT, 16), 2, 0, nullptr);
        EXPECT_TRUE(out.empty());
        // The extents 0 and 5 of the input are not carried over: the result has no extents at all,
        // but it keeps the type and bit size.
        EXPECT_TRUE(out.shape().empty());
        EXPECT_EQ(out.type(), datatypes::UINT);
        EXPECT_EQ(out.typeBits(), 16u);
    }
    EXPECT_EQ(messageOf([&] { filterMean(image, 4, 3, nullptr); }),
              "YImage::meanFilter: m and n must be odd");
    EXPECT_EQ(messageOf([&] { filterMedian(image, 3, 2, nullptr); }),
              "YImage::medianFilter: m and n must be odd");
    // Zero counts as an even size and is refused, while negative odd sizes are accepted.
    EXPECT_EQ(messageOf([&] { filterVariance(image, 3, 0, nullptr); }),
              "YImage::varianceFilter: m and n must be odd");
    // Even sizes must raise a YException that is not a YRuntimeException. Handlers are tried in
    // order, so the narrower class stands first. That something is thrown at all is covered by the
    // message checks above.
    try {
        filterMean(image, 2, 3, nullptr);
    } catch (const YRuntimeException&) {
        ADD_FAILURE() << "the even-size failure is the root class";
    } catch (const YException&) {
    }
}

// In the first case the two unmasked pixels each see 4 and 5, and 9 / 2 truncates to 4. Counting
// the masked 9 in the divisor would give 3 for the middle pixel.
TEST(WindowFilters, MeanWorkedCases) {
    // The masked neighbour is left out of sum and count; masked pixels are 0.
    EXPECT_EQ(pixels<int>(filterMean(row<int>({4, 5, 9}), 3, 1,
                                     &static_cast<const YHeapImage&>(row<char>({0, 0, 1})))),
              (std::vector<int>{4, 4, 0}));
    // Corners use 4 pixels, edges 6; integers truncate toward zero.
    const YHeapImage sq = img<int>({1, 2, 4, 9}, 2, 2);
    // A 3 x 3 window clipped to a 2 x 2 image covers the whole image from each pixel: 16 / 4 = 4.
    EXPECT_EQ(pixels<int>(filterMean(sq, 3, 3, nullptr)), (std::vector<int>{4, 4, 4, 4}));
    EXPECT_EQ(pixels<int>(filterMean(row<int>({-1, -2}), 3, 1, nullptr)), (std::vector<int>{-1, -1}));
    // The sum never wraps.
    EXPECT_EQ(pixels<signed char>(
                  filterMean(img<signed char>(std::vector<signed char>(9, 100), 3, 3), 3, 3, nullptr))[4],
              100);
    // Nine times 255 is 2295, far beyond a byte. Index 4 is the centre, the one pixel whose window
    // holds all nine values.
    EXPECT_EQ(pixels<unsigned char>(
                  filterMean(img<unsigned char>(std::vector<unsigned char>(9, 255), 3, 3), 3, 3, nullptr))[4],
              255);
    EXPECT_EQ(pixels<short>(filterMean(img<short>(std::vector<short>(9, 30000), 3, 3), 3, 3, nullptr))[4],
              30000);
    // -1 acts as 1, -3 leaves every window empty.
    EXPECT_EQ(pixels<int>(filterMean(row<int>({4, 5, 9}), -1, -1, nullptr)), (std::vector<int>{4, 5, 9}));
    // With integer division -3 / 2 is -1, a half-width whose window ends before it starts, while
    // -1 / 2 is 0 and covers the pixel itself. An empty window gives 0 and must not lead to a
    // division by zero.
    EXPECT_EQ(pixels<int>(filterMean(row<int>({4, 5, 9}), -3, 1, nullptr)), (std::vector<int>{0, 0, 0}));
    // bool: true where any unmasked window pixel is true.
    EXPECT_EQ(pixels<std::uint8_t>(filterMean(row<bool>({false, true, false, false}), 3, 1, nullptr)),
              (std::vector<std::uint8_t>{1, 1, 1, 0}));
    // 64-bit means that round up to 2^63 or 2^64 take the largest value.
    EXPECT_EQ(pixels<long long>(filterMean(row<long long>({INT64_MAX, INT64_MAX}), 3, 1, nullptr))[0],
              INT64_MAX);
    // As a double UINT64_MAX becomes 2^64, which no longer fits the pixel type. Converting it back
    // without a range check would be undefined.
    EXPECT_EQ(pixels<unsigned long long>(filterMean(row<unsigned long long>({UINT64_MAX}), 1, 1, nullptr))[0],
              UINT64_MAX);
    // NaN and -0.0 mask elements mask nothing; 0.5 masks.
    EXPECT_EQ(pixels<float>(filterMean(row<float>({1, 2, 3}), 3, 1,
                                       &static_cast<const YHeapImage&>(row<double>({nan, -0.0, 0.5})))),
              (std::vector<float>{1.5f, 1.5f, 0.f}));
}

// The divisor is the number of unmasked window pixels minus 1, and a window with fewer than two of
// them gives 0. The result is then converted to the pixel type.
TEST(WindowFilters, VarianceWorkedCases) {
    // The end windows hold two neighbours with variance 0.5, which an int pixel truncates to 0.
    // The inner windows give 2 / 2 = 1.
    EXPECT_EQ(pixels<int>(filterVariance(row<int>({1, 2, 3, 4}), 3, 1, nullptr)),
              (std::vector<int>{0, 1, 1, 0}));
    EXPECT_EQ(pixels<float>(filterVariance(row<float>({1, 2, 3, 4}), 3, 1, nullptr)),
              (std::vector<float>{0.5f, 1.f, 1.f, 0.5f}));
    // The second pixel loses its masked neighbour 3 and keeps {1, 2}, so 0.5. The last sees only
    // itself, so 0, and the masked one is 0 as well.
    EXPECT_EQ(pixels<float>(filterVariance(row<float>({1, 2, 3, 4}), 3, 1,
                                           &static_cast<const YHeapImage&>(row<short>({0, 0, 1, 0})))),
              (std::vector<float>{0.5f, 0.5f, 0.f, 0.f}));
    // Variances 0.5 and 1/3 are non-zero and become true. The last window holds two equal pixels
    // and gives 0.
    EXPECT_EQ(pixels<std::uint8_t>(filterVariance(row<bool>({false, true, true}), 3, 1, nullptr)),
              (std::vector<std::uint8_t>{1, 1, 0}));
    // The masked 7 drops out, leaving 0 and 10: mean 5, and (25 + 25) / 1 = 50.
    EXPECT_EQ(pixels<unsigned char>(filterVariance(row<unsigned char>({0, 10, 7}), 3, 1,
                                                   &static_cast<const YHeapImage&>(row<int>({0, 0, 1}))))[1],
              50);
    EXPECT_EQ(pixels<int>(filterVariance(row<int>({1, 2, 3}), 1, 1, nullptr)), (std::vector<int>{0, 0, 0}));
    // The negative height empties the windows although the width is a normal 3.
    EXPECT_EQ(pixels<int>(filterVariance(row<int>({1, 2, 3}), 3, -3, nullptr)), (std::vector<int>{0, 0, 0}));
    // The mean is infinite, and subtracting it from the infinite pixel gives NaN.
    EXPECT_TRUE(std::isnan(pixels<double>(filterVariance(row<double>({1, inf}), 3, 1, nullptr))[0]));
    // Variances beyond the pixel type saturate.
    EXPECT_EQ(pixels<short>(filterVariance(row<short>({-30000, 30000}), 3, 1, nullptr))[0], 32767);
}

// Even windows follow the integer rules of regionMedian: the mean of the two middle values,
// truncated toward zero and formed without overflow.
TEST(WindowFilters, MedianWorkedCases) {
    const YHeapImage sq = img<int>({1, 2, 4, 9}, 2, 2);
    // Each window sees all four pixels, with 2 and 4 in the middle, so the median is 3.
    EXPECT_EQ(pixels<int>(filterMedian(sq, 3, 3, nullptr)), (std::vector<int>{3, 3, 3, 3}));
    // The middle pair 0 and 1 gives 0 here, whereas filterMean would give true for the same
    // window.
    EXPECT_EQ(pixels<std::uint8_t>(filterMedian(row<bool>({true, false}), 3, 1, nullptr)),
              (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(pixels<long long>(filterMedian(row<long long>({-3, 0}), 3, 1, nullptr))[0], -1);
    EXPECT_EQ(pixels<short>(filterMedian(row<short>({-32768, -32767}), 3, 1, nullptr))[0], -32767);
    EXPECT_EQ(pixels<unsigned char>(filterMedian(row<unsigned char>({255, 254}), 3, 1, nullptr))[0], 254);
    EXPECT_EQ(pixels<unsigned short>(filterMedian(row<unsigned short>({65535, 65534}), 3, 1, nullptr))[0],
              65534);
    EXPECT_EQ(pixels<int>(filterMedian(row<int>({INT32_MAX, INT32_MAX}), 3, 1, nullptr))[0], INT32_MAX);
    EXPECT_EQ(pixels<int>(filterMedian(row<int>({INT32_MIN, INT32_MIN}), 3, 1, nullptr))[0], INT32_MIN);
    EXPECT_EQ(pixels<unsigned>(filterMedian(row<unsigned>({UINT32_MAX, UINT32_MAX}), 3, 1, nullptr))[0],
              UINT32_MAX);
    EXPECT_EQ(pixels<long long>(filterMedian(row<long long>({INT64_MAX, INT64_MAX}), 3, 1, nullptr))[0],
              INT64_MAX);
    // The sum 2^63 + 4 overflows a signed 64-bit integer. A detour through double fails too, since
    // doubles near 2^62 are 1024 apart.
    EXPECT_EQ(
        pixels<long long>(filterMedian(row<long long>({(1LL << 62) + 1, (1LL << 62) + 3}), 3, 1, nullptr))[0],
        (1LL << 62) + 2);
    const long long b = 1LL << 60;
    // The end windows hold two pixels and give b + 2 and b + 4; the middle one holds three and
    // gives b + 3. Doubles near 2^60 are 256 apart and would merge these values.
    EXPECT_EQ(pixels<long long>(filterMedian(row<long long>({b + 1, b + 3, b + 5}), 3, 1, nullptr)),
              (std::vector<long long>{b + 2, b + 3, b + 4}));
    // The float sum would be 6e38, above FLT_MAX, and turn into infinity.
    EXPECT_EQ(pixels<float>(filterMedian(row<float>({3e38f, 3e38f}), 3, 1, nullptr))[0], 3e38f);
    // Mask NaN, -0.0 select; -0.5 and the smallest subnormal mask.
    EXPECT_EQ(pixels<int>(filterMedian(
                  row<int>({10, 20, 30, 40}), 1, 1,
                  &static_cast<const YHeapImage&>(row<float>({float(nan), -0.0f, -0.5f, 1e-45f})))),
              (std::vector<int>{10, 20, 0, 0}));
    // An unmasked pixel whose neighbours are all masked keeps its value.
    EXPECT_EQ(pixels<int>(filterMedian(row<int>({1, 7, 3}), 3, 1,
                                       &static_cast<const YHeapImage&>(row<int>({1, 0, 1})))),
              (std::vector<int>{0, 7, 0}));
    // The first plane of a store with three extents; the result has two.
    YHeapImage cube({2u, 1u, 2u}, heap, datatypes::INT, 32);
    // The first two values form the first plane and the 100s the second, so any read past the
    // first plane would raise the medians.
    const int cubeValues[] = {5, 6, 100, 100};
    std::memcpy(cube.data(), cubeValues, sizeof cubeValues);
    // Both windows cover 5 and 6, whose mean 5.5 truncates to 5.
    const YHeapImage plane = filterMedian(cube, 3, 1, nullptr);
    // ASSERT ends the test here, because the pixel comparison makes sense only for a plane of two
    // extents.
    ASSERT_EQ(plane.shape().size(), 2u);
    EXPECT_EQ(pixels<int>(plane), (std::vector<int>{5, 5}));
}

// ---------------------------------------------------------------------------
// Interval counts

using Counts = std::tuple<int, int, int>;

// The three counts are the pixels below, inside and above the interval, both limits belonging to
// the inside.
TEST(IntervalCounts, WorkedCases) {
    EXPECT_EQ(countInInterval<int>(row<int>({-5, 0, 5, 10, 15}), 0, 10, nullptr, nullptr), Counts(1, 3, 1));
    // Reversed limits are put in order, giving the same counts as 0 to 10, whereas regionMean
    // counts nothing in that case.
    EXPECT_EQ(countInInterval<int>(row<int>({-5, 0, 5, 10, 15}), 10, 0, nullptr, nullptr), Counts(1, 3, 1));
    EXPECT_EQ(countInInterval<int>(row<int>({-5, 0, 5, 10, 15}), 5, 5, nullptr, nullptr), Counts(2, 1, 2));
    // Signedness meets the usual arithmetic conversions.
    EXPECT_EQ(countInInterval<int>(row<unsigned>({0, 5, 10, 11, 4294967295u}), -1, 10, nullptr, nullptr),
              Counts(2, 3, 0));
    // Signed pixels leave the limit -1 as it is. With the unsigned pixels before, -1 became
    // 4294967295 and was ordered after the conversion, so the interval was 10 to 4294967295, with
    // 0 and 5 below it.
    EXPECT_EQ(countInInterval<int>(row<int>({-1, 0, 5, 10, 11}), -1, 10, nullptr, nullptr), Counts(0, 4, 1));
    // The pixel -1 meets unsigned limits and becomes 4294967295, above 100.
    EXPECT_EQ(countInInterval<unsigned>(row<int>({-1}), 0, 100, nullptr, nullptr), Counts(0, 0, 1));
    // long long can hold each unsigned value, so the comparison is signed and -1 stays below 0.
    EXPECT_EQ(countInInterval<unsigned>(row<long long>({-1}), 0, 100, nullptr, nullptr), Counts(1, 0, 0));
    EXPECT_EQ(countInInterval<unsigned long long>(row<int>({-1}), 0, 100, nullptr, nullptr), Counts(0, 0, 1));
    // Both types promote to int before the comparison, so -1 keeps its sign although the limits
    // are unsigned char.
    EXPECT_EQ(countInInterval<unsigned char>(row<signed char>({-1}), 0, 100, nullptr, nullptr),
              Counts(1, 0, 0));
    // The limit -5 turns into 4294967291, so the interval runs from 5 to that value: 3 is below, 7
    // inside and 4294967295 above.
    EXPECT_EQ(countInInterval<int>(row<unsigned>({3, 7, 4294967295u}), -5, 5, nullptr, nullptr),
              Counts(1, 1, 1));
    EXPECT_EQ(countInInterval<char>(row<unsigned>({0, 4294967168u, 4294967295u}), -128, -1, nullptr, nullptr),
              Counts(1, 2, 0));
    EXPECT_EQ(countInInterval<char>(row<unsigned char>({0, 127, 128, 255}), -128, 127, nullptr, nullptr),
              Counts(0, 2, 2));
    EXPECT_EQ(countInInterval<bool>(row<int>({-1, 0, 1, 2}), false, true, nullptr, nullptr), Counts(1, 2, 1));
    EXPECT_EQ(countInInterval<unsigned long long>(row<long long>({-1}), 0, UINT64_MAX, nullptr, nullptr),
              Counts(0, 1, 0));
    // The pixel converts to 2^64 - 32768, which is above 2^63.
    EXPECT_EQ(countInInterval<unsigned long long>(row<short>({-32768}), 0, 1ULL << 63, nullptr, nullptr),
              Counts(0, 0, 1));
    // Exact values wherever a floating type takes part.
    EXPECT_EQ(countInInterval<float>(row<int>({(1 << 24) + 1}), 0x1p24f, 0x1p24f, nullptr, nullptr),
              Counts(0, 0, 1));
    // Rounded to double, 2^53 + 1 would equal the limit 2^53 and count as inside. The exact value
    // is above it.
    EXPECT_EQ(countInInterval<double>(row<long long>({(1LL << 53) + 1}), 0x1p53, 0x1p53, nullptr, nullptr),
              Counts(0, 0, 1));
    EXPECT_EQ(countInInterval<double>(row<unsigned long long>({(1ULL << 53) + 1}), 0x1p53, 0x1p53, nullptr,
                                      nullptr),
              Counts(0, 0, 1));
    // UINT64_MAX would round up to the limit 2^64. Exactly, it is one less and so below.
    EXPECT_EQ(
        countInInterval<double>(row<unsigned long long>({UINT64_MAX}), 0x1p64, 0x1p64, nullptr, nullptr),
        Counts(1, 0, 0));
    // The same care on the side of the limit: as a float 2^24 + 1 would round to 2^24 and match
    // the pixel.
    EXPECT_EQ(countInInterval<unsigned long long>(row<float>({0x1p24f}), (1ULL << 24) + 1, (1ULL << 24) + 1,
                                                  nullptr, nullptr),
              Counts(1, 0, 0));
    // std::nextafter gives the double just under 2^63, which must fall below the limit while 2^63
    // itself is inside.
    EXPECT_EQ(countInInterval<unsigned long long>(row<double>({0x1p63, std::nextafter(0x1p63, 0)}),
                                                  1ULL << 63, 1ULL << 63, nullptr, nullptr),
              Counts(1, 1, 0));
    // 64-bit integer limits meet 64-bit pixels exactly, not rounded to double.
    EXPECT_EQ(countInInterval<long long>(row<long long>({(1LL << 53), (1LL << 53) + 1, (1LL << 53) + 2}),
                                         (1LL << 53) + 1, (1LL << 53) + 1, nullptr, nullptr),
              Counts(1, 1, 1));
    EXPECT_EQ(countInInterval<unsigned long long>(row<unsigned long long>({UINT64_MAX - 1, UINT64_MAX}), 0,
                                                  UINT64_MAX - 1, nullptr, nullptr),
              Counts(0, 1, 1));
    // The common type is long long, so the pixel stays 4294967295 and does not match -1.
    EXPECT_EQ(countInInterval<long long>(row<unsigned>({4294967295u}), -1, -1, nullptr, nullptr),
              Counts(0, 0, 1));
    EXPECT_EQ(countInInterval<unsigned long long>(row<unsigned long long>({UINT64_MAX}), UINT64_MAX,
                                                  UINT64_MAX, nullptr, nullptr),
              Counts(0, 1, 0));
    // Inside are -0.0, 5 and NaN, the last because it is neither less than nor greater than a
    // limit. Below are -inf and -0.5; above are inf and 5.5.
    EXPECT_EQ(
        countInInterval<double>(row<double>({nan, -inf, inf, -0.0, 5, 5.5, -0.5}), 0, 5, nullptr, nullptr),
        Counts(2, 3, 2));
    // One NaN limit opens both sides: even the 3, above the other limit 2, counts as inside. In
    // regionMean the remaining limit still holds.
    EXPECT_EQ(countInInterval<double>(row<int>({1, 2, 3}), nan, 2, nullptr, nullptr), Counts(0, 3, 0));
    EXPECT_EQ(countInInterval<float>(row<float>({1, 2}), -float(inf), float(inf), nullptr, nullptr),
              Counts(0, 2, 0));
    EXPECT_EQ(countInInterval<double>(row<double>({1, -inf}), inf, inf, nullptr, nullptr), Counts(2, 0, 0));
    EXPECT_EQ(countInInterval<double>(row<char>({-1}), 0, 1, nullptr, nullptr), Counts(1, 0, 0));
    // bool pixels by their byte.
    const std::uint8_t bytes[] = {2};
    const YHeapImage b2(reinterpret_cast<const bool*>(bytes), 1, 1);
    // The byte 2 lies between 1.5 and 3. Read as true it would be 1 and fall below.
    EXPECT_EQ(countInInterval<double>(b2, 1.5, 3, nullptr, nullptr), Counts(0, 1, 0));
    EXPECT_EQ(countInInterval<unsigned long long>(b2, 0, 1, nullptr, nullptr), Counts(0, 0, 1));
}

TEST(IntervalCounts, MasksRegionsAndChecks) {
    const YHeapImage image = img<int>({1, 2, 3, 4, 5, 6}, 3, 2);
    // Any mask type; -0.0 and NaN select; a 64-bit element of 2^32 masks.
    EXPECT_EQ(countInInterval<int>(
                  image, 0, 10, nullptr,
                  &static_cast<const YHeapImage&>(img<double>({-0.0, nan, 1e-300, 0, inf, 0}, 3, 2))),
              Counts(0, 4, 0));
    // The low 32 bits of this element are zero, so the test must look at all 64 bits for the first
    // pixel to be masked.
    EXPECT_EQ(countInInterval<int>(
                  image, 0, 10, nullptr,
                  &static_cast<const YHeapImage&>(img<long long>({1LL << 32, 0, 0, 0, 0, 0}, 3, 2))),
              Counts(0, 5, 0));
    // A byte other than 0 or 1 still masks, so five of the six pixels are counted.
    const std::uint8_t bytes[] = {128, 0, 0, 0, 0, 0};
    const YHeapImage boolMask(reinterpret_cast<const bool*>(bytes), 3, 2);
    EXPECT_EQ(countInInterval<int>(image, 0, 10, nullptr, &boolMask), Counts(0, 5, 0));
    // Regions.
    const YRect part(2, 1, 5, 5), touching(3, 0, 1, 2), negative(0, 0, -1, 2);
    // The region starts at column 2 of row 1 and is clipped to that single pixel, the 6.
    EXPECT_EQ(countInInterval<int>(image, 0, 10, &part, nullptr), Counts(0, 1, 0));
    EXPECT_EQ(countInInterval<int>(image, 0, 10, &touching, nullptr), Counts(0, 0, 0));
    EXPECT_EQ(countInInterval<int>(image, 0, 10, &negative, nullptr), Counts(0, 0, 0));
    // Shapes compare whole, also for masks without pixels.
    EXPECT_EQ(messageOf([&] {
                  countInInterval<int>(image, 0, 1, nullptr,
                                       &static_cast<const YHeapImage&>(img<int>({0, 0, 0, 0, 0, 0}, 2, 3)));
              }),
              "Mask has the wrong shape");
    const YHeapImage noPixels(static_cast<const int*>(nullptr));
    // regionMean lets a mask without pixels pass, but here its shape has to match as well.
    EXPECT_THROW(countInInterval<int>(image, 0, 1, nullptr, &noPixels), YRuntimeException);
    // Image and mask are both empty with equal shapes, so there is no failure and nothing to
    // count.
    EXPECT_EQ(countInInterval<int>(noPixels, 0, 1, nullptr, &noPixels), Counts(0, 0, 0));
    // Types are matched before an empty image is seen.
    EXPECT_EQ(messageOf([&] {
                  countInInterval<double>(rawStore(datatypes::FLOAT, 16, 0, 0), 0, 1, nullptr, nullptr);
              }),
              "Missing implementation for type FLOAT of size 16");
    const YHeapImage emptyUint24({0u, 0u}, heap, datatypes::UINT, 24),
        emptyInt({0u, 0u}, heap, datatypes::INT, 32);
    // The shapes agree and there is no pixel to test, yet the type of the mask is still matched.
    EXPECT_EQ(messageOf([&] { countInInterval<double>(emptyInt, 0, 1, nullptr, &emptyUint24); }),
              "Missing implementation for type UINT of size 24");
}

// ---------------------------------------------------------------------------
// Fill, slices, extraction

TEST(Fill, ConversionsOfTheValue) {
    // The image is taken by value, so the fill works on the lambda's own object and the result is
    // returned. The type of value is kept as passed, which is what these cases vary.
    auto filled = [](auto value, YHeapImage image) {
        fillRegion(image, value, nullptr, nullptr);
        return image;
    };
    EXPECT_EQ(pixels<float>(filled(true, row<float>({5})))[0], 1.0f);
    EXPECT_EQ(pixels<unsigned long long>(filled(true, row<unsigned long long>({5})))[0], 1u);
    // A bool pixel receives the byte 1 for a non-zero value, not the byte 0xFF of the source.
    EXPECT_EQ(pixels<std::uint8_t>(filled(char(-1), row<bool>({false})))[0], 1);
    EXPECT_EQ(pixels<unsigned char>(filled(char(-1), row<unsigned char>({0})))[0], 255);
    EXPECT_EQ(pixels<unsigned>(filled((signed char)-1, row<unsigned>({0})))[0], 4294967295u);
    EXPECT_EQ(pixels<unsigned long long>(filled(short(-1), row<unsigned long long>({0})))[0], UINT64_MAX);
    EXPECT_EQ(pixels<unsigned char>(filled(300, row<unsigned char>({0})))[0], 44);
    // 2^24 + 1 lies halfway between two floats and rounds to the even one, 2^24.
    EXPECT_EQ(pixels<float>(filled(16777217, row<float>({0})))[0], 16777216.0f);
    // The low 32 bits are zero, so narrowing to int before testing for non-zero would store 0.
    EXPECT_EQ(pixels<std::uint8_t>(filled(1LL << 32, row<bool>({false})))[0], 1);
    EXPECT_EQ(pixels<int>(filled((1LL << 32) + 5, row<int>({0})))[0], 5);
    EXPECT_EQ(pixels<double>(filled((1LL << 53) + 1, row<double>({0})))[0], 0x1p53);
    EXPECT_EQ(pixels<signed char>(filled((unsigned char)200, row<signed char>({0})))[0], -56);
    EXPECT_EQ(pixels<short>(filled((unsigned short)40000, row<short>({0})))[0], -25536);
    EXPECT_EQ(pixels<float>(filled(4294967295u, row<float>({0})))[0], 0x1p32f);
    EXPECT_EQ(pixels<double>(filled(1ULL << 63, row<double>({0})))[0], 0x1p63);
    EXPECT_EQ(pixels<long long>(filled(1ULL << 63, row<long long>({0})))[0], INT64_MIN);
    EXPECT_EQ(pixels<float>(filled((unsigned long long)UINT64_MAX, row<float>({0})))[0], 0x1p64f);
    EXPECT_EQ(pixels<short>(filled(2.7f, row<short>({0})))[0], 2);
    EXPECT_EQ(pixels<int>(filled(-2.7, row<int>({0})))[0], -2);
    // 2^63 is out of range for a signed 64-bit integer, so the value has to be converted to
    // unsigned directly.
    EXPECT_EQ(pixels<unsigned long long>(filled(0x1p63f, row<unsigned long long>({0})))[0], 1ULL << 63);
    // Truncation comes before the range matters: 255.9 becomes 255, which still fits.
    EXPECT_EQ(pixels<unsigned char>(filled(255.9, row<unsigned char>({0})))[0], 255);
    EXPECT_EQ(pixels<unsigned>(filled(4294967295.0, row<unsigned>({0})))[0], 4294967295u);
    EXPECT_EQ(pixels<std::uint8_t>(filled(0.5, row<bool>({false})))[0], 1);
    // NaN stores 0 in bool pixels, the same reading as in regionMedian<bool> and in the masks.
    EXPECT_EQ(pixels<std::uint8_t>(filled(nan, row<bool>({true})))[0], 0);
    EXPECT_EQ(pixels<std::uint8_t>(filled(-0.0f, row<bool>({true})))[0], 0);
    // A float value reaches float pixels unchanged, a signalling NaN too (a
    // detour through double would quieten it).
    const float snan = std::numeric_limits<float>::signaling_NaN();
    // The bit patterns are compared, since two NaNs are unequal as floats and a comparison would
    // not show whether the signalling bit survived.
    std::uint32_t want, got;
    std::memcpy(&want, &snan, 4);
    const float stored = pixels<float>(filled(snan, row<float>({0})))[0];
    std::memcpy(&got, &stored, 4);
    EXPECT_EQ(got, want);
    // 64-bit values reach 64-bit pixels exactly.
    EXPECT_EQ(pixels<long long>(filled((long long)INT64_MAX, row<long long>({0})))[0], INT64_MAX);
    // UINT64_MAX - 1 would round to 2^64 in a double, so the value must not pass through one.
    EXPECT_EQ(pixels<unsigned long long>(
                  filled((unsigned long long)UINT64_MAX - 1, row<unsigned long long>({0})))[0],
              UINT64_MAX - 1);
}

TEST(Fill, MasksRegionsAndSharing) {
    // The float mask lets 0.0, -0.0 and NaN through.
    YHeapImage image = row<int>({1, 2, 3, 4});
    const YHeapImage mask = row<float>({0.f, -0.f, float(nan), 1.f});
    fillRegion(image, 9, nullptr, &mask);
    EXPECT_EQ(pixels<int>(image), (std::vector<int>{9, 9, 9, 4}));
    // A mask that is the image itself fills the pixels that were zero.
    YHeapImage self = row<int>({0, 5, 0, 7});
    // The fill value 3 is non-zero, so the choice of pixels has to rest on the mask values from
    // before the fill.
    fillRegion(self, 3, nullptr, &self);
    EXPECT_EQ(pixels<int>(self), (std::vector<int>{3, 5, 3, 7}));
    // A copy keeps its pixels; an empty region still makes the buffer private.
    YHeapImage a = row<int>({1, 2});
    const YHeapImage copy = a;
    const YRect outside(5, 5, 1, 1);
    fillRegion(a, 7, &outside, nullptr);
    // No pixel was filled, yet a already has a buffer of its own. The fill after this must
    // therefore not show in copy.
    EXPECT_NE(a.cdata(), copy.cdata());
    fillRegion(a, 7, nullptr, nullptr);
    EXPECT_EQ(pixels<int>(copy), (std::vector<int>{1, 2}));
    EXPECT_EQ(pixels<int>(a), (std::vector<int>{7, 7}));
    // Failures write nothing and leave the buffer shared.
    YHeapImage b = row<int>({1, 2});
    const YHeapImage bCopy = b;
    EXPECT_EQ(messageOf([&] {
                  fillRegion(b, 1, nullptr,
                             &static_cast<const YHeapImage&>(rawStore(datatypes::FLOAT, 16, 2, 1)));
              }),
              "Missing implementation for type FLOAT of size 16");
    // The mask has three pixels for an image of two.
    EXPECT_THROW(fillRegion(b, 1, nullptr, &static_cast<const YHeapImage&>(row<int>({0, 0, 0}))),
                 YRuntimeException);
    // Checked after both failures: the mask's type and shape must be settled before the buffer is
    // made private, or b would have moved away from bCopy.
    EXPECT_EQ(b.cdata(), bCopy.cdata());
    YHeapImage c = rawStore(datatypes::INT, 24, 2, 1);
    // The type of the target is matched too, with neither mask nor region given.
    EXPECT_EQ(messageOf([&] { fillRegion(c, 1, nullptr, nullptr); }),
              "Missing implementation for type INT of size 24");
    // An empty image: nothing, no failure.
    YHeapImage e(static_cast<const double*>(nullptr));
    // Both have no pixels, so the call returns without touching the image.
    fillRegion(e, 1.0, nullptr,
               &static_cast<const YHeapImage&>(YHeapImage(static_cast<const bool*>(nullptr))));
    EXPECT_TRUE(e.empty());
}

TEST(Slices, MirrorZeroStepsAndChecks) {
    // Assigning an image to its own reversed slice gives the mirror.
    YHeapImage image = row<int>({1, 2, 3, 4});
    // Source column i goes to target column 3 - i. Copying within one buffer would overwrite
    // pixels still to be read and end as 1, 2, 2, 1, so the source values must outlive the writes.
    fillSlice(image, image, 3, -1, 0, 1);
    EXPECT_EQ(pixels<int>(image), (std::vector<int>{4, 3, 2, 1}));
    YHeapImage sq = img<int>({1, 2, 3, 4, 5, 6}, 3, 2);
    // Both steps are negative, so source pixel (0, 0) lands at column 2, row 1, and the six values
    // come out reversed.
    fillSlice(sq, sq, 2, -1, 1, -1);
    EXPECT_EQ(pixels<int>(sq), (std::vector<int>{6, 5, 4, 3, 2, 1}));
    // A zero step keeps the last source column.
    YHeapImage z = row<int>({0, 0, 0});
    // With step 0 the three source columns all go to target column 1 in turn. The last one stays,
    // and -3.9 truncates to -3.
    fillSlice(z, row<double>({1.5, 2.5, -3.9}), 1, 0, 0, 1);
    EXPECT_EQ(pixels<int>(z), (std::vector<int>{0, -3, 0}));
    // Conversions; the copy of a shared target keeps its pixels.
    YHeapImage t = row<std::uint8_t>({9, 9, 9, 9}).asType<bool>();
    const YHeapImage tCopy = t;
    // NaN and 0 store 0, while -0.25 and 0.5 are non-zero and store 1. tCopy shares the pixels
    // until this call and must keep its ones.
    fillSlice(t, row<float>({float(nan), 0.f, -0.25f, 0.5f}), 0, 1, 0, 1);
    EXPECT_EQ(pixels<std::uint8_t>(t), (std::vector<std::uint8_t>{0, 0, 1, 1}));
    EXPECT_EQ(pixels<std::uint8_t>(tCopy), (std::vector<std::uint8_t>{1, 1, 1, 1}));
    YHeapImage u = row<unsigned short>({0, 0});
    // Both values wrap modulo 2^16: -1 gives 65535 and 70000 gives 4464.
    fillSlice(u, row<int>({-1, 70000}), 0, 1, 0, 1);
    EXPECT_EQ(pixels<unsigned short>(u), (std::vector<unsigned short>{65535, 4464}));
    // Extraction: strides, reversed, negative counts refused.
    const YHeapImage ten = row<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The arguments are start, step and count for the columns, then the same for the rows. The
    // last column read is 0 + 3 * 3 = 9, just inside the image.
    EXPECT_EQ(pixels<int>(extractSlice(ten, 0, 3, 4, 0, 1, 1)), (std::vector<int>{0, 3, 6, 9}));
    EXPECT_EQ(pixels<int>(extractSlice(ten, 9, -2, 5, 0, 1, 1)), (std::vector<int>{9, 7, 5, 3, 1}));
    // Start and step are valid here, so the failure is due to the count alone. A count of 0 is
    // accepted and gives an empty image.
    EXPECT_EQ(messageOf([&] { extractSlice(ten, 5, 1, -1, 0, 1, 1); }),
              "Slicing parameters outside image borders");
    EXPECT_TRUE(extractSlice(ten, 5, 1, 0, 0, 1, 1).empty());
    // Types are checked target first, before the buffer is made private.
    YHeapImage target = row<int>({1});
    const YHeapImage targetCopy = target;
    EXPECT_EQ(messageOf([&] { fillSlice(target, rawStore(datatypes::NONE, 8, 1, 1), 0, 1, 0, 1); }),
              "Missing implementation for type NONE of size 8");
    // The bad source type was found before any write, so target still shares its buffer with
    // targetCopy.
    EXPECT_EQ(target.cdata(), targetCopy.cdata());
}

TEST(Extract, RegionsAndEmptyResults) {
    std::vector<int> v(80);
    // Each value equals 10 * row + column, so the numbers in the result tell where they came from.
    for (int i = 0; i < 80; ++i) v[i] = i;
    const YHeapImage image = img<int>(v, 10, 8);
    // Columns -2 to 2 are clipped to 0 to 2 and rows 6 to 10 to 6 and 7, which leaves 3 x 2 pixels
    // starting at value 60.
    const YRect part(-2, 6, 5, 5);
    const YHeapImage out = extractRegion(image, &part);
    ASSERT_EQ(out.shape().size(), 2u);
    EXPECT_EQ(out.shape()[0], 3u);
    EXPECT_EQ(out.shape()[1], 2u);
    EXPECT_EQ(pixels<int>(out), (std::vector<int>{60, 61, 62, 70, 71, 72}));
    // touching starts at column 10, one past the last, and negative has a width below zero. Both
    // give an empty image that keeps the pixel type but has no extents.
    const YRect touching(10, 3, 5, 5), negative(1, 1, -2, 3);
    for (const YRect* r : {&touching, &negative}) {
        const YHeapImage e = extractRegion(image, r);
        EXPECT_TRUE(e.empty());
        EXPECT_TRUE(e.shape().empty());
        EXPECT_EQ(e.type(), datatypes::INT);
    }
    // The whole image: a copy with a buffer of its own.
    YHeapImage all = extractRegion(image, nullptr);
    // Even a full-size extraction must not share pixels with its source, so the buffers are
    // compared and not just the values.
    EXPECT_NE(all.data(), image.data());
    EXPECT_EQ(pixels<int>(all), v);
    const YHeapImage floats = extractRegion(row<double>({nan, inf, -inf}), nullptr);
    EXPECT_TRUE(std::isnan(pixels<double>(floats)[0]));
    EXPECT_EQ(pixels<double>(floats)[2], -inf);
    // The type is matched before the empty image is noticed, the reverse of the order in
    // regionMean.
    EXPECT_EQ(messageOf([&] { extractRegion(rawStore(datatypes::FLOAT, 16, 0, 0), nullptr); }),
              "Missing implementation for type FLOAT of size 16");
}

TEST(Kernels, CompressedOrShortBuffersAreRefused) {
    YHeapImage image = row<int>({1, 2, 3, 4});
    // The bytes stay as they are and only the label changes to LZ4. The call below must refuse the
    // image on that label instead of reading its bytes as pixels.
    image.setRawData(image.imageData(), image.shape(), datatypes::INT, 32, image::YCompression::LZ4);
    EXPECT_THROW(regionMean(image, nullptr, noMask, 0, 1), YRuntimeException);
    YHeapImage shortStore = row<int>({1, 2});
    // Claims four pixels for a buffer that holds two, so a kernel trusting the shape would read
    // past the end.
    const std::vector<unsigned> bigger{4, 1};
    shortStore.setRawData(shortStore.imageData(), YHeapImage::Shape(bigger), datatypes::INT, 32,
                          image::YCompression::NONE);
    // The size of the buffer is compared with the shape, and the failure has a class of its own,
    // different from the one for compressed data.
    EXPECT_THROW(filterMedian(shortStore, 3, 3, nullptr), YOutOfRangeException);
    EXPECT_THROW(countInInterval<int>(shortStore, 0, 1, nullptr, nullptr), YOutOfRangeException);
}

}  // namespace
