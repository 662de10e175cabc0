// The spline background fit: the B-spline routines, the fit against the
// scipy reference cases of spline_reference.py, and the checks of the entry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <yimage/YImage.h>
#include "YSplineFit_p.h"

using namespace halvren;
using namespace halvren::imglib;
using halvren::datatypes::Type;

namespace {

// Fills an image of element type T from doubles, row by row as the callers list them. The typed
// null pointer passes no pixels to the constructor; the loop writes them through store.data(). The
// list must not be longer than width x height, as the loop runs over px and not over the image.
template <class T>
YImage imageOf(const std::vector<double>& px, unsigned width, unsigned height) {
    using S = datatypes::YStorage<T>;
    image::YHeapImage store(static_cast<const T*>(nullptr), width, height);
    auto* p = reinterpret_cast<S*>(store.data());
    for (std::size_t i = 0; i < px.size(); ++i) {
        // Integers go through long long, so a negative value bound for an unsigned type wraps in a
        // defined way, which a direct cast from double would not promise.
        if constexpr (std::is_floating_point_v<T>)
            p[i] = static_cast<S>(px[i]);
        else
            p[i] = static_cast<S>(static_cast<long long>(px[i]));
    }
    return YImage(std::move(store));
}

// Reads the stored bytes as T without asking the image for its type, so T must be the type it was
// built with. The values widen to double, which holds integers exactly up to 2^53.
template <class T>
std::vector<double> valuesOf(const YImage& img) {
    using S = datatypes::YStorage<T>;
    std::vector<double> out(img.size());
    const auto* p = reinterpret_cast<const S*>(img.cdata());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(p[i]);
    return out;
}

// Calls f(T()) for the element type the table names ("u8" ... "f64"), from
// the types the table uses.
template <class F>
void withType(const std::string& n, F&& f) {
    using Tabled = datatypes::YTypeList<unsigned char, unsigned short, int, long long, float, double>;
    // The first letter picks the kind and the digits after it the bits: "u16" gives UINT and 16. A
    // name starting with neither u nor i counts as FLOAT.
    const Type type = n[0] == 'u' ? datatypes::UINT : n[0] == 'i' ? datatypes::INT : datatypes::FLOAT;
    // The type reaches f as a value, T(), so that a generic lambda can get it back with decltype.
    datatypes::visitElementType<Tabled>(type, std::stoi(n.substr(1)), [&]<class T>() { f(T()); });
}

// Gives the image one module per rectangle, numbered by its place in the list. Tests call it again
// on the same image to try other rectangles.
void setModules(YImage& img, const std::vector<YRect>& rects) {
    YImage::OptionalData::ModuleList modules;
    for (std::size_t i = 0; i < rects.size(); ++i)
        modules.emplace_back(rects[i], std::vector<YRect>{}, int(i));
    img.optionalData().set_modules(modules);
}

// Returns the text of an E thrown by f. An exception of another type is not caught and fails the
// test by itself, while the text for no exception makes the caller's comparison fail readably.
template <class E>
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

// One entry of the reference table. The lists of pixels, expected values and, if there is one,
// mask values hold width x height numbers each; mask stays empty when maskType is "none". The
// expected values are the fit before its conversion to the pixel type, so the comparison does the
// truncation itself.
struct ReferenceCase {
    std::string name, type, maskType;
    unsigned width = 0, height = 0;
    int gx = 0, ox = 0, gy = 0, oy = 0, border = 0;
    std::vector<YRect> regions;
    std::vector<double> pixels, mask, expected;
};

// Reads n numbers as words and converts them with stod, because stream extraction into a double
// does not take "nan" or "inf". If the table ends early the word stays empty and stod throws, so a
// cut-off table cannot pass as zeros.
std::vector<double> readValues(std::istream& in, std::size_t n) {
    std::vector<double> v(n);
    for (auto& x : v) {
        std::string token;
        in >> token;
        x = std::stod(token);  // "nan", "inf" and "-inf" included
    }
    return v;
}

// Parses the table word by word: a header line of parameters, the regions, then the pixels, an
// optional mask and the expected values, each behind a label word that is read and dropped. Line
// breaks carry no meaning.
std::vector<ReferenceCase> readReference() {
    std::ifstream in(SPLINE_REFERENCE_TABLE);
    std::vector<ReferenceCase> cases;
    std::string word;
    // If the file cannot be opened this loop never runs and the list comes back empty; the
    // caller's check of the number of cases reports that.
    while (in >> word) {
        EXPECT_EQ(word, "case");
        ReferenceCase c;
        std::size_t nRegions;
        in >> c.name >> c.type >> c.width >> c.height >> c.gx >> c.ox >> c.gy >> c.oy >> c.border >>
            c.maskType >> nRegions;
        for (std::size_t i = 0; i < nRegions; ++i) {
            int l, t, w, h;
            in >> word >> l >> t >> w >> h;
            c.regions.emplace_back(l, t, w, h);
        }
        // Widened before the multiplication, so the product is formed in size_t and not in
        // unsigned.
        const std::size_t n = std::size_t(c.width) * c.height;
        in >> word;
        c.pixels = readValues(in, n);
        if (c.maskType != "none") {
            in >> word;
            c.mask = readValues(in, n);
        }
        in >> word;
        c.expected = readValues(in, n);
        cases.push_back(std::move(c));
    }
    return cases;
}

}  // namespace

