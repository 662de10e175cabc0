// The median filter against the per-window selection it replaces: every
// window's selected pixels gathered row by row, left to right, and the median
// picked with std::nth_element in the median's order. The networks and the
// histogram must give the same bits on every pixel type, window size and
// border, with masks, ties, extremes, NaN, -0.0 and infinities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <yimage/YWindowFilters.h>
#include "YMedianNetwork_p.h"
#include "YPixelRules_p.h"

using namespace halvren;
using namespace halvren::imglib;
using datatypes::YStorage;
using image::YHeapImage;

namespace {

template <class T>
std::vector<YStorage<T>> referenceMedianFilter(const std::vector<YStorage<T>>& p,
                                               const std::vector<std::uint8_t>* masked, int w, int h, int m,
                                               int n) {
    using S = YStorage<T>;
    std::vector<S> out(p.size(), S(0));
    // The division truncates toward zero, so a width of -1 gives half-width 0 and acts like 1,
    // while -3 gives -1, a window without pixels, and the whole output stays 0.
    if (m / 2 < 0 || n / 2 < 0) return out;
    // Offsets of w or more leave the image from any pixel, so capping the half sizes drops no
    // pixel and just shortens the loops for windows larger than the image.
    const int hp = std::min(m / 2, w - 1), hq = std::min(n / 2, h - 1);
    std::vector<S> v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (masked && (*masked)[y * w + x]) continue;
            v.clear();
            // Keep this order of gathering. The results are compared bit for bit, and among values
            // that the median's order ranks as equal, which one std::nth_element puts at k depends
            // on the order they came in.
            for (int yy = y - hq; yy <= y + hq; ++yy)
                for (int xx = x - hp; xx <= x + hp; ++xx)
                    if (xx >= 0 && xx < w && yy >= 0 && yy < h && !(masked && (*masked)[yy * w + xx]))
                        v.push_back(p[yy * w + xx]);
            if (v.empty()) continue;
            const detail::YMedianLess<T> less;
            const std::size_t k = v.size() / 2;
            std::nth_element(v.begin(), v.begin() + k, v.end(), less);
            // After the selection, the k values in front are not greater than v[k], though
            // unsorted, so the lower of the two middle ranks is their maximum. With four values k
            // is 2, and the larger of the first two is averaged with v[2].
            const detail::YMedianValue median =
                v.size() % 2 ? detail::medianValue<T>(v[k])
                             : detail::medianMean<T>(*std::max_element(v.begin(), v.begin() + k, less), v[k]);
            out[y * w + x] = detail::medianToPixel<T>(median);
        }
    return out;
}

// kind 0: few distinct values (ties); 1: the full range; 2: extremes, and for
// floating pixels NaN, -0.0, +0.0 and infinities among them.
template <class T>
std::vector<YStorage<T>> pixelsOfKind(std::mt19937_64& rng, std::size_t count, int kind) {
    using S = YStorage<T>;
    std::vector<S> v(count);
    for (auto& x : v) {
        const std::uint64_t bits = rng();
        if constexpr (std::is_floating_point_v<T>) {
            // Kind 0 has the nine values -4 to 4. The others are multiples of 2^20 from -1000 to
            // 1000 times that, whole numbers that a float holds exactly.
            x = kind == 0 ? T(int(bits % 9) - 4) : static_cast<T>(std::ldexp(double(bits % 2001) - 1000, 20));
            if (kind == 2) {
                const T specials[] = {std::numeric_limits<T>::quiet_NaN(),
                                      -std::numeric_limits<T>::quiet_NaN(),
                                      T(-0.0),
                                      T(0.0),
                                      std::numeric_limits<T>::infinity(),
                                      -std::numeric_limits<T>::infinity(),
                                      std::numeric_limits<T>::max()};
                // The top four bits pick the special value, so 7 of 16 pixels are special, enough
                // for small windows to hold several at once.
                if (bits >> 60 < 7) x = specials[bits >> 60];
            }
        } else if constexpr (std::is_same_v<T, bool>) {
            x = static_cast<S>(kind == 2 ? bits % 3 : bits % 2);  // a stored 2 is true as well
        } else {
            std::memcpy(&x, &bits, sizeof x);
            if (kind == 0) x = static_cast<S>(bits % 5);
            // The top six bits are below 8 for one pixel in eight, and half of those get the
            // maximum, half the minimum.
            if (kind == 2 && (bits >> 58) < 8)
                x = (bits >> 58) % 2 ? std::numeric_limits<S>::max() : std::numeric_limits<S>::min();
        }
    }
    return v;
}

