// Automatic contrast: the worked cases of the estimate, the mask rules, and
// the draws checked against the standard generator.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YContrast.h>

using namespace halvren;
using namespace halvren::imglib;

namespace {

// T decides the pixel type of the image, so callers name it: filled<short> and filled<int> of the
// same number test different types.
template <class T>
YImage filled(int w, int h, T value) {
    return YImage(w, h, value);
}

// T must be the pixel type of the image; i counts pixels row by row and is not checked.
template <class T>
void setAt(YImage& img, std::size_t i, T v) {
    reinterpret_cast<T*>(img.data())[i] = v;
}

std::pair<double, double> levels(const YContrast& c, const YImage& img, const YImage* mask = nullptr) {
    // Starting values that no test expects, so a level left unwritten shows up in the comparison.
    double fg = -7, bg = -7;
    c(fg, bg, img, mask);
    return {fg, bg};
}

// The draws of one estimate with the standard generator: how many land on
// an index that is not 0 (and, with step, on a multiple of step).
std::uint32_t acceptedDraws(std::uint64_t pixels, std::uint32_t samples, std::uint32_t step = 1) {
    // Seed, modulus and number of draws must match the estimate, or the expected spreads below are
    // wrong.
    std::mt19937 g(1000000);
    std::uint32_t n = 0;
    const std::uint64_t draws = std::min<std::uint64_t>(samples, pixels);
    for (std::uint64_t i = 0; i < draws; ++i) {
        // The modulus is pixels - 1, so the last pixel is never drawn and pixels must be at least
        // 2. With exactly 2 each draw is 0 and none counts, which is why the 2 x 1 image below
        // gives (1, 0).
        const std::uint32_t j = g() % std::uint32_t(pixels - 1);
        if (j != 0 && j % step == 0) ++n;
    }
    return n;
}

}  // namespace

TEST(Contrast, DegenerateImages) {
    const YContrast c;
    using P = std::pair<double, double>;
    // (1, 0) is the answer when no sample is left. A single pixel skips the sampling and gives its
    // own value over 0, even under a mask that is set.
    EXPECT_EQ(levels(c, YImage()), P(1, 0));
    const YImage emptyMask;
    EXPECT_EQ(levels(c, YImage(), &emptyMask), P(1, 0));
    EXPECT_EQ(levels(c, filled<int>(1, 1, -17)), P(-17, 0));
    const YImage oneMask = filled<int>(1, 1, 1);
    EXPECT_EQ(levels(c, filled<float>(1, 1, 2.5f), &oneMask), P(2.5, 0));
    EXPECT_EQ(levels(c, filled<unsigned>(2, 1, 50)), P(1, 0));
    EXPECT_EQ(levels(YContrast(6, 0), filled<unsigned>(30, 30, 50)), P(1, 0));
    EXPECT_EQ(levels(c, filled<unsigned short>(30, 30, 0)), P(1, 0));
    // Negative pixels never agree with a neighbour.
    EXPECT_EQ(levels(c, filled<int>(30, 30, -5)), P(1, 0));
    EXPECT_EQ(levels(c, filled<double>(30, 30, -5)), P(1, 0));
}

TEST(Contrast, ConstantImagesAcrossTypes) {
    // All pixels c: sigma = c / sqrt(n - 1), n the draws that did not land on 0.
    const YContrast c(6, 10000);
    // floor is the lowest background allowed. For most types it is the constant itself, which
    // lifts value - 6 * sigma back to value.
    const auto check = [&](const YImage& img, double value, double floor) {
        const double n = acceptedDraws(img.size(), 10000);
        const auto [fg, bg] = levels(c, img);
        const double sigma = value / std::sqrt(n - 1);
        EXPECT_NEAR(fg, value + 6 * sigma, 1e-9 * value) << datatypes::typeStr(img.type()) << img.typeBits();
        EXPECT_NEAR(bg, std::max(value - 6 * sigma, floor), 1e-9 * value);
    };
    // 40 x 30 has 1200 pixels, so 1200 draws are made and not 10000.
    check(filled<unsigned char>(40, 30, 200), 200, 200);
    check(filled<short>(100, 100, 1000), 1000, 1000);
    check(filled<unsigned>(300, 200, 70000), 70000, 70000);
    check(filled<long long>(300, 200, 5), 5, 5);
    check(filled<float>(300, 200, 12.5f), 12.5, 12.5);
    check(filled<double>(300, 200, 12.5), 12.5, 12.5);
    check(filled<bool>(300, 200, true), 1, 1);
    // The patterns of -1 and -2 in unsigned 32- and 64-bit images are no floor.
    check(filled<unsigned>(300, 200, 4294967295u), 4294967295.0, 0);
    check(filled<unsigned>(300, 200, 4294967294u), 4294967294.0, 0);
    check(filled<unsigned>(300, 200, 4294967293u), 4294967293.0, 4294967293.0);
    check(filled<unsigned long long>(300, 200, ~0ull), 18446744073709551615.0, 0);
    // With a = 0 the levels are the mean and the mean plus one.
    const auto [fg, bg] = levels(YContrast(0, 1000), filled<unsigned>(50, 50, 40));
    EXPECT_DOUBLE_EQ(fg, 41);
    EXPECT_DOUBLE_EQ(bg, 40);
    // Reproducible.
    EXPECT_EQ(levels(c, filled<unsigned>(300, 200, 777)), levels(c, filled<unsigned>(300, 200, 777)));
}

