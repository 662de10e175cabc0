// The typed colour kernel, reached through the pixel-type dispatch: levels,
// ramps, saturation, mask marks and formats for every image and mask type.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YColorTable.h>
#include "Rgb_impl.h"
#include "color_test_support.h"

using namespace halvren;
using namespace halvren::imglib;
using namespace halvren::imglib::detail;
using colortest::indexTable;
using colortest::kBlack;
using datatypes::YElement;
using datatypes::YStorage;

namespace {

// Expected colours in the index tables: L(i) is entry i of the linear part, G(i) entry i of the
// logarithmic part. The offset 0x10000 keeps the two apart, so a failed comparison shows both the
// ramp and the index that were taken.
constexpr std::uint32_t L(int i) { return i; }
constexpr std::uint32_t G(int i) { return 0x10000 + i; }
constexpr std::uint32_t kDefective = 0xdef, kSaturated = 0x5a7;

// The plane only points into v, which must outlive it. The element type gives the type and bits
// that the dispatch chooses a kernel by.
template <class T>
PixelPlane planeOf(const std::vector<YStorage<T>>& v, std::uint64_t w, std::uint64_t h) {
    return PixelPlane{YElement<T>::type, YElement<T>::bits, v.empty() ? nullptr : v.data(), w, h, w * h};
}
// Null data means no mask. The type is still a supported one, so that the dispatch has a mask type
// to choose by and does not refuse the call.
const PixelPlane noMask{datatypes::INT, 32, nullptr, 0, 0, 0};

// rgb is taken by value because setOutput changes it; the caller's object can be used again for
// other areas. The result holds the area's rows one after another, area.width pixels each.
std::vector<std::uint32_t> run(Rgb rgb, const PixelPlane& image, const PixelPlane& mask, RgbArea area) {
    std::vector<std::uint32_t> out(area.width * area.height);
    rgb.setOutput(area, out.data());
    mapColours(rgb, image, mask);
    return out;
}
std::vector<std::uint32_t> run(const Rgb& rgb, const PixelPlane& image, const PixelPlane& mask = noMask) {
    return run(rgb, image, mask, RgbArea{0, 0, image.width, image.height});
}

// Sends a single value through the whole dispatch as a 1 x 1 image, unlike Rgb::colourOf, which
// the cache test calls directly.
template <class T>
std::uint32_t colourOf(const Rgb& rgb, T v) {
    const std::vector<YStorage<T>> px{static_cast<YStorage<T>>(v)};
    return run(rgb, planeOf<T>(px, 1, 1))[0];
}

// A logFg that is not above fg, such as 0, leaves the logarithmic part unused.
struct Levels {
    double fg, bg, logFg;
};
Rgb rgbOf(const YColorTable& t, Levels l, int cutoff = 0, bool defective = false, bool saturated = false,
          const std::string& format = "ARGB") {
    return Rgb(l.fg, l.bg, l.logFg, t, format, cutoff, defective, saturated);
}

// Runs f.template operator()<T>() for every element type.
template <class F>
void forEachType(F&& f) {
    // The type list is passed only to deduce Ts; the fold then calls f once per type, in list
    // order. A return inside f skips that one type, not the rest.
    [&]<class... Ts>(datatypes::YTypeList<Ts...>) {
        (f.template operator()<Ts>(), ...);
    }(datatypes::AllElementTypes{});
}

// Tells whether v can be converted to T's storage without losing a fraction or leaving its range.
// Callers test this first, because converting a double that is out of range to an integer is
// undefined. Floating types take any value, even one they must round.
template <class T>
bool fits(double v) {
    if constexpr (std::is_floating_point_v<T>)
        return true;
    else if constexpr (std::is_same_v<T, bool>)
        return v == 0 || v == 1;
    else
        return v == std::trunc(v) && v >= double(std::numeric_limits<YStorage<T>>::lowest()) &&
               v <= double(std::numeric_limits<YStorage<T>>::max());
}

}  // namespace