// ---------------------------------------------------------------------------
// B-spline routines

TEST(SplineBasis, RegularKnots) {
    std::vector<double> k(8);
    spline::getRegularKnots(5, 3, k.data());
    // n coefficients of order k take n + k knots: k equal ones at each end and n - k inside. For 5
    // and 3 that is 8 knots with two inside, at 1/3 and 2/3. The comparison is exact, without a
    // tolerance.
    EXPECT_EQ(k, (std::vector<double>{0, 0, 0, 1.0 / 3, 2 * (1.0 / 3), 1, 1, 1}));
    spline::getRegularKnots(4, 4, k.data());
    EXPECT_EQ(k, (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
    std::vector<double> one(2);
    spline::getRegularKnots(1, 1, one.data());
    EXPECT_EQ(one, (std::vector<double>{0, 1}));
}

TEST(SplineBasis, IntervalsAndPartitionOfUnity) {
    std::vector<double> t(8);
    spline::getRegularKnots(5, 3, t.data());
    // The right end belongs to the last interval that has a width, number n - 1 = 4, although the
    // knots from 5 on are also 1. Without that rule x = 1 would lie in no interval.
    EXPECT_EQ(spline::findKnotInterval(t.data(), 5, 3, 1.0), 4);
    // A value on an inner knot belongs to the interval that starts there.
    EXPECT_EQ(spline::findKnotInterval(t.data(), 5, 3, t[3]), 3);
    // At 0 the answer is k - 1 = 2, the last of the three knots at zero, since the intervals
    // before it have no width.
    EXPECT_EQ(spline::findKnotInterval(t.data(), 5, 3, 0.0), 2);
    EXPECT_EQ(spline::findKnotInterval(t.data(), 5, 3, 0.999), 4);

    for (int k = 1; k <= 4; ++k) {
        const int n = 7;
        std::vector<double> knots(n + k);
        spline::getRegularKnots(n, k, knots.data());
        // Order 1 to 4 are each tried at 73 points, the last at 0.9864. At each point the k basis
        // values must be non-negative, up to rounding, and add up to one.
        for (double x = 0.0; x < 1.0; x += 0.0137) {
            double b[4];
            const int mu = spline::findKnotInterval(knots.data(), n, k, x);
            ASSERT_TRUE(spline::calculateBSpline(knots.data(), k, x, mu, b));
            double s = 0;
            for (int r = 0; r < k; ++r) {
                EXPECT_GE(b[r], -1e-15);
                s += b[r];
            }
            EXPECT_NEAR(s, 1.0, 1e-14) << "order " << k << " x " << x;
        }
    }
    // The recurrence holds 21 values, no more.
    std::vector<double> wide(44);
    spline::getRegularKnots(22, 22, wide.data());
    double values[22];
    // Only the return value is checked here: order 21 is accepted and order 22 refused.
    EXPECT_TRUE(spline::calculateBSpline(wide.data(), 21, 0.5, 20, values));
    EXPECT_FALSE(spline::calculateBSpline(wide.data(), 22, 0.5, 21, values));
}

// Values sampled from a surface of the fitted space come back exactly, also
// with different orders across and down, and so do constants.
TEST(SplineBasis, FitReproducesItsOwnSpace) {
    for (auto [gx, ox, gy, oy] : {std::array<int, 4>{6, 2, 5, 4}, {5, 4, 7, 3}, {4, 1, 5, 3}}) {
        // The fixed seed gives the same coefficients on every run.
        std::mt19937 gen(7);
        std::uniform_real_distribution<double> u(-5, 5);
        std::vector<double> coef(std::size_t(gx * gy));
        for (auto& c : coef) c = u(gen);
        std::vector<double> kx(std::size_t(gx + ox)), ky(std::size_t(gy + oy));
        spline::getRegularKnots(gx, ox, kx.data());
        spline::getRegularKnots(gy, oy, ky.data());
        std::vector<double> pts, vals, constant;
        // The 60 x 50 grid gives 3000 points against at most 35 coefficients, spread over the
        // whole range, so the coefficients are determined and the least-squares solution is
        // unique.
        for (int i = 0; i < 60; ++i)
            for (int j = 0; j < 50; ++j) {
                const double x = i / 60.0, y = j / 50.0;
                // Points are stored as x, y pairs, so pts is twice as long as vals; the count
                // handed to approx is the number of points.
                pts.push_back(x);
                pts.push_back(y);
                // The sample comes from the known coefficients, so an exact solution with no
                // residual exists and the fit must return those same coefficients.
                vals.push_back(spline::getValue(coef.data(), kx.data(), ky.data(), x, y, gx, ox, gy, oy));
                constant.push_back(3.25);
            }
        std::vector<double> fitted(coef.size());
        spline::approx(vals.data(), pts.data(), std::int64_t(vals.size()), gx, ox, gy, oy, fitted.data());
        for (std::size_t i = 0; i < coef.size(); ++i) EXPECT_NEAR(fitted[i], coef[i], 1e-9);
        spline::approx(constant.data(), pts.data(), std::int64_t(vals.size()), gx, ox, gy, oy, fitted.data());
        // As the basis functions add up to one everywhere, a constant surface needs each
        // coefficient equal to that constant.
        for (double c : fitted) EXPECT_NEAR(c, 3.25, 1e-11);
        EXPECT_NEAR(spline::getValue(fitted.data(), kx.data(), ky.data(), 0.77, 0.31, gx, ox, gy, oy), 3.25,
                    1e-11);
    }
}

TEST(SplineBasis, UndeterminedCoefficientsThrow) {
    // Every point in the left half: the right-hand basis functions have no data.
    std::vector<double> pts, vals;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j) {
            // x ends at 29/60, about 0.48. With 6 coefficients of order 4 the inner knots are 1/3
            // and 2/3, so the last basis function, which lives above 2/3, meets no point although
            // there are 900 points for 36 coefficients.
            pts.push_back(i / 60.0);
            pts.push_back(j / 30.0);
            vals.push_back(1.0);
        }
    std::vector<double> c(36);
    EXPECT_THROW(spline::approx(vals.data(), pts.data(), std::int64_t(vals.size()), 6, 4, 6, 4, c.data()),
                 YRuntimeException);
    // Fewer points than coefficients, and none at all.
    EXPECT_THROW(spline::approx(vals.data(), pts.data(), 10, 6, 4, 6, 4, c.data()), YRuntimeException);
    EXPECT_THROW(spline::approx(vals.data(), pts.data(), 0, 6, 4, 6, 4, c.data()), YRuntimeException);
}

// ---------------------------------------------------------------------------
// The fit against scipy

TEST(SplineFit, MatchesScipyReference) {
    const auto cases = readReference();
    // Catches a table that is missing or has gained or lost cases, which the loop below would
    // otherwise pass over in silence.
    ASSERT_EQ(cases.size(), 6u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The checks inside run in a lambda, so a failed ASSERT leaves only that lambda and the
        // remaining cases are still compared.
        withType(c.type, [&](auto t) {
            using T = decltype(t);
            YImage img = imageOf<T>(c.pixels, c.width, c.height);
            setModules(img, c.regions);
            YImage out;
            // The result goes to out by reference, because the masked branch must call the fit
            // inside its own lambda, where the mask image is alive.
            auto run = [&](const YImage* mask) {
                out = img.splineFit(c.gx, c.ox, c.gy, c.oy, c.border, mask);
            };
            if (c.maskType == "none") {
                run(nullptr);
            } else {
                withType(c.maskType, [&](auto m) {
                    using M = decltype(m);
                    const YImage mask = imageOf<M>(c.mask, c.width, c.height);
                    run(&mask);
                });
            }
            ASSERT_EQ(out.width(), int(c.width));
            ASSERT_EQ(out.height(), int(c.height));
            ASSERT_EQ(out.type(), img.type());
            ASSERT_EQ(out.typeBits(), img.typeBits());
            const std::vector<double> got = valuesOf<T>(out);
            double scale = 0;
            // The tolerances follow the largest expected magnitude and not each pixel, so values
            // near zero are not held to a precision the data cannot give. A largest value of 1000
            // allows 1e-3 for float and 1e-6 for double.
            for (double e : c.expected) scale = std::max(scale, std::abs(e));
            for (std::size_t i = 0; i < got.size(); ++i) {
                const double e = c.expected[i];
                if constexpr (std::is_floating_point_v<T>) {
                    const double tol = std::is_same_v<T, float> ? 1e-6 * scale : 1e-9 * scale;
                    ASSERT_NEAR(got[i], e, tol) << "pixel " << i;
                } else {
                    // Truncated toward zero; a fitted value within rounding of
                    // an integer may land on either side of it.
                    const double truncated = std::trunc(e);
                    // An expected 12.7 is far from an integer and must give exactly 12, and -12.7
                    // must give -12. An expected 12.9999999999 truncates to 12, but rounding in
                    // the solver may lift it to 13, so there a difference of one is accepted.
                    if (std::abs(e - std::round(e)) > 1e-7 * std::max(1.0, std::abs(e)))
                        ASSERT_EQ(got[i], truncated) << "pixel " << i << " fitted " << e;
                    else
                        ASSERT_NEAR(got[i], truncated, 1.0) << "pixel " << i;
                }
            }
        });
    }
}

// ---------------------------------------------------------------------------
// Entry checks and results

namespace {

// A tilted plane, 100 + x + 2y, stored row by row: at width 20 the pixel x = 3, y = 2 is element
// 43 and holds 107.
std::vector<double> ramp(unsigned w, unsigned h) {
    std::vector<double> v(std::size_t(w) * h);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) v[std::size_t(y) * w + x] = 100 + x + 2.0 * y;
    return v;
}

}  // namespace

