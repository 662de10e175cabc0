/*
 * Runs the pixel operations of YImage on tiny images and compares types, sizes and single pixel
 * values with results worked out by hand. A test builds its input with row or imageOf, applies the
 * operation, and reads the pixels back with pixelsOf or the error text with messageOf. Inputs sit
 * at the edges of the number types, so the expected values pin which type an operation compares or
 * divides in and how the result is narrowed when stored. Copies taken before a write show that it
 * stays in the image written to, and withMask with hasMetadata shows which operations carry
 * metadata along. The tests share constants and helpers but no changing state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YImage.h>
#include "image_test_util.h"

using namespace halvren;
using namespace halvren::datatypes;
using namespace halvren::imglib;
using halvren::image::YHeapImage;
using testutil::imageOf;
using testutil::messageOf;
using testutil::pixelsOf;
using testutil::row;

namespace {
const double qnan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const float fnan = std::numeric_limits<float>::quiet_NaN();

// Takes the image by value, so the mask and the count time go to a copy and the caller's image
// stays plain. The mask is a 32-bit image of zeros in the size of the image.
YImage withMask(YImage img) {
    img.optionalData().set_pixel_mask(YImage(img, 0u));
    img.optionalData().set_count_time(1.0f);
    return img;
}
// A single entry still counts as no metadata; what withMask adds has to bring the number above
// one.
bool hasMetadata(const YImage& img) { return img.optionalData().neXus().size() > 1; }

// Gives an image with a valid size but a pixel type the operations refuse. The pixels are not set
// here, so tests may rely on its type and size alone.
YImage float16Store(unsigned w, unsigned h) {
    YHeapImage s(std::allocator<char>(), FLOAT, 16);
    s.resize2D(w, h);
    YImage img;
    img.setImageData(s);
    return img;
}
}  // namespace

// ---- value constructors ----

TEST(ValueConstructors, TypeSizeAndValue) {
    // The model lends its width and height; the pixel type comes from the value. Shorts of 5 and
    // the value 0u therefore give 32-bit unsigned zeros.
    const YImage model = withMask(imageOf<short>(std::vector<short>(12, 5), 4, 3));
    const YImage zeros(model, 0u);
    EXPECT_EQ(zeros.type(), UINT);
    EXPECT_EQ(zeros.typeBits(), 32u);
    EXPECT_EQ(zeros.width(), 4);
    EXPECT_EQ(zeros.height(), 3);
    EXPECT_EQ(pixelsOf<unsigned>(zeros), std::vector<unsigned>(12, 0));
    EXPECT_FALSE(hasMetadata(zeros));

    const YImage halves(model, 2.5);
    EXPECT_EQ(halves.type(), FLOAT);
    EXPECT_EQ(pixelsOf<double>(halves), std::vector<double>(12, 2.5));

    YHeapImage cube(std::allocator<char>(), INT, 32);
    cube.resize({4, 3, 2});
    EXPECT_EQ(YImage(YImage(cube), 1.0f).size(), 12u);  // the third extent is ignored

    // One extent of zero empties the whole image: YImage(5, 0, 7) reports width 0, not 5. The
    // pixel type still follows the value.
    for (const YImage& e : {YImage(YImage(), 7), YImage(0, 5, 7), YImage(5, 0, 7)}) {
        EXPECT_TRUE(e.empty());
        EXPECT_EQ(e.type(), INT);
        EXPECT_EQ(e.width(), 0);
    }

    const YImage t(2, 2, true);
    EXPECT_EQ(t.type(), BOOL);
    EXPECT_EQ(t.cdata()[3], 1);
    const YImage m1(3, 1, static_cast<signed char>(-1));
    EXPECT_EQ(static_cast<unsigned char>(m1.cdata()[2]), 0xFF);
    EXPECT_EQ(pixelsOf<unsigned long long>(YImage(2, 1, ~0ULL)), std::vector<unsigned long long>(2, ~0ULL));
    // -0.0 is stored as plain zero. The sign bit is tested because -0.0 == 0.0 would let a
    // comparison pass either way.
    const YImage negZero(2, 1, -0.0);
    EXPECT_FALSE(std::signbit(pixelsOf<double>(negZero)[1]));
    EXPECT_TRUE(std::isnan(pixelsOf<float>(YImage(2, 1, fnan))[0]));
    EXPECT_EQ(pixelsOf<char>(YImage(1, 1, char(-7)))[0], -7);

    // The copy may share pixels with its source until one is written; setPixel on the copy must
    // leave the source at 1.
    YImage shared(model, 1);
    YImage other(shared);
    other.setPixel(0, 0, 2);
    EXPECT_EQ(shared.pixel<int>(0, 0, 0), 1);
    EXPECT_EQ(pixelsOf<short>(model)[0], 5);
}

// ---- scalar arithmetic ----

TEST(ScalarArithmetic, ResultTypesAndMetadata) {
    // Compound operators change the pixel type of the image in place and keep its metadata,
    // whereas the binary operators below return a new image without it.
    YImage u8 = withMask(row<unsigned char>({1, 2, 250}));
    u8 += 5;
    EXPECT_EQ(u8.type(), INT);
    EXPECT_EQ(pixelsOf<int>(u8), (std::vector<int>{6, 7, 255}));
    EXPECT_TRUE(u8.optionalData().pixel_mask());

    const YImage src = withMask(row<unsigned char>({1, 2}));
    const YImage half = src + 0.5;
    EXPECT_EQ(half.type(), FLOAT);
    EXPECT_EQ(half.typeBits(), 64u);
    EXPECT_EQ(pixelsOf<double>(half), (std::vector<double>{1.5, 2.5}));
    EXPECT_FALSE(hasMetadata(half));
    EXPECT_EQ(src.type(), UINT);
    EXPECT_EQ(pixelsOf<unsigned char>(src), (std::vector<unsigned char>{1, 2}));
    EXPECT_FALSE(hasMetadata(src - 1));
    EXPECT_FALSE(hasMetadata(src * 2));
    EXPECT_FALSE(hasMetadata(src / 2));

    // An int operand leaves float pixels at 32 bits, a double operand widens them to 64: 1.5 * 2 *
    // 2.0 = 6.0.
    YImage f32 = row<float>({1.5f});
    f32 *= 2;
    EXPECT_EQ(f32.typeBits(), 32u);
    f32 *= 2.0;
    EXPECT_EQ(f32.typeBits(), 64u);
    EXPECT_EQ(pixelsOf<double>(f32)[0], 6.0);

    // The result is a 32-bit int even for 64-bit pixels, so high bits are lost: 0xFFFFFFFF + 3 + 1
    // is 0x100000003, whose low 32 bits are 3.
    YImage u64 = row<unsigned long long>({0xFFFFFFFFULL + 3});
    u64 += 1;
    EXPECT_EQ(u64.type(), INT);
    EXPECT_EQ(pixelsOf<int>(u64)[0], 3);

    // The compound operator must return the image itself, not a copy; otherwise the second step
    // would miss it and leave 2 instead of (1 + 1) * 10.
    YImage chained = row<int>({1});
    (chained += 1) *= 10;
    EXPECT_EQ(pixelsOf<int>(chained)[0], 20);

    // There are no pixels to add to, yet the type still changes as it would for a filled image.
    YImage empty(0, 0, UINT, 2);
    empty += 1.0;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.type(), FLOAT);
    EXPECT_TRUE((YImage() * 3).empty());
}

// Integer division truncates toward zero, so -7 / 2 is -3, and dividing by zero gives zero pixels
// instead of an error.
TEST(ScalarArithmetic, Division) {
    const YImage i32 = row<int>({-7, 8});
    EXPECT_EQ(pixelsOf<int>(i32 / 2), (std::vector<int>{-3, 4}));
    EXPECT_EQ(pixelsOf<int>(i32 / 0), (std::vector<int>{0, 0}));
    // A floating divisor close to zero is treated as zero, whatever its sign: magnitudes of 1e-17
    // and 1e-16 give 0, while 1.1e-16 already divides.
    EXPECT_EQ(pixelsOf<double>(i32 / 1e-17), (std::vector<double>{0, 0}));
    EXPECT_EQ(pixelsOf<double>(i32 / -1e-16), (std::vector<double>{0, 0}));
    EXPECT_NE(pixelsOf<double>(i32 / 1.1e-16)[1], 0.0);
    // The division is unsigned although the result is int: -1 becomes 4294967295, so the pixels
    // give 1, 0 and 0. Signed division would turn 5 into -5.
    const YImage u32 = row<unsigned>({4294967295u, 5, 1});
    const YImage q = u32 / -1;
    EXPECT_EQ(q.type(), INT);
    EXPECT_EQ(pixelsOf<int>(q), (std::vector<int>{1, 0, 0}));
}

// ---- cuts ----

TEST(Cuts, AgainstAValue) {
    YImage a = row<int>({-5, 0, 7, 12});
    YImage b = a;
    a.lowCut(3);
    EXPECT_EQ(pixelsOf<int>(a), (std::vector<int>{3, 3, 7, 12}));
    EXPECT_EQ(pixelsOf<int>(b), (std::vector<int>{-5, 0, 7, 12}));  // the copy keeps its pixels
    b.highCut(3);
    EXPECT_EQ(pixelsOf<int>(b), (std::vector<int>{-5, 0, 3, 3}));

    // Against 32-bit unsigned pixels -1 counts as 4294967295: no pixel lies above it, and the low
    // cut raises them all to it.
    YImage u32 = row<unsigned>({0, 5, 4294967295u});
    u32.highCut(-1);
    EXPECT_EQ(pixelsOf<unsigned>(u32), (std::vector<unsigned>{0, 5, 4294967295u}));
    u32.lowCut(-1);
    EXPECT_EQ(pixelsOf<unsigned>(u32), std::vector<unsigned>(3, 4294967295u));
    // Unsigned short pixels are compared as int, so here all of them lie above -1 and are
    // replaced; -1 is stored as 65535.
    YImage u16 = row<unsigned short>({0, 5, 65535});
    u16.highCut(-1);
    EXPECT_EQ(pixelsOf<unsigned short>(u16), std::vector<unsigned short>(3, 65535));
    // The limit is compared in full and narrowed when stored: 200 is below 300, and 300 - 256
    // leaves 44.
    YImage u8 = row<unsigned char>({0, 200});
    u8.lowCut(300);
    EXPECT_EQ(pixelsOf<unsigned char>(u8), std::vector<unsigned char>(2, 44));

    // An unsigned limit makes the comparison unsigned. -5 counts as 4294967291, so the low cut
    // leaves it alone and the high cut replaces it with 5.
    YImage s = row<int>({-5, 0, 4, 9});
    YImage t = s;
    s.lowCut(5u);
    EXPECT_EQ(pixelsOf<int>(s), (std::vector<int>{-5, 5, 5, 9}));
    t.highCut(5u);
    EXPECT_EQ(pixelsOf<int>(t), (std::vector<int>{5, 0, 4, 5}));

    // Pixels are compared with the fractional limit, which is truncated when stored. -3 is below
    // -2.7 and becomes -2, which is above the limit; likewise 3 is above 2.7 and becomes 2.
    YImage f = row<int>({-4, -3, -2, 5});
    f.lowCut(-2.7);
    EXPECT_EQ(pixelsOf<int>(f), (std::vector<int>{-2, -2, -2, 5}));
    YImage g = row<int>({1, 2, 3, 9});
    g.highCut(2.7);
    EXPECT_EQ(pixelsOf<int>(g), (std::vector<int>{1, 2, 2, 2}));

    // Bools compare as 0 and 1, and a limit is stored as true unless it is zero. That is why a
    // high cut at -1 sets both pixels: 0 and 1 are above -1, and -1 is stored as true.
    YImage bools = row<bool>({false, true});
    YImage bools2 = bools, bools3 = bools;
    bools.lowCut(0.5);
    EXPECT_EQ(pixelsOf<bool>(bools), (std::vector<bool>{true, true}));
    bools2.highCut(0.0);
    EXPECT_EQ(pixelsOf<bool>(bools2), (std::vector<bool>{false, false}));
    bools3.highCut(-1);
    EXPECT_EQ(pixelsOf<bool>(bools3), (std::vector<bool>{true, true}));

    // Comparisons with NaN are false, so a NaN pixel survives a cut and a NaN limit changes
    // nothing.
    YImage fl = row<float>({1.0f, fnan, 5.0f});
    YImage fh = fl, fn = fl;
    fl.lowCut(2.0);
    EXPECT_EQ(pixelsOf<float>(fl)[0], 2.0f);
    EXPECT_TRUE(std::isnan(pixelsOf<float>(fl)[1]));
    fh.highCut(2.0);
    EXPECT_EQ(pixelsOf<float>(fh)[2], 2.0f);
    fn.lowCut(qnan);
    fn.highCut(qnan);
    EXPECT_EQ(pixelsOf<float>(fn)[2], 5.0f);
    YImage d = row<double>({-1e300, 0.0, qnan});
    d.lowCut(inf);
    EXPECT_EQ(pixelsOf<double>(d)[0], inf);
    EXPECT_TRUE(std::isnan(pixelsOf<double>(d)[2]));

    YImage e;
    e.lowCut(1);
    EXPECT_TRUE(e.empty());
    // The type is refused although no size was ever set, while the default empty image above
    // passes without an error.
    YImage none;
    none.setImageData(YHeapImage(std::allocator<char>(), NONE, 8));
    EXPECT_EQ(messageOf<YNotImplementedException>([&] { none.lowCut(1); }),
              "Missing implementation for type NONE of size 8");

    // A cut by value works on all 8 pixels of a stack and keeps its third extent and metadata,
    // unlike the value constructor, which takes two extents.
    YHeapImage cube(std::allocator<char>(), INT, 32);
    cube.resize({2, 2, 2});
    std::memset(cube.data(), 0, 32);
    YImage c3 = withMask(YImage(cube));
    c3.lowCut(4);
    EXPECT_EQ(pixelsOf<int>(c3), std::vector<int>(8, 4));
    EXPECT_EQ(c3.imageData().shape().size(), 3u);
    EXPECT_TRUE(c3.optionalData().pixel_mask());
}

TEST(Cuts, AgainstAnImage) {
    YImage a = row<int>({5, -3, 7}), b = a;
    const YImage cut = row<int>({6, -4, 7});
    a.lowCut(cut);
    EXPECT_EQ(pixelsOf<int>(a), (std::vector<int>{6, -3, 7}));
    b.highCut(cut);
    EXPECT_EQ(pixelsOf<int>(b), (std::vector<int>{5, -4, 7}));

    // 5 is below 3000000000, which stored as int becomes 3000000000 - 4294967296 = -1294967296. -1
    // counts as 4294967295 and is not below 0, so it stays.
    YImage big = row<int>({5, -1});
    big.lowCut(row<unsigned>({3000000000u, 0}));
    EXPECT_EQ(pixelsOf<int>(big), (std::vector<int>{-1294967296, -1}));
    // Both pixels lie above -200, which does not fit a char and wraps to -200 + 256 = 56.
    YImage chars = row<char>({1, -100});
    chars.highCut(row<int>({-200, -200}));
    EXPECT_EQ(pixelsOf<char>(chars), (std::vector<char>{56, 56}));
    YImage neg = row<int>({-5});
    neg.lowCut(row<unsigned>({10}));
    EXPECT_EQ(pixelsOf<int>(neg)[0], -5);  // -5 counts as 4294967291
    YImage neg2 = row<int>({-5});
    neg2.highCut(row<unsigned>({10}));
    EXPECT_EQ(pixelsOf<int>(neg2)[0], 10);

    // As a double the pixel rounds to 9007199254740992 and equals the cut. Comparing in double and
    // assigning only when greater would leave ...993; the test requires ...992.
    YImage i64 = row<long long>({9007199254740993LL});
    i64.highCut(row<double>({9007199254740992.0}));
    EXPECT_EQ(pixelsOf<long long>(i64)[0], 9007199254740992LL);
    YImage f32 = row<float>({16777218.0f});
    f32.highCut(row<int>({16777217}));
    EXPECT_EQ(pixelsOf<float>(f32)[0], 16777216.0f);
    // The same for a low cut in float: 16777219 rounds to 16777220, the cut itself, yet the pixel
    // must end up as 16777220.
    YImage i32 = row<int>({16777219});
    i32.lowCut(row<float>({16777220.0f}));
    EXPECT_EQ(pixelsOf<int>(i32)[0], 16777220);
    YImage u16 = row<unsigned short>({10, 5});
    u16.lowCut(row<int>({70000, 0}));
    EXPECT_EQ(pixelsOf<unsigned short>(u16)[0], 4464);
    YImage nans = row<float>({fnan, 1.0f});
    nans.lowCut(row<float>({5.0f, fnan}));
    EXPECT_TRUE(std::isnan(pixelsOf<float>(nans)[0]));
    EXPECT_EQ(pixelsOf<float>(nans)[1], 1.0f);

    // Paired by linear index: only the pixel counts must agree.
    YImage grid = imageOf<int>(std::vector<int>(12, 0), 4, 3);
    grid.lowCut(imageOf<int>(std::vector<int>(12, 2), 6, 2));
    EXPECT_EQ(pixelsOf<int>(grid), std::vector<int>(12, 2));
    // Kept to show that a refused cut changes nothing: the sizes have to be compared before the
    // first pixel is written.
    const std::vector<int> before = pixelsOf<int>(grid);
    EXPECT_EQ(messageOf<YRuntimeException>([&] { grid.lowCut(imageOf<int>(std::vector<int>(16, 9), 4, 4)); }),
              "Image sizes do not coincide");
    EXPECT_EQ(pixelsOf<int>(grid), before);
    YImage empty;
    empty.lowCut(YImage());
    EXPECT_THROW(empty.lowCut(row<int>({1})), YRuntimeException);

    YImage none;
    none.setImageData(YHeapImage(std::allocator<char>(), NONE, 8));
    EXPECT_EQ(messageOf<YNotImplementedException>([&] {
                  none.lowCut(row<int>({1, 2}));
              }),
              "Missing implementation for type NONE of size 8");
    // The cut has 1 pixel against 12, yet the error names its type: types are tested before sizes.
    EXPECT_EQ(messageOf<YNotImplementedException>([&] { grid.lowCut(float16Store(1, 1)); }),
              "Missing implementation for type FLOAT of size 16");

    // The cut may be the image itself or a copy that shares its pixels; neither may disturb the
    // result.
    YImage self = row<int>({1, 2, 3});
    const YImage keep = self;
    self.highCut(self);
    self.lowCut(keep);
    EXPECT_EQ(pixelsOf<int>(self), (std::vector<int>{1, 2, 3}));
    YImage shared = row<int>({1, 9});
    const YImage sharedCopy = shared;
    shared.highCut(row<int>({0, 0}));
    EXPECT_EQ(pixelsOf<int>(sharedCopy), (std::vector<int>{1, 9}));
}

// ---- setPixel and sliceFill ----

TEST(SetPixel, BoundsAndConversions) {
    YImage e;
    e.setPixel(0, 0, 1);
    EXPECT_TRUE(e.empty());
    YImage a = imageOf<int>(std::vector<int>(12, 0), 4, 3);
    a.optionalData().set_count_time(2.0f);
    const YImage b = a;
    a.setPixel(3, 2, 5);
    EXPECT_EQ(pixelsOf<int>(a)[11], 5);
    // Positions outside are ignored, and each coordinate needs its own test: (4, 0) has linear
    // index 4, which is the valid pixel (0, 1). The sum below, 5 + 7 = 12, shows that no 99 landed
    // anywhere.
    for (auto [x, y] : {std::pair{4, 0}, {0, 3}, {-1, 0}, {0, -1}}) a.setPixel(x, y, 99);
    EXPECT_EQ(pixelsOf<int>(b), std::vector<int>(12, 0));
    a.setPixel(1, 2, 7);
    int v;
    // Reads the raw bytes to pin the layout: rows follow each other without gaps, so pixel (1, 2)
    // of four-byte ints starts at byte (1 + 2 * 4) * 4 = 36.
    std::memcpy(&v, a.cdata() + (1 + 2 * 4) * 4, 4);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(*a.optionalData().count_time(), 2.0f);
    int sum = 0;
    for (int p : pixelsOf<int>(a)) sum += p;
    EXPECT_EQ(sum, 12);

    YImage f16 = float16Store(2, 2);
    EXPECT_EQ(messageOf<YNotImplementedException>([&] { f16.setPixel(0, 0, 1); }),
              "Missing implementation for type FLOAT of size 16");
    f16.setPixel(5, 5, 1);  // outside: nothing, not even the type test

    // Stores a value in a one-pixel image of the first argument's type and returns what was kept,
    // so each line below checks one conversion.
    auto one = [](auto pixel, auto value) {
        YImage img = row<decltype(pixel)>({pixel});
        img.setPixel(0, 0, value);
        return static_cast<decltype(pixel)>(pixelsOf<decltype(pixel)>(img)[0]);
    };
    EXPECT_EQ(one((unsigned short)0, -1), 65535);
    EXPECT_EQ(one(0, 4294967295u), -1);
    EXPECT_EQ(one(0, -2.7), -2);
    // Truncated first, then reduced to the pixel's width: 300.7 becomes 300, and 300 - 256 is 44.
    // A plain C++ cast of an out-of-range double to an integer is undefined, so this and the next
    // two lines pin results the language does not promise.
    EXPECT_EQ(one((unsigned char)0, 300.7), 44);
    EXPECT_EQ(one(0u, -1.0), 4294967295u);
    EXPECT_EQ(one(0u, 1e10), 1410065408u);
    // A bool pixel asks whether the value differs from zero; truncating 0.25 to an integer first
    // would give false.
    EXPECT_TRUE(one(false, 0.25));
    EXPECT_FALSE(one(true, -0.0));
    EXPECT_TRUE(one(false, 5));
    EXPECT_EQ(one(0.0f, 1e300), std::numeric_limits<float>::infinity());
    EXPECT_EQ(one(0.0f, 16777217), 16777216.0f);
    EXPECT_EQ(one(0.0, ~0ULL), 18446744073709551616.0);
    EXPECT_EQ(one((short)0, 70000), 4464);
    EXPECT_EQ(one((signed char)0, (unsigned char)200), -56);
}

TEST(SliceFill, GridsAndChecks) {
    // Start, step and count for x, then for y; the defaults cover all 8 rows. Ones on a zeroed 10
    // by 8 image let the sum count the distinct pixels reached.
    auto fill = [](int x0, int dx, int nx, int y0 = 0, int dy = 1, int ny = 8) {
        YImage img = imageOf<int>(std::vector<int>(80, 0), 10, 8);
        img.sliceFill(1, x0, dx, nx, y0, dy, ny);
        return img;
    };
    auto columns = [](const YImage& img) {
        std::vector<int> cols;
        for (int x = 0; x < 10; ++x)
            if (img.pixel<int>(x, 0, 0)) cols.push_back(x);
        return cols;
    };
    auto count = [](const YImage& img) {
        int n = 0;
        for (int p : pixelsOf<int>(img)) n += p;
        return n;
    };
    EXPECT_EQ(count(fill(0, 1, 10)), 80);
    EXPECT_EQ(count(fill(9, -1, 10, 7, -1, 8)), 80);
    EXPECT_EQ(columns(fill(2, -1, 3)), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(columns(fill(0, 2, 5)), (std::vector<int>{0, 2, 4, 6, 8}));
    // A step of 0 is allowed and writes the same column three times.
    EXPECT_EQ(columns(fill(4, 0, 3)), std::vector<int>{4});
    EXPECT_EQ(count(fill(3, 1, 0)), 0);
    // A grid whose last position lies inside passes, whatever lies one step beyond.
    EXPECT_EQ(columns(fill(0, 3, 4)), (std::vector<int>{0, 3, 6, 9}));
    EXPECT_EQ(columns(fill(1, 2, 5)), (std::vector<int>{1, 3, 5, 7, 9}));
    EXPECT_EQ(columns(fill(4, -2, 3)), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(count(fill(0, 1, 1, 2, 3, 2)), 2);  // rows 2 and 5
    const std::string msg = "Slicing parameters outside image borders";
    // The last two would wrap to an accepted end in 32-bit arithmetic.
    // A negative count is refused too.
    const int bad[][6] = {{0, 1, 11, 0, 1, 8}, {2, -1, 4, 0, 1, 8},         {5, 1, -3, 0, 1, 8},
                          {10, 1, 0, 0, 1, 8}, {-1, 1, 1, 0, 1, 8},         {0, 1, 1, 0, 1, 9},
                          {0, 1, 1, 8, 1, 0},  {0, 0x40000000, 4, 0, 1, 8}, {0, 1, 1, 0, 0x7fffffff, 2}};
    // The start must lie inside even when the count is 0, as {10, 1, 0} shows. In 32 bits, 4 *
    // 0x40000000 would wrap to 0. The zero count after each refusal shows that the limits are
    // checked before anything is written.
    for (const auto& a : bad) {
        YImage img = imageOf<int>(std::vector<int>(80, 0), 10, 8);
        EXPECT_EQ(
            messageOf<YOutOfRangeException>([&] { img.sliceFill(1, a[0], a[1], a[2], a[3], a[4], a[5]); }),
            msg)
            << a[0] << " " << a[1] << " " << a[2] << " " << a[3] << " " << a[4] << " " << a[5];
        EXPECT_EQ(count(img), 0);
    }
    YImage empty;
    // An empty image has no position for the start, so even zero counts are refused here, while
    // fill(3, 1, 0) passes.
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { empty.sliceFill(1, 0, 1, 0, 0, 1, 0); }), msg);
    YImage f16 = float16Store(10, 8);
    EXPECT_THROW(f16.sliceFill(1, 0, 1, 1, 0, 1, 1), YNotImplementedException);
    // With both a bad type and a bad range the range error wins, the reverse of the order in the
    // image cuts.
    EXPECT_THROW(f16.sliceFill(1, 0, 1, 11, 0, 1, 1), YOutOfRangeException);

    YImage u16 = imageOf<unsigned short>(std::vector<unsigned short>(80, 0), 10, 8);
    const YImage before = u16;
    u16.sliceFill(-1.0, 0, 1, 1, 0, 1, 1);
    EXPECT_EQ(pixelsOf<unsigned short>(u16)[0], 65535);
    EXPECT_EQ(pixelsOf<unsigned short>(before)[0], 0);
    YImage b = imageOf<bool>(std::vector<bool>(80, false), 10, 8);
    b.sliceFill(0.5, 0, 1, 1, 0, 1, 1);
    EXPECT_TRUE(pixelsOf<bool>(b)[0]);
}

// ---- masks ----

TEST(CreateMask, RangesTypesAndEdges) {
    // Both limits belong to the range: 0 and 10 count as inside. The last argument chooses whether
    // the ones mark the pixels inside (true) or outside (false).
    const YImage src = withMask(imageOf<int>({-5, 0, 5, 10, 11, 3}, 3, 2));
    const YImage outside = src.createMask(0, 10, false);
    EXPECT_EQ(outside.type(), UINT);
    EXPECT_EQ(outside.typeBits(), 32u);
    EXPECT_EQ(outside.width(), 3);
    EXPECT_EQ(outside.height(), 2);
    EXPECT_FALSE(hasMetadata(outside));
    EXPECT_EQ(pixelsOf<unsigned>(outside), (std::vector<unsigned>{1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(pixelsOf<unsigned>(src.createMask(0, 10, true)), (std::vector<unsigned>{0, 1, 1, 1, 0, 1}));
    // Limits in the wrong order: nothing is inside.
    EXPECT_EQ(pixelsOf<unsigned>(src.createMask(10, 0, true)), std::vector<unsigned>(6, 0));
    EXPECT_EQ(pixelsOf<unsigned>(src.createMask(10, 0, false)), std::vector<unsigned>(6, 1));

    // -1 becomes 4294967295 as the lower limit, so the range up to 10 is empty and not even the
    // pixel 4294967295 is inside.
    const YImage u32 = row<unsigned>({0, 5, 4294967295u});
    EXPECT_EQ(pixelsOf<unsigned>(u32.createMask(-1, 10, true)), std::vector<unsigned>(3, 0));
    EXPECT_EQ(pixelsOf<unsigned>(u32.createMask(-1, 10, false)), std::vector<unsigned>(3, 1));
    // Signed pixels are compared as 32-bit unsigned here: -7 counts as 4294967289, just below the
    // range, -6 as 4294967290, its first value, and -1 as its last.
    const YImage i8 = row<signed char>({-7, -6, -1, 0, 5});
    EXPECT_EQ(pixelsOf<unsigned>(i8.createMask(4294967290u, 4294967295u, true)),
              (std::vector<unsigned>{0, 1, 1, 0, 0}));
    const YImage c8 = row<char>({-7, -6, -1, 0, 5});
    EXPECT_EQ(pixelsOf<unsigned>(c8.createMask(4294967290u, 4294967295u, true)),
              (std::vector<unsigned>{0, 1, 1, 0, 0}));
    // Compared exactly: rounded to double, 9007199254740993 would equal the limit and wrongly be
    // marked.
    const YImage i64 = row<long long>({9007199254740993LL, 9007199254740992LL});
    EXPECT_EQ(pixelsOf<unsigned>(i64.createMask(9007199254740992.0, 9007199254740992.0, true)),
              (std::vector<unsigned>{0, 1}));
    const YImage bools = row<bool>({true, false});
    EXPECT_EQ(pixelsOf<unsigned>(bools.createMask(1.0, 1.0, true)), (std::vector<unsigned>{1, 0}));
    const YImage f32 = imageOf<float>({0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f}, 3, 2);
    const YImage m = f32.createMask(1.0, 3.0, false);
    EXPECT_EQ(m.width(), 3);
    EXPECT_EQ(pixelsOf<unsigned>(m), (std::vector<unsigned>{1, 0, 0, 1, 1, 1}));
    EXPECT_EQ(f32.type(), FLOAT);

    const YImage e = YImage(0, 0, FLOAT, 4).createMask(0, 1, false);
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(e.type(), UINT);
    EXPECT_EQ(e.typeBits(), 32u);
    YImage none;
    none.setImageData(YHeapImage(std::allocator<char>(), NONE, 8));
    EXPECT_THROW(none.createMask(0, 1, false), YNotImplementedException);
}

// ---- inverse ----

TEST(Inverse, ResultTypesAndLimits) {
    // Passes the numerator on in its own type, since that type helps to decide the type of the
    // result.
    auto inv = [](const YImage& img, auto n) { return img.inverse(n); };
    // Each pixel becomes the numerator divided by it, and a zero pixel gives 0. A quotient whose
    // magnitude reaches the largest value of the signed type also gives 0: 127 / 1 and 127 / -1
    // do, while 127 / 2 is 63.
    EXPECT_EQ(pixelsOf<signed char>(inv(row<signed char>({1, 2, -1, 0}), (signed char)127)),
              (std::vector<signed char>{0, 63, 0, 0}));
    EXPECT_EQ(pixelsOf<signed char>(inv(row<signed char>({2, 1, -1}), (signed char)-128)),
              (std::vector<signed char>{-64, 0, 0}));
    EXPECT_EQ(pixelsOf<short>(inv(row<short>({2, 1, -1}), (short)-32768)),
              (std::vector<short>{-16384, 0, 0}));
    EXPECT_EQ(pixelsOf<int>(inv(row<int>({1, 2}), 2147483647)), (std::vector<int>{0, 1073741823}));
    EXPECT_EQ(pixelsOf<int>(inv(row<int>({-1, 2}), int(-2147483647 - 1))),
              (std::vector<int>{0, -1073741824}));

    const YImage i32 = row<int>({1, -1, 2, 0});
    EXPECT_EQ(pixelsOf<int>(i32.inverse()), (std::vector<int>{1, -1, 0, 0}));
    EXPECT_EQ(row<unsigned short>({1}).inverse().type(), INT);
    EXPECT_EQ(row<unsigned>({1}).inverse().typeBits(), 32u);
    // Without an argument the numerator is 1. Zero and NaN pixels give 0, so no infinity or NaN
    // gets into the result.
    const YImage f = row<float>({4.0f, 0.0f, fnan}).inverse();
    EXPECT_EQ(f.typeBits(), 32u);
    EXPECT_EQ(pixelsOf<float>(f), (std::vector<float>{0.25f, 0.0f, 0.0f}));

    const YImage d = inv(row<unsigned short>({4, 0}), 1.0);
    EXPECT_EQ(d.type(), FLOAT);
    EXPECT_EQ(pixelsOf<double>(d), (std::vector<double>{0.25, 0.0}));
    EXPECT_EQ(inv(row<float>({2.0f}), 1.0).typeBits(), 64u);
    // 1 / -inf is a negative zero and keeps its sign, which needs its own check because it
    // compares equal to 0.0.
    const double mInf = pixelsOf<double>(inv(row<double>({-inf}), 1.0))[0];
    EXPECT_EQ(mInf, 0.0);
    EXPECT_TRUE(std::signbit(mInf));
    EXPECT_EQ(pixelsOf<double>(inv(row<double>({2.0}), inf))[0], 0.0);
    EXPECT_EQ(pixelsOf<double>(inv(row<double>({2.0}), qnan))[0], 0.0);
    EXPECT_EQ(pixelsOf<float>(inv(row<float>({1.0f, 2.0f}), 3.4028234663852886e38f)),
              (std::vector<float>{0.0f, 1.7014117331926443e38f}));

    // 1 is the largest value of a bool, so 1 / 1 gives false here, while short pixels with the
    // same numerator keep 1.
    EXPECT_EQ(pixelsOf<bool>(inv(row<bool>({true, false}), true)), (std::vector<bool>{false, false}));
    EXPECT_EQ(pixelsOf<short>(inv(row<short>({1, -1, 2}), true)), (std::vector<short>{1, -1, 0}));

    // The result takes the numerator's 8-bit signed type, and the division is signed: -1 / 3 is 0,
    // where an unsigned one would leave a nonzero low byte.
    const YImage mixed = inv(row<unsigned>({1, 3}), (signed char)-1);
    EXPECT_EQ(mixed.type(), INT);
    EXPECT_EQ(mixed.typeBits(), 8u);
    EXPECT_EQ(pixelsOf<signed char>(mixed), (std::vector<signed char>{-1, 0}));
    EXPECT_EQ(pixelsOf<signed char>(inv(row<signed char>({2, -3}), (unsigned short)200)),
              (std::vector<signed char>{100, -66}));
    EXPECT_EQ(pixelsOf<signed char>(inv(row<signed char>({-2}), 10ULL))[0], -5);
    // The pixel keeps its full unsigned value, so 5 divided by it is 0; read as an int it would be
    // -1 and give -5.
    EXPECT_EQ(pixelsOf<int>(inv(row<unsigned long long>({~0ULL}), 5))[0], 0);
    EXPECT_EQ(pixelsOf<unsigned char>(inv(row<unsigned char>({2, 1}), char(-10))),
              (std::vector<unsigned char>{251, 246}));
    // Divided as signed, then stored as unsigned: -10 / 2 = -5 is kept as 4294967291. Converting
    // -10 first would give 2147483643.
    EXPECT_EQ(pixelsOf<unsigned>(inv(row<unsigned>({2}), char(-10)))[0], 4294967291u);
    EXPECT_EQ(pixelsOf<double>(inv(row<double>({2.0}), (signed char)5))[0], 2.5);
    EXPECT_EQ(pixelsOf<long long>(inv(row<long long>({1}), 9223372036854775807LL))[0], 0);
    // The largest unsigned 64-bit value is kept, unlike the signed one in the line before.
    EXPECT_EQ(pixelsOf<unsigned long long>(inv(row<unsigned long long>({1}), ~0ULL))[0], ~0ULL);

    // Numerators that a floating result cannot hold: int32 and int64 ones are
    // rounded to the result type first, as numpy converts them; others enter
    // exactly.
    EXPECT_EQ(pixelsOf<float>(inv(row<float>({3.0f}), 16777221))[0], 5592406.5f);
    // The numerator rounds to 9007199254740992; a third of that is 3002399751580330.67, and the
    // nearest double ends in .5.
    EXPECT_EQ(pixelsOf<double>(inv(row<double>({3.0}), 9007199254740993LL))[0], 3002399751580330.5);
    EXPECT_EQ(pixelsOf<float>(inv(row<float>({3.0f}), 16777221u))[0], 5592407.0f);
    EXPECT_EQ(pixelsOf<double>(inv(row<double>({3.0}), 9007199254740993ULL))[0], 3002399751580331.0);

    // The inverse keeps the third extent but drops the metadata; a cut keeps both.
    YHeapImage cube(std::allocator<char>(), INT, 16);
    cube.resize({2, 2, 2});
    std::memset(cube.data(), 0, 16);
    const YImage c = withMask(YImage(cube)).inverse();
    EXPECT_EQ(c.imageData().shape().size(), 3u);
    EXPECT_FALSE(hasMetadata(c));
    EXPECT_TRUE(YImage(0, 0, UINT, 1).inverse().empty());
    EXPECT_EQ(YImage(0, 0, UINT, 1).inverse().type(), INT);

    YHeapImage i24(std::allocator<char>(), INT, 24);
    i24.resize2D(1, 1);
    YImage odd;
    odd.setImageData(i24);
    EXPECT_EQ(messageOf<YNotImplementedException>([&] { (void)odd.inverse(); }),
              "Missing implementation for type INT of size 24");
}