// Expected colours of single values, each checked for every element type that
// holds the value (integer and floating types alike where the rule agrees).
TEST(ColorKernel, LevelsOfLinearAndLogarithmicRamps) {
    // Linear and logarithmic sizes: 256 + 0, 256 + 768 and 256 + 1 colours.
    const YColorTable lin256 = indexTable(256, 0), hdr = indexTable(256, 768), one = indexTable(256, 1);
    struct Case {
        // intOnly and floatOnly mark values for which the two families of types give different
        // colours, or which are meant for one of them alone.
        const YColorTable* t;
        Levels l;
        double v;
        std::uint32_t want;
        bool intOnly = false, floatOnly = false;
    };
    // The linear index is the distance from the background times 256 / (fg - bg), cut to a whole
    // number: 99 gives 253.44, so L(253). The foreground itself would give 256 and is held at 255.
    // With 768 logarithmic colours the index runs over 767 steps: 1000 lies halfway between 100
    // and 10000 on a log scale, 383.5, so G(383), and 2000 gives 498.96, so G(498).
    const Case cases[] = {
        // Linear only: foreground 100, background 0.
        {&lin256, {100, 0, 0}, -5, L(0)},
        {&lin256, {100, 0, 0}, 0, L(0)},
        {&lin256, {100, 0, 0}, 1, L(2)},
        {&lin256, {100, 0, 0}, 50, L(128)},
        {&lin256, {100, 0, 0}, 99, L(253)},
        {&lin256, {100, 0, 0}, 100, L(255)},
        {&lin256, {100, 0, 0}, 150000, L(255)},
        {&lin256, {100, 0, 0}, 99999, L(255)},
        {&lin256, {100, 0, 0}, 100000, L(255)},
        // Linear and logarithmic: foreground 100, background 0, log foreground 10000.
        {&hdr, {100, 0, 1e4}, 50, L(128)},
        {&hdr, {100, 0, 1e4}, 100, G(0)},
        {&hdr, {100, 0, 1e4}, 150, G(67)},
        {&hdr, {100, 0, 1e4}, 1000, G(383)},
        {&hdr, {100, 0, 1e4}, 2000, G(498)},
        {&hdr, {100, 0, 1e4}, 9999, G(766)},
        {&hdr, {100, 0, 1e4}, 10000, G(767)},
        {&hdr, {100, 0, 1e4}, 150000, G(767)},
        {&hdr, {100, 0, 1e4}, 0.3, L(0), false, true},
        {&hdr, {100, 0, 1e4}, 0.39, L(0), false, true},
        {&hdr, {100, 0, 1e4}, 0.4, L(1), false, true},
        {&hdr, {100, 0, 1e4}, 99.9, L(255), false, true},
        // Log foreground not above the foreground: no logarithmic part in use.
        {&hdr, {100, 0, 100}, 5000, L(255)},
        {&hdr, {100, 0, 50}, 100, L(255)},
        // Whole distances for integers: background 0.5, foreground 10.
        {&lin256, {10, 0.5, 0}, 1, L(0), true},
        {&lin256, {10, 0.5, 0}, 2, L(26), true},
        {&lin256, {10, 0.5, 0}, 3, L(53), true},
        {&lin256, {10, 0.5, 0}, 2, L(40), false, true},
        {&lin256, {10.5, 0.5, 0}, 1, L(0), true},
        {&lin256, {10.5, 0.5, 0}, 2, L(25), true},
        {&lin256, {10.5, 0.5, 0}, 1, L(12), false, true},
        {&lin256, {10.5, 0.5, 0}, 2, L(38), false, true},
        // Equal foreground and background.
        {&hdr, {5, 5, 100}, 4, L(0)},
        {&hdr, {5, 5, 100}, 5, G(0)},
        {&hdr, {5, 5, 100}, 6, G(0)},
        {&hdr, {5, 5, 100}, 100, G(767)},
        {&hdr, {5, 5, 100}, 1000, G(767)},
        {&lin256, {5, 5, 0}, 4, L(0)},
        {&lin256, {5, 5, 0}, 5, L(255)},
        // Foreground below background.
        {&hdr, {5, 10, 100}, 4, L(0)},
        {&hdr, {5, 10, 100}, 7, G(0)},
        {&hdr, {5, 10, 100}, 100, G(767)},
        {&lin256, {5, 10, 0}, 7, L(255)},
        // A logarithmic part of one colour.
        {&one, {100, 0, 1e4}, 100, G(0)},
        {&one, {100, 0, 1e4}, 5000, G(0)},
        {&one, {100, 0, 1e4}, 1e4, G(0)},
        // Negative backgrounds: the distance is never wrapped to the pixel type.
        {&lin256, {200, -200, 0}, 0, L(128)},
        {&lin256, {100, -300, 0}, 0, L(192)},
        {&lin256, {100, -300, 0}, 1, L(192), true},
        {&lin256, {90, -10, 0}, -9.7, L(0), false, true},
        {&lin256, {90, -10, 0}, -9.6, L(1), false, true},
        {&lin256, {90, -10, 0}, 0, L(25)},
        {&lin256, {90, -10, 0}, 89.99, L(255), false, true},
    };
    int checked = 0;
    // Integer pixels have their distance cut to a whole number before scaling. With background 0.5
    // and foreground 10, the value 2 is 1.5 away: an integer counts 1 and gets 256 / 9.5 = 26, a
    // float keeps 1.5 and gets 40. With background -300 and foreground 100, the value 0 is 300
    // away, more than a byte holds, and must still give 300 * 256 / 400 = 192.
    for (const Case& c : cases) {
        const Rgb rgb = rgbOf(*c.t, c.l);
        forEachType([&]<class T>() {
            constexpr bool isFloat = std::is_floating_point_v<T>;
            // bool is left out because it follows a distance rule of its own, checked in the next
            // test. The conversion T(c.v) below relies on fits having been asked here.
            if (std::is_same_v<T, bool> || !fits<T>(c.v) || (c.intOnly && isFloat) ||
                (c.floatOnly && !isFloat))
                return;
            EXPECT_EQ(colourOf<T>(rgb, T(c.v)), c.want)
                << "value " << c.v << " fg " << c.l.fg << " bg " << c.l.bg << " logFg " << c.l.logFg << " as "
                << datatypes::typeStr(YElement<T>::type) << YElement<T>::bits;
            ++checked;
        });
    }
    // Guards against the filter above skipping so much that the test passes without checking
    // anything.
    EXPECT_GT(checked, 300);
}