TEST(SplineFit, NothingToFitGivesEmptyImage) {
    YImage img = imageOf<float>(ramp(20, 10), 20, 10);
    YImage noModules = img.splineFit(4, 2, 4, 2, 0);
    EXPECT_TRUE(noModules.empty());
    // The empty result is a 32-bit INT image even though the input holds float pixels, so a caller
    // cannot expect the input's type when there are no modules.
    EXPECT_EQ(noModules.type(), Type::INT);
    EXPECT_EQ(noModules.typeBits(), 32u);
    // Also with a mask of the right shape, and for an empty image with modules.
    const YImage mask = imageOf<unsigned char>(std::vector<double>(200, 0), 20, 10);
    EXPECT_TRUE(img.splineFit(4, 2, 4, 2, 0, &mask).empty());
    YImage empty;
    setModules(empty, {YRect(0, 0, 5, 5)});
    EXPECT_TRUE(empty.splineFit(4, 2, 4, 2, 0).empty());
}

TEST(SplineFit, ChecksInOrder) {
    YImage img = imageOf<int>(ramp(20, 10), 20, 10);
    // The mask's shape comes first, even without modules; a transposed shape is wrong.
    const YImage transposed = imageOf<int>(std::vector<double>(200, 0), 10, 20);
    // Both images have 200 pixels, so a comparison of sizes alone would not notice the swap.
    EXPECT_EQ(messageOf<YRuntimeException>([&] { img.splineFit(4, 2, 4, 2, 0, &transposed); }),
              "Mask has the wrong shape");
    // Pixel types outside the twelve, image before mask.
    YImage bool16(image::YHeapImage({20u, 10u}, std::allocator<char>(), Type::BOOL, 16));
    // This image has no modules either, so the type check must come before the return of an empty
    // image.
    EXPECT_EQ(messageOf<YNotImplementedException>([&] { bool16.splineFit(4, 2, 4, 2, 0); }),
              "Missing implementation for type BOOL of size 16");
    const YImage uint24(image::YHeapImage({20u, 10u}, std::allocator<char>(), Type::UINT, 24));
    EXPECT_EQ(messageOf<YNotImplementedException>([&] { img.splineFit(4, 2, 4, 2, 0, &uint24); }),
              "Missing implementation for type UINT of size 24");

    // From here on modules are needed, since without them the fit returns before it looks at the
    // grid and the orders.
    setModules(img, {YRect(0, 0, 20, 10)});
    // In turn: an order below 1, one above 4, a negative one, fewer coefficients than the order
    // across (1 for order 2) and down (3 for order 4), and a grid of 10^10 coefficients, more than
    // a 32-bit int can count.
    for (auto [gx, ox, gy, oy] : {std::array<int, 4>{4, 0, 4, 2},
                                  {4, 5, 4, 2},
                                  {4, 2, 4, -1},
                                  {1, 2, 4, 2},
                                  {4, 2, 3, 4},
                                  {100000, 4, 100000, 4}}) {
        EXPECT_THROW(img.splineFit(gx, ox, gy, oy, 0), YBadParameterException) << gx << ox << gy << oy;
    }
    // Module rectangles outside the image, and a widened window outside it.
    for (const YRect& r : {YRect(-1, 0, 5, 5), YRect(16, 0, 5, 5), YRect(0, 6, 5, 5), YRect(0, 0, -2, 5)}) {
        setModules(img, {YRect(0, 0, 10, 10), r});
        EXPECT_THROW(img.splineFit(4, 2, 4, 2, 0), YBadParameterException);
    }
    setModules(img, {YRect(0, 0, 10, 10)});
    // A negative border widens the window on each side: this one would start at -1. The next
    // rectangle, inset by one pixel all round, widens to exactly 20 x 10 and is accepted.
    EXPECT_THROW(img.splineFit(4, 2, 4, 2, -1), YBadParameterException);
    setModules(img, {YRect(1, 1, 18, 8)});
    EXPECT_NO_THROW(img.splineFit(4, 2, 4, 2, -1));
}