template <class T>
class MedianFilter : public ::testing::Test {};
using ElementTypes = ::testing::Types<bool, char, signed char, short, int, long long, unsigned char,
                                      unsigned short, unsigned int, unsigned long long, float, double>;
TYPED_TEST_SUITE(MedianFilter, ElementTypes);

// Every pixel of the filter of pixels (w x h) against the reference.
template <class T>
void expectSameAsReference(const std::vector<YStorage<T>>& pixels, const std::vector<std::uint8_t>* masked,
                           int w, int h, int m, int n, const char* what) {
    using S = YStorage<T>;
    const YHeapImage image(reinterpret_cast<const T*>(pixels.data()), unsigned(w), unsigned(h));
    const YHeapImage mask =
        masked ? YHeapImage(reinterpret_cast<const bool*>(masked->data()), unsigned(w), unsigned(h))
               : YHeapImage(static_cast<const bool*>(nullptr));
    // Without a mask the filter gets a null pointer; the null image built above just fills the
    // other branch.
    const YHeapImage out = filterMedian(image, m, n, masked ? &mask : nullptr);
    const auto expected = referenceMedianFilter<T>(pixels, masked, w, h, m, n);
    ASSERT_EQ(out.usedBytes(), expected.size() * sizeof(S));
    // Comparing bytes also demands the same sign of zero and the same NaN bits as the reference. A
    // failed assertion leaves this helper but not the test that called it, so callers look for a
    // fatal failure themselves before they go on.
    for (std::size_t k = 0; k < expected.size(); ++k)
        ASSERT_EQ(std::memcmp(out.data() + k * sizeof(S), &expected[k], sizeof(S)), 0)
            << what << ": image " << w << "x" << h << " window " << m << "x" << n << (masked ? " masked" : "")
            << " pixel " << k % w << "," << k / w;
}

std::vector<std::uint8_t> someMasked(std::mt19937_64& rng, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // At 4 percent, about 69 percent of the 3 x 3 windows inside an image have no masked pixel,
    // while a 15 x 15 window has nine on average, so both whole and thinned windows are covered.
    for (auto& b : bytes) b = rng() % 100 < 4;
    return bytes;
}