// Values at the edges of the types: the two bools, NaN and infinities, and 64-bit integers that a
// double cannot hold exactly.
TEST(ColorKernel, BoolNonFiniteAndWideIntegers) {
    const YColorTable lin256 = indexTable(256, 0), hdr = indexTable(256, 768);
    // A bool above the background is one whole step from it.
    EXPECT_EQ(colourOf<bool>(rgbOf(lin256, {1.2, 0.5, 0}), true), L(255));
    // false lies below the background of 0.5 and gets the first colour. true is only 0.5 above it
    // but counts as 1, and 1 * 256 / 0.7 is past the end, hence 255 in the line before.
    EXPECT_EQ(colourOf<bool>(rgbOf(lin256, {1.2, 0.5, 0}), false), L(0));
    // Both values lie above -0.5, so both count as one step: 256 / 2.5 = 102.4. An ordinary
    // integer rule would tell them apart.
    EXPECT_EQ(colourOf<bool>(rgbOf(lin256, {2, -0.5, 0}), false), L(102));
    EXPECT_EQ(colourOf<bool>(rgbOf(lin256, {2, -0.5, 0}), true), L(102));

    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // The saturation cut-off is 0 here. NaN gets the first colour even with saturation on, since
    // no comparison with it holds, while -0.0 equals 0 and so reaches the cut-off. Infinity takes
    // the last colour of the table unless saturation claims it first.
    for (auto [t, sat, v, want] : std::vector<std::tuple<const YColorTable*, bool, double, std::uint32_t>>{
             {&lin256, false, nan, L(0)},
             {&hdr, false, nan, L(0)},
             {&hdr, true, nan, L(0)},
             {&lin256, false, inf, L(255)},
             {&hdr, false, inf, G(767)},
             {&hdr, true, inf, kSaturated},
             {&hdr, false, -inf, L(0)},
             {&hdr, true, -0.0, kSaturated},
             {&hdr, true, -1, L(0)}}) {
        const Rgb rgb = rgbOf(*t, {100, 0, 1e4}, 0, false, sat);
        EXPECT_EQ(colourOf<float>(rgb, float(v)), want) << v;
        EXPECT_EQ(colourOf<double>(rgb, v), want) << v;
    }

    // 64-bit values are compared with the levels exactly: 2^63 - 1 and
    // 2^64 - 1 lie below foregrounds of 2^63 and 2^64.
    const Rgb wide63 = rgbOf(hdr, {9223372036854775808.0, 0, 1e30});
    // As a double, 2^63 - 1 rounds up to 2^63 and would count as having reached the foreground,
    // giving G(0) in place of L(255).
    EXPECT_EQ(colourOf<long long>(wide63, std::numeric_limits<long long>::max()), L(255));
    EXPECT_EQ(colourOf<unsigned long long>(wide63, 9223372036854775808ull), G(0));
    const Rgb wide64 = rgbOf(hdr, {18446744073709551616.0, 0, 1e30});
    // The same at the top of the unsigned range, where 2^64 - 1 would round to 2^64.
    EXPECT_EQ(colourOf<unsigned long long>(wide64, std::numeric_limits<unsigned long long>::max()), L(255));
    // The smallest value equals the background, so its distance is 0.
    EXPECT_EQ(colourOf<long long>(rgbOf(lin256, {100, -9223372036854775808.0, 0}),
                                  std::numeric_limits<long long>::min()),
              L(0));
}