TEST(SplineFit, UnsolvableFitThrows) {
    YImage img = imageOf<double>(ramp(20, 10), 20, 10);
    setModules(img, {YRect(0, 0, 20, 10)});
    // Every pixel masked, or a border that leaves no fit point.
    const YImage all = imageOf<unsigned char>(std::vector<double>(200, 1), 20, 10);
    EXPECT_THROW(img.splineFit(4, 2, 4, 2, 0, &all), YRuntimeException);
    // A border of 5 takes 5 rows from the top and 5 from the bottom of a module 10 rows high,
    // which leaves none.
    EXPECT_THROW(img.splineFit(4, 2, 4, 2, 5), YRuntimeException);
    // Fit points only in the left half: the right half of the grid has none.
    setModules(img, {YRect(0, 0, 8, 10), YRect(10, 0, 10, 10)});
    try {
        const YImage right = [] {
            std::vector<double> m(200, 0);
            for (unsigned y = 0; y < 10; ++y)
                for (unsigned x = 10; x < 20; ++x) m[y * 20 + x] = 1;
            return imageOf<int>(m, 20, 10);
        }();
        img.splineFit(8, 2, 3, 2, 0, &right);
        FAIL() << "no exception";
    } catch (const YRuntimeException& e) {
        EXPECT_NE(std::string(e.what()).find("Error in LeastSquaresSolving"), std::string::npos) << e.what();
    }
}