// Windows from 1 to 15 wide and high, square and not, on images smaller than
// the window as well, with and without masks.
TYPED_TEST(MedianFilter, EqualsPerWindowSelection) {
    using T = TypeParam;
    std::mt19937_64 rng(29);
    // The last two sizes are negative: -1 x 5 must act like 1 x 5, and 5 x -3 must give an image
    // of zeros.
    const std::vector<std::pair<int, int>> windows{{1, 1},   {3, 3},   {5, 5}, {7, 7}, {9, 9},
                                                   {15, 15}, {13, 11}, {5, 3}, {3, 9}, {1, 7},
                                                   {9, 1},   {-1, 5},  {5, -3}};
    const std::vector<std::pair<int, int>> sizes{{140, 17}, {24, 20}, {4, 30}, {1, 1}};
    for (const auto& [w, h] : sizes)
        for (int kind = 0; kind < 3; ++kind) {
            const auto pixels = pixelsOfKind<T>(rng, std::size_t(w) * h, kind);
            const auto maskBytes = someMasked(rng, pixels.size());
            const std::string what = "kind " + std::to_string(kind);
            for (const auto& [m, n] : windows) {
                // Ties unmasked, the full range masked, the specials both ways.
                if (kind != 1) expectSameAsReference<T>(pixels, nullptr, w, h, m, n, what.c_str());
                if (kind != 0) expectSameAsReference<T>(pixels, &maskBytes, w, h, m, n, what.c_str());
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
}

// Rows longer than the blocks the networks run over.
TYPED_TEST(MedianFilter, RowsOfSeveralBlocks) {
    using T = TypeParam;
    std::mt19937_64 rng(37);
    // With five rows, a window of height 5 is whole just in the middle row, and one of height 3 in
    // the three inner rows; the other rows have windows cut by the border.
    const int w = 2300, h = 5;
    const auto pixels = pixelsOfKind<T>(rng, std::size_t(w) * h, 2);
    const auto maskBytes = someMasked(rng, pixels.size());
    for (const auto& [m, n] : {std::pair{3, 3}, std::pair{5, 5}, std::pair{7, 3}}) {
        expectSameAsReference<T>(pixels, nullptr, w, h, m, n, "wide");
        expectSameAsReference<T>(pixels, &maskBytes, w, h, m, n, "wide");
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The networks alone, on every odd window up to their largest: the value of
// the middle rank of random windows of small integers (many ties).
TEST(MedianNetwork, SelectsTheMiddleRank) {
    std::mt19937_64 rng(31);
    for (int m = 1; m <= 17; m += 2)
        for (int n = 1; n <= 17; n += 2) {
            if (m * n > detail::kMaxNetworkWindow) continue;
            const detail::YMedianNetwork& net = detail::medianNetwork(m, n);
            // The networks work on many windows side by side, one lane each. 200 neighbouring
            // windows of width m reach over 200 + m - 1 columns, 204 for m = 5.
            const int len = 200, wide = len + m - 1;
            std::vector<std::vector<int>> a(net.columns.inputs + net.columns.scratch, std::vector<int>(wide));
            std::vector<std::vector<int>> b(net.window.inputs + net.window.scratch, std::vector<int>(len));
            for (int j = 0; j < n; ++j)
                for (auto& v : a[j]) v = int(rng() % 4);
            // The column stage overwrites its inputs in place, so the original rows are kept for
            // the check at the end.
            const std::vector<std::vector<int>> rows(a.begin(), a.begin() + n);
            const auto run = [](const detail::YNetStage& s, std::vector<std::vector<int>>& v, int count) {
                for (const auto& op : s.ops)
                    for (int i = 0; i < count; ++i) {
                        // Both operands are read before either result is written, because an
                        // operation may store into the places it reads from. MIN writes just the
                        // lower result, MAX just the higher, and the remaining kind both.
                        const int x = v[op.a][i], y = v[op.b][i];
                        if (op.kind != detail::YNetOp::MAX) v[op.lo][i] = std::min(x, y);
                        if (op.kind != detail::YNetOp::MIN) v[op.hi][i] = std::max(x, y);
                    }
            };
            run(net.columns, a, wide);
            // Each column is processed once and then shared by the windows over it: for m = 3,
            // lane 5 of the column stage serves windows 5, 4 and 3 as their column 0, 1 and 2.
            // net.column names the row that holds the r-th result of the column stage, and the
            // window stage expects the columns one after another, n values each.
            for (int c = 0; c < m; ++c)
                for (int r = 0; r < n; ++r)
                    for (int i = 0; i < len; ++i) b[c * n + r][i] = a[net.column[r]][i + c];
            run(net.window, b, len);
            for (int i = 0; i < len; ++i) {
                std::vector<int> window;
                for (int c = 0; c < m; ++c)
                    for (int j = 0; j < n; ++j) window.push_back(rows[j][i + c]);
                // m * n is odd here, so there is one middle rank: 9 / 2 = 4, the fifth smallest,
                // for 3 x 3. The network leaves it in row net.median, and just that row is
                // compared.
                std::nth_element(window.begin(), window.begin() + m * n / 2, window.end());
                ASSERT_EQ(b[net.median][i], window[m * n / 2]) << m << "x" << n << " window " << i;
            }
        }
}

}  // namespace