TEST(ColorKernel, Saturation) {
    const YColorTable hdr = indexTable(256, 768);
    // The cut-off belongs to the saturated range: 1000 is marked, 999 is not.
    const Rgb at1000 = rgbOf(hdr, {100, 0, 1e4}, 1000, false, true);
    // Same cut-off with marking switched off, so the value 5000 keeps a ramp colour.
    const Rgb off = rgbOf(hdr, {100, 0, 1e4}, 1000, false, false);
    const Rgb negative = rgbOf(hdr, {100, 0, 1e4}, -5, false, true);
    forEachType([&]<class T>() {
        if constexpr (!std::is_same_v<T, bool>) {
            // Leaves out the 8-bit types, which cannot hold the values around this cut-off.
            if (fits<T>(5000)) {
                EXPECT_EQ(colourOf<T>(at1000, T(1000)), kSaturated);
                EXPECT_EQ(colourOf<T>(at1000, T(5000)), kSaturated);
                EXPECT_NE(colourOf<T>(at1000, T(999)), kSaturated);
                EXPECT_NE(colourOf<T>(off, T(5000)), kSaturated);
            }
            // Zero is above -5 in every type. Were the cut-off converted to an unsigned 32-bit
            // pixel type, it would become 4294967291 and zero would wrongly stay below it.
            EXPECT_EQ(colourOf<T>(negative, T(0)), kSaturated);
            if (fits<T>(-5)) {
                EXPECT_EQ(colourOf<T>(negative, T(-5)), kSaturated);
            }
            if (fits<T>(-6)) {
                // One below the cut-off, and also below the background, hence the first linear
                // colour.
                EXPECT_EQ(colourOf<T>(negative, T(-6)), L(0));
            }
        }
    });
    // Unsigned pixels against a negative cut-off: every value, also past the cache.
    EXPECT_EQ(colourOf<unsigned>(negative, 100000u), kSaturated);
    EXPECT_EQ(colourOf<unsigned>(negative, 4294967295u), kSaturated);
    EXPECT_EQ(colourOf<unsigned long long>(negative, ~0ull), kSaturated);
}

