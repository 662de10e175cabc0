// YColorMap: the choice of the mask, viewports, errors and their order, and
// colour legends.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YThreads.h>
#include <yimage/YColorMap.h>
#include "color_test_support.h"

using namespace halvren;
using namespace halvren::imglib;
using colortest::indexTable;
using colortest::kBlack;

namespace {

// A w x h INT 32 image whose pixel (x, y) is x + 10 y.
YImage ramp(int w, int h) {
    // Each value tells where its pixel came from, as (3, 2) holds 23. Values repeat in rows wider
    // than 10, since (10, 0) and (0, 1) both hold 10.
    YImage img(w, h, datatypes::INT, 4);
    auto* p = reinterpret_cast<int*>(img.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = x + 10 * y;
    return img;
}

// Reads row by row without a bounds check, so the image needs four bytes a pixel and (x, y) must
// lie inside it.
std::uint32_t at(const YImage& img, int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(img.data())[std::size_t(y) * img.width() + x];
}

YImage maskOf(int w, int h, datatypes::Type type, unsigned bytes, int x, int y) {
    YImage m(w, h, type, bytes);
    // size() counts pixels, so the byte count needs the factor. Clearing the whole buffer first
    // leaves the pixel set below as the only mark.
    std::fill(m.data(), m.data() + m.size() * bytes, 0);
    m.data(x, y)[0] = 1;  // low byte: 1 in every integer type
    return m;
}

// With 256 colours over levels 0 to 256, one colour covers one unit, so a result pixel equals the
// image value. The largest value in the ramps, 19 + 90 = 109, stays inside the table.
const YColorTable lin256 = indexTable(256, 0);

}  // namespace

TEST(ColorMap, ResultImageAndMaskChoice) {
    YImage img = ramp(8, 6);
    const YImage plain = YColorMap::rgb(img, 256, 0, 0, lin256, "ARGB");
    EXPECT_EQ(plain.type(), datatypes::UINT);
    EXPECT_EQ(plain.typeBits(), 32u);
    EXPECT_EQ(plain.width(), 8);
    EXPECT_EQ(plain.height(), 6);
    EXPECT_FALSE(plain.optionalData().pixel_mask());
    EXPECT_EQ(at(plain, 3, 2), 23u);

    // The metadata mask counts when no mask is given; a given mask replaces it.
    img.optionalData().set_pixel_mask(maskOf(8, 6, datatypes::UINT, 4, 1, 1));
    EXPECT_EQ(at(YColorMap::rgb(img, 256, 0, 0, lin256, "ARGB"), 1, 1), kBlack);
    const YImage other = maskOf(8, 6, datatypes::INT, 2, 2, 2);
    const YImage withArg = YColorMap::rgb(img, 256, 0, 0, lin256, "ARGB", &other);
    EXPECT_EQ(at(withArg, 1, 1), 11u);
    EXPECT_EQ(at(withArg, 2, 2), kBlack);

    // A mask of another size is ignored, and the metadata mask is not used instead.
    const YImage wide = maskOf(9, 6, datatypes::UINT, 2, 1, 1);
    // The wide mask marks (1, 1) just as the metadata mask does, so equality with the unmasked
    // result shows that neither was applied.
    const YImage ignored = YColorMap::rgb(img, 256, 0, 0, lin256, "ARGB", &wide);
    EXPECT_EQ(ignored.size(), plain.size());
    EXPECT_TRUE(std::equal(ignored.data(), ignored.data() + 4 * ignored.size(), plain.data()));
}

TEST(ColorMap, ViewportsAreClippedToTheImage) {
    const YImage img = ramp(20, 10);
    // w and h are the size expected after clipping; (x0, y0) is the image pixel that must land at
    // (0, 0) of the result.
    struct Case {
        YRect viewport;
        int w, h, x0, y0;
    };
    // YRect(-2, -3, 10, 10) covers columns -2 to 7 and rows -3 to 6, which leaves 8 x 7 inside the
    // image. YRect(15, 8, 10, 10) is cut at the far edges to 20 - 15 = 5 by 10 - 8 = 2. Zero or
    // negative sizes and a viewport wholly outside give an empty result, not an error.
    const Case cases[] = {
        {YRect(3, 2, 10, 5), 10, 5, 3, 2},   {YRect(0, 0, 20, 10), 20, 10, 0, 0},
        {YRect(-2, -3, 10, 10), 8, 7, 0, 0}, {YRect(15, 8, 10, 10), 5, 2, 15, 8},
        {YRect(3, 2, 0, 5), 0, 0, 0, 0},     {YRect(30, 2, 5, 5), 0, 0, 0, 0},
        {YRect(3, 2, -4, 5), 0, 0, 0, 0},    {YRect(3, 2, 4, -5), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const YImage out = YColorMap::rgb(img, 256, 0, 0, lin256, "ARGB", nullptr, &c.viewport);
        EXPECT_EQ(out.size(), std::uint64_t(c.w) * c.h) << c.viewport.left() << "," << c.viewport.top();
        EXPECT_EQ(out.type(), datatypes::UINT);
        // An empty result has no corner pixels to read.
        if (out.size() == 0) continue;
        EXPECT_EQ(out.width(), c.w);
        EXPECT_EQ(out.height(), c.h);
        EXPECT_EQ(at(out, 0, 0), std::uint32_t(c.x0 + 10 * c.y0));
        // The two corners together fix offset and extent: for the viewport at (15, 8) the last
        // pixel must be 19 + 10 * 9 = 109.
        EXPECT_EQ(at(out, c.w - 1, c.h - 1), std::uint32_t(c.x0 + c.w - 1 + 10 * (c.y0 + c.h - 1)));
    }
}

TEST(ColorMap, TypeErrorsComeFirstAndNameTheImageFirst) {
    const YImage good = ramp(2, 2);
    const YImage uint24(2, 2, datatypes::UINT, 3);
    const YImage bool16(2, 2, datatypes::BOOL, 2);
    // The fallback string matches none of the expected texts, so a call that does not throw fails
    // its comparison too.
    const auto message = [](const YImage& img, const YImage* mask, const char* format) -> std::string {
        try {
            YColorMap::rgb(img, 1, 0, 2, lin256, format, mask);
        } catch (const YException& e) {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_EQ(message(uint24, &good, "RGBA"), "Missing implementation for type UINT of size 24");
    EXPECT_EQ(message(good, &bool16, "RGBA"), "Missing implementation for type BOOL of size 16");
    EXPECT_EQ(message(uint24, &bool16, "RGBA"), "Missing implementation for type UINT of size 24");
    EXPECT_EQ(message(uint24, &good, "BGRA"), "Missing implementation for type UINT of size 24");
    // Once the types pass, the format is checked, and the message quotes it as it was given.
    EXPECT_EQ(message(good, nullptr, "bgra"), "Format string \"bgra\" unsupported");
    // Even empty images are checked by type.
    EXPECT_THROW(YColorMap::rgb(YImage(0, 0, datatypes::UINT, 3), 1, 0, 2, lin256), YNotImplementedException);
}

TEST(ColorMap, LegendWithLogarithmicHalf) {
    YImage legend(20, 200, datatypes::UINT, 4);
    std::map<int, double> ticks;
    YColorMap::legend(legend, ticks, 100, 0, 10000, YColorTable::hdr(), "ARGB");
    ASSERT_EQ(legend.width(), 20);
    ASSERT_EQ(legend.height(), 200);
    const YColorTable& hdr = YColorTable::hdr();
    EXPECT_EQ(at(legend, 0, 0), hdr.linData()[0]);
    // Row 99 is level 100, so one row is worth 100 / 99. Row 50 is then 50.505, and 50.505 * 2.56
    // = 129.3 is cut to colour 129.
    EXPECT_EQ(at(legend, 19, 50), hdr.linData()[129]);  // level 50.5 as a float, 2.56 colours a unit
    EXPECT_EQ(at(legend, 5, 99), hdr.logData()[0]);     // level 100
    EXPECT_EQ(at(legend, 5, 100), hdr.logData()[0]);
    EXPECT_EQ(at(legend, 5, 199), hdr.logData()[767]);  // 10000 as a float
    ASSERT_FALSE(ticks.empty());
    // Low enough that the spacing check holds for a first tick on any row. The map is ordered by
    // row, so each tick is measured against the one just before it.
    int previous = -100;
    for (const auto& [row, level] : ticks) {
        if (row <= 100) {
            EXPECT_GE(level, 0);
            EXPECT_LE(level, 100);
        } else {
            EXPECT_LE(row, 200);
            EXPECT_GT(level, 100);
            EXPECT_LE(level, 10000 * (1 + 1e-12));
            EXPECT_GE(row - previous, 11) << row;
        }
        previous = row;
    }
    // The loop would accept a single tick, so these counts require both halves to be labelled.
    EXPECT_GE(std::count_if(ticks.begin(), ticks.end(), [](auto& t) { return t.first > 100; }), 2);
    EXPECT_GE(std::count_if(ticks.begin(), ticks.end(), [](auto& t) { return t.first <= 100; }), 5);
}

TEST(ColorMap, LegendEdgeCases) {
    // Foreground equal to background: lowest colours, then highest.
    YImage legend(4, 50, datatypes::UINT, 4);
    std::map<int, double> ticks;
    YColorMap::legend(legend, ticks, 7, 7, 10000, YColorTable::grey(), "RGBA");
    // With no range to spread, the two ticks are 7 - 100 at the first row and 7 + 100 at the last.
    EXPECT_EQ(ticks, (std::map<int, double>{{0, -93}, {49, 107}}));
    // RGBA keeps alpha in the low byte, so opaque black is 0x000000ff here and not 0xff000000 as
    // in ARGB.
    const std::uint32_t white = 0xffffffffu, black = 0x000000ffu;
    // Row 0 sits at the background, which is also the foreground.
    EXPECT_EQ(at(legend, 0, 0), black);
    EXPECT_EQ(at(legend, 0, 1), white);
    EXPECT_EQ(at(legend, 0, 24), white);
    EXPECT_EQ(at(legend, 0, 25), black);
    EXPECT_EQ(at(legend, 3, 49), black);

    // An odd height with a logarithmic part leaves the last row at level 0.
    YImage odd(3, 41, datatypes::UINT, 4);
    ticks.clear();
    YColorMap::legend(odd, ticks, 100, -10, 1000, indexTable(256, 768), "ARGB");
    // Level 0 lies 10 above the background of -10, in a range of 110: 10 * 256 / 110 = 23.27, cut
    // to colour 23.
    EXPECT_EQ(at(odd, 0, 40), std::uint32_t(std::trunc(10 * 256 / 110.0)));
    // Row 41 / 2 = 20 opens the logarithmic half, as row 100 does in the legend of 200 rows.
    EXPECT_EQ(at(odd, 0, 20), 0x10000u);

    // Tiny legends stay defined.
    for (int h : {0, 1, 2, 3}) {
        YImage tiny(2, h, datatypes::UINT, 4);
        ticks.clear();
        YColorMap::legend(tiny, ticks, 100, 0, 10000, YColorTable::hdr(), "RGBA");
        EXPECT_EQ(tiny.size(), std::uint64_t(2 * h));
    }
}

// The rows go in bands over the threads: every pixel is written, at any
// number of threads, as one thread writes it, inside a viewport too.
TEST(ColorMap, BandsOverThreadsGiveTheOneThreadImage) {
    // 203 rows divide evenly by neither 3 nor 8, so the bands of the whole image cannot all be
    // equally high.
    const int w = 300, h = 203;
    YImage img(w, h, datatypes::INT, 4);
    YImage mask(w, h, datatypes::UINT, 4);
    auto* p = reinterpret_cast<int*>(img.data());
    auto* m = reinterpret_cast<std::uint32_t*>(mask.data());
    std::uint32_t seed = 7;
    for (int i = 0; i < w * h; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the fixed seed gives the same image on each
        // run. seed >> 12 is at most 1048575, which puts the pixels between -200000 and 848575.
        seed = seed * 1664525u + 1013904223u;
        p[i] = int(seed >> 12) - 200000;  // below, inside and above both scales
        m[i] = (seed >> 4) % 29 == 0 ? 1u : (seed >> 4) % 31 == 0 ? 4u : 0u;
    }
    const YColorTable table = indexTable(256, 512);
    const YRect viewport(13, 17, 250, 150);
    const int saved = int(numThreads());
    std::vector<YImage> results;
    for (int threads : {1, 3, 8}) {
        setNumThreads(threads);
        // Whole images go to even indices and viewport images to odd ones; results 0 and 1 come
        // from one thread and serve as the reference.
        results.push_back(YColorMap::rgb(img, 1000, -50, 1e5, table, "RGBA", &mask, nullptr, 0, true, false));
        results.push_back(
            YColorMap::rgb(img, 1000, -50, 1e5, table, "RGBA", &mask, &viewport, 0, true, false));
    }
    // Puts back the earlier thread count so that later tests are not affected.
    setNumThreads(saved);
    const auto words = [](const YImage& img) {
        const auto* q = reinterpret_cast<const std::uint32_t*>(img.cdata());
        return std::vector<std::uint32_t>(q, q + img.size());
    };
    for (std::size_t k = 2; k < results.size(); ++k) EXPECT_EQ(words(results[k]), words(results[k % 2])) << k;
    // Pixels of the first, a middle and the last row as an image of one pixel maps them.
    for (const auto& [x, y] :
         {std::pair{0, 0}, std::pair{151, 101}, std::pair{299, 202}, std::pair{5, 202}}) {
        // Equal results for all thread counts could still share one error. A single pixel with the
        // same value and mask gives a reference that does not depend on bands or position.
        YImage one(1, 1, datatypes::INT, 4);
        *reinterpret_cast<int*>(one.data()) = p[y * w + x];
        YImage oneMask(1, 1, datatypes::UINT, 4);
        *reinterpret_cast<std::uint32_t*>(oneMask.data()) = m[y * w + x];
        EXPECT_EQ(
            at(results[0], x, y),
            at(YColorMap::rgb(one, 1000, -50, 1e5, table, "RGBA", &oneMask, nullptr, 0, true, false), 0, 0))
            << x << "," << y;
    }
    EXPECT_EQ(at(results[1], 0, 0), at(results[0], 13, 17));
    // The viewport starts at (13, 17), so its last pixel (249, 149) is (262, 166) of the image.
    EXPECT_EQ(at(results[1], 249, 149), at(results[0], 262, 166));
}