TEST(SplineFit, OutputAndConversions) {
    // A plane is in the space of every order-2 fit: the fit gives it back.
    std::vector<double> v = ramp(24, 12);
    YImage img = imageOf<double>(v, 24, 12);
    img.optionalData().set_count_time(0.5f);
    setModules(img, {YRect(0, 0, 10, 12), YRect(14, 0, 10, 12)});
    // The border keeps the edge pixels of each module out of the fit only. The result is still
    // computed for them, and the loop below compares them as well.
    const YImage out = img.splineFit(5, 2, 4, 2, 1);
    EXPECT_FALSE(out.optionalData().count_time());
    EXPECT_FALSE(out.optionalData().modules());
    // The output carries no modules, so fitting it again finds nothing to fit.
    EXPECT_TRUE(out.splineFit(5, 2, 4, 2, 1).empty());
    const auto got = valuesOf<double>(out);
    for (unsigned y = 0; y < 12; ++y)
        for (unsigned x = 0; x < 24; ++x) {
            const std::size_t i = std::size_t(y) * 24 + x;
            if (x >= 10 && x < 14)
                EXPECT_EQ(got[i], 0.0) << "gap pixel " << x;  // outside every module
            else
                EXPECT_NEAR(got[i], v[i], 1e-9);
        }
    // The input is unchanged; a zero mask of another type gives the same result.
    EXPECT_EQ(valuesOf<double>(img), v);
    // Negative zero has a bit set but equals zero, so the mask must be tested by value and not by
    // its bytes.
    const YImage zeros = imageOf<float>(std::vector<double>(v.size(), -0.0), 24, 12);
    EXPECT_EQ(valuesOf<double>(img.splineFit(5, 2, 4, 2, 1, &zeros)), got);
    // The metadata's own pixel mask plays no part.
    img.optionalData().set_pixel_mask(imageOf<unsigned>(std::vector<double>(v.size(), 1), 24, 12));
    // These ones would exclude every pixel and make the fit throw if the metadata's mask were
    // used.
    EXPECT_EQ(valuesOf<double>(img.splineFit(5, 2, 4, 2, 1)), got);

    auto intFit = [](std::vector<double> px, auto t) {
        using T = decltype(t);
        // Per-column values, constant down: an order-1 fit with one cell per column.
        YImage c = imageOf<T>(px, unsigned(px.size()), 1);
        setModules(c, {YRect(0, 0, int(px.size()), 1)});
        // Each column is alone in its cell, so its coefficient is the pixel itself and the round
        // trip shows the conversion alone.
        return valuesOf<T>(c.splineFit(int(px.size()), 1, 1, 1, 0));
    };
    EXPECT_EQ(intFit({255, 0}, (unsigned char)0), (std::vector<double>{255, 0}));
    EXPECT_EQ(intFit({-12, 12}, short()), (std::vector<double>{-12, 12}));
}