// Mask values and what they give, for every mask type that holds them.
TEST(ColorKernel, MaskMarksForEveryMaskType) {
    // Foreground 100 and background 0 are used throughout, so an unmarked pixel of 50 gives 50 *
    // 2.56 = 128.
    const YColorTable lin256 = indexTable(256, 0);
    const double value = 50;  // L(128), and saturated at cutoff 10
    struct Case {
        double m;
        bool defective;
        bool saturated;
        std::uint32_t want;
    };
    // The magnitude of an integer mask value works as a set of bits. Bit 0 is a gap; 2, 4 and 16
    // mean defective, but only when defective marking is on; 32 means neither. Bits combine: 3 is
    // defective with marking on and a gap with it off, 33 is still a gap, and 64 + 4 is defective
    // because of the 4.
    const Case cases[] = {
        {0, true, false, L(128)},
        {1, false, false, kBlack},
        {1, true, false, kBlack},
        {-1, false, false, kBlack},
        {-1, true, false, kBlack},
        {2, true, false, kDefective},
        {2, false, false, L(128)},
        {-2, true, false, kDefective},
        {-2, false, false, L(128)},
        {3, true, false, kDefective},
        {3, false, false, kBlack},
        {32, true, false, L(128)},
        {33, false, false, kBlack},
        {16, true, false, kDefective},
        {64 + 4, true, false, kDefective},
        // Mask colours come before saturation.
        {1, false, true, kBlack},
        {0, false, true, kSaturated},
        {32, false, true, kSaturated},
    };
    for (const Case& c : cases) {
        const Rgb rgb = rgbOf(lin256, {100, 0, 0}, 10, c.defective, c.saturated);
        forEachType([&]<class M>() {
            // A bool mask is tried with every case, also with values other than 0 and 1, because a
            // nonzero byte of any kind must read as a gap.
            if (!fits<M>(c.m) && !std::is_same_v<M, bool>) return;
            const std::vector<std::uint32_t> px{std::uint32_t(value)};
            // A bool mask's byte is the value's low byte (-1: 0xff), converted
            // as an integer: a negative double to an unsigned byte is undefined.
            const std::vector<YStorage<M>> mv{std::is_same_v<M, bool>
                                                  ? static_cast<YStorage<M>>(static_cast<long long>(c.m))
                                                  : static_cast<YStorage<M>>(c.m)};
            const std::uint32_t got = run(rgb, planeOf<unsigned>(px, 1, 1), planeOf<M>(mv, 1, 1))[0];
            // The table holds the result for integer masks; the two other families replace it
            // below.
            std::uint32_t want = c.want;
            if constexpr (std::is_floating_point_v<M>) {
                want = c.saturated ? kSaturated : L(128);  // floating masks are not read
            } else if constexpr (std::is_same_v<M, bool>) {
                // A bool mask has no defective mark, so even 2 with defective marking on gives a
                // gap.
                want = c.m != 0 ? kBlack : (c.saturated ? kSaturated : L(128));  // gaps only
            }
            EXPECT_EQ(got, want) << "mask " << c.m << " as " << datatypes::typeStr(YElement<M>::type)
                                 << YElement<M>::bits << " defective " << c.defective;
        });
    }
    // The most negative value of a signed mask marks nothing; the byte 0xff is
    // -1 (a gap) in signed masks and defective in unsigned ones.
    const Rgb def = rgbOf(lin256, {100, 0, 0}, 0, true, false);
    const std::vector<std::uint32_t> px{50};
    // The mask type follows from the argument's type, which is why the calls below cast their
    // values.
    auto withMask = [&]<class M>(M m, const Rgb& rgb) {
        const std::vector<YStorage<M>> mv{static_cast<YStorage<M>>(m)};
        return run(rgb, planeOf<unsigned>(px, 1, 1), planeOf<M>(mv, 1, 1))[0];
    };
    // The most negative value has only its top bit set, in any width, so none of the marking bits
    // is present: -128 has magnitude 128.
    EXPECT_EQ(withMask(std::numeric_limits<long long>::min(), def), L(128));
    EXPECT_EQ(withMask(std::numeric_limits<int>::min(), def), L(128));
    EXPECT_EQ(withMask(static_cast<char>(-128), def), L(128));
    EXPECT_EQ(withMask(static_cast<char>(-1), def), kBlack);
    EXPECT_EQ(withMask(static_cast<signed char>(-1), def), kBlack);
    // Read as 255, the byte has the gap bit and the defective bits set, and defective wins while
    // it is on. Read as -1 its magnitude is 1, a gap alone.
    EXPECT_EQ(withMask(static_cast<unsigned char>(0xff), def), kDefective);
    // With defective marking off, the gap bit of 255 is what remains.
    EXPECT_EQ(withMask(static_cast<unsigned char>(0xff), rgbOf(lin256, {100, 0, 0})), kBlack);
}