TEST(Contrast, MaskValues) {
    const YContrast c(6, 5000);
    const YImage img = filled<unsigned>(60, 50, 100);
    const auto unmasked = levels(c, img);
    struct Case {
        YImage mask;
        bool masks;
    };
    // The integer cases fit a test of the low five bits: 33 & 31 = 1 masks, while 32, 64, -32768
    // and 1 << 40 leave 0 there. Floating masks are compared with zero as they are, since 0.5 cut
    // to an integer would not mask.
    const Case cases[] = {
        {filled<int>(60, 50, 32), false},
        {filled<int>(60, 50, 33), true},
        {filled<int>(60, 50, -1), true},
        {filled<int>(60, 50, 64), false},
        {filled<short>(60, 50, -32768), false},
        {filled<unsigned char>(60, 50, 16), true},
        {filled<unsigned long long>(60, 50, 1ull << 40), false},
        {filled<float>(60, 50, 0.5f), true},
        {filled<double>(60, 50, 0.0), false},
        {filled<bool>(60, 50, true), true},
        {filled<bool>(60, 50, false), false},
        {filled<int>(61, 50, 1), false},  // another size: ignored
    };
    for (const Case& k : cases) {
        // The mask is uniform, so either no sample is left and the result is (1, 0), or the draws
        // are the same as without a mask and the levels agree exactly.
        const auto got = levels(c, img, &k.mask);
        if (k.masks)
            EXPECT_EQ(got, std::make_pair(1.0, 0.0))
                << datatypes::typeStr(k.mask.type()) << k.mask.typeBits();
        else
            EXPECT_EQ(got, unmasked) << datatypes::typeStr(k.mask.type()) << k.mask.typeBits();
    }
}

TEST(Contrast, OnlyTheDrawnPixelIsMasked) {
    // Odd pixels masked: only even draws count, but the odd pixels still act
    // as neighbours.
    const int w = 200, h = 100;
    YImage mask = filled<unsigned>(w, h, 0);
    YImage img = filled<unsigned>(w, h, 400);
    for (std::size_t i = 1; i < img.size(); i += 2) setAt<unsigned>(mask, i, 1);
    // The width is even, so odd indices are odd columns, and step 2 counts just the draws on
    // unmasked pixels.
    const double n = acceptedDraws(img.size(), 10000, 2);
    const auto [fg, bg] = levels(YContrast(2, 10000), img, &mask);
    EXPECT_NEAR(fg, 400 + 2 * 400 / std::sqrt(n - 1), 1e-9);
    EXPECT_EQ(bg, 400);
    // Each even pixel of 400 now has 4000 beside it in its row. No drawn pixel agrees with its
    // neighbours any more, which shows that masked pixels are still read as neighbours.
    for (std::size_t i = 1; i < img.size(); i += 2) setAt<unsigned>(img, i, 4000);
    EXPECT_EQ(levels(YContrast(2, 10000), img, &mask), std::make_pair(1.0, 0.0));
}

TEST(Contrast, MetadataMaskAndTypeErrors) {
    YImage img = filled<unsigned>(40, 40, 100);
    img.optionalData().set_pixel_mask(filled<unsigned>(40, 40, 1));
    const YContrast c;
    EXPECT_EQ(levels(c, img), std::make_pair(1.0, 0.0));
    const YImage clear = filled<unsigned>(40, 40, 0);
    EXPECT_NE(levels(c, img, &clear), std::make_pair(1.0, 0.0));
    // A given mask of another size is ignored, and the metadata mask too.
    const YImage wrong = filled<unsigned>(41, 40, 1);
    // Both masks are set everywhere, so using either one would give (1, 0).
    EXPECT_NE(levels(c, img, &wrong), std::make_pair(1.0, 0.0));

    // A mask without a pixel type. The image is empty too, so the type check must come before the
    // early answer for empty images.
    const YImage none(image::YHeapImage(std::allocator<char>(), datatypes::NONE, 0));
    try {
        levels(c, YImage(), &none);
        ADD_FAILURE();
    } catch (const YNotImplementedException& e) {
        EXPECT_STREQ(e.what(), "Missing implementation for type NONE of size 0");
    }
    // The image type is checked in the same way: 24-bit integers are refused even with no pixels.
    EXPECT_THROW(levels(c, YImage(0, 0, datatypes::INT, 3)), YNotImplementedException);
}

TEST(Contrast, NonFiniteFloatsTakeNoPart) {
    YImage img = filled<float>(100, 100, 50.0f);
    const auto clean = levels(YContrast(), img);
    for (std::size_t i = 0; i < img.size(); i += 7)
        setAt<float>(img, i, std::numeric_limits<float>::quiet_NaN());
    // Some of these land on a NaN, such as i = 14, and replace it. Together the two loops spoil 17
    // of every 77 pixels, about 22%.
    for (std::size_t i = 3; i < img.size(); i += 11)
        setAt<float>(img, i, std::numeric_limits<float>::infinity());
    const auto [fg, bg] = levels(YContrast(), img);
    // One NaN or infinity taken into the sums would make the level non-finite.
    EXPECT_TRUE(std::isfinite(fg));
    EXPECT_EQ(bg, 50);
    EXPECT_GT(fg, 50);
    EXPECT_NE(std::make_pair(fg, bg), clean);  // fewer samples, wider spread
}