// Two order-1 cells across and one down make each fitted value the mean of its column. 255, 255,
// 255, 254 average 254.75 and give 254. With 1e7 + 1 left out, 1e7 and 2 average 5000001; the
// other column, 1e7, 4 and 5, averages 3333336.33 and gives 3333336.
TEST(SplineFit, TruncationAndRangeOfFittedValues) {
    // Two-pixel rows whose order-1 fit is the mean of their column values.
    auto fitColumns = [](std::vector<double> column0, std::vector<double> column1, auto t) {
        using T = decltype(t);
        const unsigned h = unsigned(column0.size());
        std::vector<double> px;
        for (unsigned y = 0; y < h; ++y) {
            px.push_back(column0[y]);
            px.push_back(column1[y]);
        }
        YImage c = imageOf<T>(px, 2, h);
        setModules(c, {YRect(0, 0, 2, int(h))});
        const auto v = valuesOf<T>(c.splineFit(2, 1, 1, 1, 0));
        // The fit is constant down the columns, so the first row stands for all rows.
        return std::vector<double>{v[0], v[1]};
    };
    // Means 255.5 and -3.5 (signed char), 12.5 and -12.5 (int), 2^31 - 0.5.
    EXPECT_EQ(fitColumns({255, 255, 255, 256 - 2}, {0, 0, 0, 0}, (unsigned char)0),
              (std::vector<double>{254, 0}));
    // Means of -3.5 and 3.5 both move toward zero; rounding down would give -4 for the first.
    EXPECT_EQ(fitColumns({-3, -4}, {3, 4}, (signed char)0), (std::vector<double>{-3, 3}));
    EXPECT_EQ(fitColumns({12, 13}, {-12, -13}, int()), (std::vector<double>{12, -12}));
    // A mean of 0.5 becomes true: for bool a nonzero value counts as set and is not cut to 0
    // first.
    EXPECT_EQ(fitColumns({1, 0}, {0, 0}, bool()), (std::vector<double>{1, 0}));
    // A pixel above 1e7 is left out; exactly 1e7 is fitted.
    EXPECT_EQ(fitColumns({1e7, 1e7 + 1, 2}, {10000000, 4, 5}, int()),
              (std::vector<double>{5000001, 3333336}));
    // A constant background stays that constant in integer pixels, whatever
    // rounding the solution carries.
    for (int g : {1, 3, 7}) {
        // A solution of 99.9999999 cut off directly would give 99, so the comparison with 100 is
        // exact. The grids run from 4 x 3, the fewest coefficients orders 4 and 3 allow, to 10 x
        // 9.
        std::vector<double> px(21 * 13, 100);
        YImage c = imageOf<unsigned short>(px, 21, 13);
        setModules(c, {YRect(0, 0, 21, 13)});
        for (double v : valuesOf<unsigned short>(c.splineFit(g + 3, 4, g + 2, 3, 0))) ASSERT_EQ(v, 100);
    }
}