// Every pair of image and mask types reaches its own kernel through the
// dispatch: a 4 x 2 frame with a gap, a defective pixel, a value past the
// foreground and a saturated one.
TEST(ColorKernel, AllTypePairsThroughTheDispatch) {
    const YColorTable hdr = indexTable(256, 768);
    // Cut-off 120 with both kinds of marking on, so that one frame can show ramp, gap, defective
    // and saturated colours together.
    const Rgb rgb = rgbOf(hdr, {100, 0, 1e4}, 120, true, true);
    int pairs = 0;
    forEachType([&]<class T>() {
        forEachType([&]<class M>() {
            std::vector<YStorage<T>> px;
            std::vector<std::uint32_t> want;
            if constexpr (std::is_same_v<T, bool>) {
                // The bool 1 is one step above background 0: 2.56, cut to 2.
                px = {0, 1, 1, 0, 1, 0, 0, 1};
                want = {L(0), L(2), L(2), L(0), L(2), L(0), L(0), L(2)};
            } else {
                // 127 is the largest value every non-bool type holds, and it lies above the
                // cut-off of 120. 110 is past the foreground but not saturated: 767 * log(1.1) /
                // log(100) = 15.87, so G(15).
                px = {0, 50, 100, 110, 127, 99, 1, 7};
                want = {L(0), L(128), G(0), G(15), kSaturated, L(253), L(2), L(17)};
            }
            // Unmarked by default; only the pixels 1 and 6 are given marks, and want is corrected
            // for them below.
            std::vector<YStorage<M>> mv(8, 0);
            mv[1] = 1;                                          // gap
            if constexpr (!std::is_same_v<M, bool>) mv[6] = 4;  // defective
            // Floating masks are ignored, so for them want stays as the image alone gives it. A
            // bool mask changes just the gap pixel.
            if constexpr (!std::is_floating_point_v<M>) {
                want[1] = kBlack;
                if constexpr (!std::is_same_v<M, bool>) want[6] = kDefective;
            }
            EXPECT_EQ(run(rgb, planeOf<T>(px, 4, 2), planeOf<M>(mv, 4, 2)), want)
                << datatypes::typeStr(YElement<T>::type) << YElement<T>::bits << " with mask "
                << datatypes::typeStr(YElement<M>::type) << YElement<M>::bits;
            ++pairs;
        });
    });
    // 12 image types times 12 mask types. A type added to AllElementTypes changes this number.
    EXPECT_EQ(pairs, 144);
}

// When image and mask are both unsupported, the message names the image, so callers see a
// predictable text.
TEST(ColorKernel, UnsupportedTypesAreNamedImageFirst) {
    const YColorTable lin256 = indexTable(256, 0);
    const Rgb rgb = rgbOf(lin256, {100, 0, 0});
    const std::vector<std::uint32_t> px{1};
    const PixelPlane good = planeOf<unsigned>(px, 1, 1);
    // The planes point at real memory and have a plausible size; only the combination of type and
    // bits is one that no kernel exists for.
    const PixelPlane uint24{datatypes::UINT, 24, px.data(), 1, 1, 1};
    const PixelPlane bool16{datatypes::BOOL, 16, px.data(), 1, 1, 1};
    // Turns the expected exception into its text. An exception of another kind passes through and
    // fails the test.
    const auto message = [&](const PixelPlane& image, const PixelPlane& mask) -> std::string {
        try {
            run(rgb, image, mask);
        } catch (const YNotImplementedException& e) {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_EQ(message(uint24, good), "Missing implementation for type UINT of size 24");
    EXPECT_EQ(message(good, bool16), "Missing implementation for type BOOL of size 16");
    EXPECT_EQ(message(uint24, bool16), "Missing implementation for type UINT of size 24");
    // An absent mask does not hide an unsupported image type.
    EXPECT_EQ(message(bool16, noMask), "Missing implementation for type BOOL of size 16");
}

TEST(ColorKernel, FormatsAndTables) {
    // These are the library's own tables, not index tables, so real colours are compared and the
    // byte order of the format shows.
    const YColorTable& hdr = YColorTable::hdr();
    for (const char* f : {"ARGB", "argb", "Argb"}) {
        const Rgb rgb = rgbOf(hdr, {100, 0, 1e4}, 0, true, false, f);
        EXPECT_EQ(rgb.black(), 0xff000000u);
        // 0xff408000 has alpha in the top byte. RGBA moves it to the lowest one, giving 0x408000ff
        // in the loop below; upper and lower case may be mixed.
        EXPECT_EQ(rgb.defective(), 0xff408000u);
        EXPECT_EQ(colourOf<int>(rgb, 0), 0xffffffffu);
    }
    for (const char* f : {"RGBA", "rgba", "rGbA"}) {
        const Rgb rgb = rgbOf(hdr, {100, 0, 1e4}, 0, true, true, f);
        EXPECT_EQ(rgb.black(), 0x000000ffu);
        EXPECT_EQ(rgb.defective(), 0x408000ffu);
        EXPECT_EQ(rgb.saturated(), 0x0000ffffu);
        // White reads the same in both byte orders, so it checks the table's ends rather than the
        // order.
        EXPECT_EQ(colourOf<int>(rgb, -1), 0xffffffffu);
        EXPECT_EQ(colourOf<int>(rgbOf(hdr, {100, 0, 1e4}, 0, false, false, f), 10000), 0xffffffffu);
        EXPECT_EQ(colourOf<int>(rgbOf(YColorTable::heat(), {100, 0, 0}, 0, false, false, f), 100),
                  0xffffffffu);
        // Opaque red does depend on the order: it would be 0xffff0000 as ARGB. This shows that
        // table entries are converted too, not just the fixed colours.
        EXPECT_EQ(colourOf<int>(rgbOf(YColorTable::heat(), {767, 0, 0}, 0, false, false, f), 256),
                  0xff0000ffu);
    }
    // The name must match whole: a missing letter, an empty string or a trailing space is refused,
    // and the message quotes the string as given.
    for (const char* f : {"BGRA", "bgra", "RGB", "", "ARGB "}) {
        try {
            rgbOf(hdr, {100, 0, 1e4}, 0, false, false, f);
            // Reached only if the constructor accepted the format.
            ADD_FAILURE() << f;
        } catch (const YRuntimeException& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Format string \"") + f + "\" unsupported");
        }
    }
    // A table without a linear part cannot be mapped.
    EXPECT_THROW(rgbOf(YColorTable(), {100, 0, 0}), YRuntimeException);
}

TEST(ColorKernel, AreaOfTheImage) {
    const YColorTable lin = indexTable(256, 0);
    // With foreground 256 and background 0 the scale is exactly 1, so a pixel below 256 gets its
    // own value as index.
    const Rgb rgb = rgbOf(lin, {256, 0, 0});
    std::vector<std::int16_t> px(20 * 10);
    // Each pixel holds its position, y * 20 + x, so an output colour tells which image pixel it
    // was read from.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::int16_t(i);
    std::vector<std::uint8_t> mv(px.size(), 0);
    // The gap is at x 5, y 4 of the full image. The area starts at 3, 2, so it must appear at
    // column 2, row 2 of the output: the mask is addressed in image coordinates, like the pixels.
    mv[4 * 20 + 5] = 1;
    const auto out =
        run(rgb, planeOf<short>(px, 20, 10), planeOf<unsigned char>(mv, 20, 10), RgbArea{3, 2, 10, 5});
    // Stops the test here on a wrong size, since the checks below index into out.
    ASSERT_EQ(out.size(), 50u);
    EXPECT_EQ(out[0], L(2 * 20 + 3));
    EXPECT_EQ(out[9], L(2 * 20 + 12));
    EXPECT_EQ(out[2 * 10 + 2], kBlack);
    // Last pixel of the area: x 3 + 9 = 12, y 2 + 4 = 6.
    EXPECT_EQ(out[4 * 10 + 9], L(6 * 20 + 12));
    // An area of zero width is allowed and produces no pixels.
    EXPECT_TRUE(run(rgb, planeOf<short>(px, 20, 10), noMask, RgbArea{3, 2, 0, 5}).empty());
}

// Values served from the colour cache take exactly the colour of the rule.
TEST(ColorKernel, CacheAgreesWithTheRule) {
    const YColorTable hdr = indexTable(256, 768);
    // A plain set of levels, one with a negative and fractional background, and one without a
    // linear range.
    for (const Levels l : {Levels{100, 0, 1e4}, Levels{3000, -20.5, 99999.5}, Levels{7, 7, 50}}) {
        // The cut-off of 90000 lies inside the values tried, so the change to the saturated colour
        // is compared as well.
        const Rgb rgb = rgbOf(hdr, l, 90000, false, true);
        // The values run from 0 to 209999, past the cut-off and past the highest log foreground of
        // the three sets.
        std::vector<std::uint32_t> px(210000);
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint32_t(i);
        const auto out = run(rgb, planeOf<unsigned>(px, px.size(), 1));
        // The whole-image result is compared with the rule applied to the single value. ASSERT
        // ends the test at the first difference instead of reporting thousands.
        for (std::size_t i = 0; i < px.size(); ++i) ASSERT_EQ(out[i], rgb.colourOf<unsigned>(px[i])) << i;
        std::vector<short> s(65536);
        // Every value a 16-bit short can hold, from -32768 to 32767, so negative pixels are
        // covered too.
        for (int i = 0; i < 65536; ++i) s[i] = short(i - 32768);
        const auto outS = run(rgb, planeOf<short>(s, s.size(), 1));
        for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(outS[i], rgb.colourOf<short>(s[i])) << s[i];
    }
}
