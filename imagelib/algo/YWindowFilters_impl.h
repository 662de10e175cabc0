#pragma once
// Kernels of the window filters. Included only by the instantiation files.
//
// Every output pixel is computed from its own clipped window, walked row by
// row and left to right within a row. The loops run over whole output rows at
// once (one pass per window offset), which keeps each pixel's own summation
// order and so gives exactly the result of summing the window pixel by pixel.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YThreadPool.h>
#include "YAlgo_p.h"
#include "YMedianNetwork_p.h"
#include "YWindowFilters_p.h"

namespace halvren::imglib::detail {

// Half-widths m / 2 and n / 2 (truncated toward zero), cut to what an image of
// width x height can reach. A negative half-width leaves every window empty.
struct YWindow {
    std::int64_t p, q;
    bool empty;
};
inline YWindow windowOf(int m, int n, std::int64_t width, std::int64_t height) noexcept {
    const std::int64_t p = m / 2, q = n / 2;
    if (p < 0 || q < 0) return {0, 0, true};
    return {std::min(p, width - 1), std::min(q, height - 1), false};
}

inline void checkOddWindow(int m, int n, const char* message) {
    if (((m & n) & 1) == 0) throw YException(message);
}

template <class T>
YHeapImage emptyStore() {
    return YHeapImage(static_cast<const T*>(nullptr));
}

template <class T>
YHeapImage zeroStore(std::int64_t width, std::int64_t height) {
    YHeapImage out(static_cast<const T*>(nullptr), static_cast<std::uint32_t>(width),
                   static_cast<std::uint32_t>(height));
    if (!out.empty()) std::memset(out.data(), 0, out.usedBytes());
    return out;
}

// ---------------------------------------------------------------------------
// Mean and variance

// A pixel as it enters the mean (a true bool pixel is 1) and the variance (the
// stored byte).
template <class T>
inline double meanInput(YStorage<T> v) noexcept {
    if constexpr (std::is_same_v<T, bool>)
        return v != 0 ? 1.0 : 0.0;
    else
        return static_cast<double>(v);
}

template <class T>
inline YStorage<T> meanToPixel(double mean) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return static_cast<std::uint8_t>(mean != 0.0);
    } else if constexpr (isFloating<T>) {
        return static_cast<T>(mean);
    } else if constexpr (std::is_same_v<T, long long>) {
        // A mean of values near the top can round up to 2^63.
        if (mean >= 9223372036854775808.0) return std::numeric_limits<long long>::max();
        return datatypes::floatToInteger<T>(mean);
    } else if constexpr (std::is_same_v<T, unsigned long long>) {
        if (mean >= 18446744073709551616.0) return std::numeric_limits<unsigned long long>::max();
        return datatypes::floatToInteger<T>(mean);
    } else {
        return datatypes::floatToInteger<T>(mean);
    }
}

// A variance (never negative) into a pixel: rounded into float and double,
// truncated into integers and saturated at their largest value.
template <class T>
inline YStorage<T> varianceToPixel(double variance) noexcept {
    using S = YStorage<T>;
    if constexpr (std::is_same_v<T, bool>) {
        return static_cast<std::uint8_t>(variance != 0.0);
    } else if constexpr (isFloating<T>) {
        return static_cast<T>(variance);
    } else {
        if (!(static_cast<long double>(variance) < static_cast<long double>(std::numeric_limits<S>::max())))
            return std::numeric_limits<S>::max();
        return static_cast<S>(variance);
    }
}

// Window sums of output row y: sum[x] and count[x] over the selected pixels
// of the window of x, each accumulated in window order. The row is done in
// pieces that stay in the first-level cache; without a mask every pixel of
// the clipped window counts.
template <class T, class Input>
void windowSums(const YStorage<T>* pixels, std::int64_t width, std::int64_t height, std::int64_t y,
                const YWindow& w, const YMaskRows& mask, double* sum, std::int32_t* count, std::uint8_t* sel,
                Input input) {
    constexpr std::int64_t piece = 512;
    std::fill(sum, sum + width, 0.0);
    const std::int64_t y0 = std::max<std::int64_t>(0, y - w.q), y1 = std::min(height - 1, y + w.q);
    if (!mask.present()) {
        for (std::int64_t b = 0; b < width; b += piece) {
            const std::int64_t e = std::min(width, b + piece);
            for (std::int64_t yy = y0; yy <= y1; ++yy) {
                const YStorage<T>* row = pixels + yy * width;
                for (std::int64_t i = -w.p; i <= w.p; ++i) {
                    const std::int64_t x0 = std::max(b, -i), x1 = std::min(e, width - i);
                    for (std::int64_t x = x0; x < x1; ++x) sum[x] += input(row[x + i]);
                }
            }
        }
        const std::int64_t rows = y1 - y0 + 1;
        for (std::int64_t x = 0; x < width; ++x)
            count[x] = static_cast<std::int32_t>(
                rows * (std::min(width - 1, x + w.p) - std::max<std::int64_t>(0, x - w.p) + 1));
        return;
    }
    std::fill(count, count + width, 0);
    for (std::int64_t yy = y0; yy <= y1; ++yy) {
        const YStorage<T>* row = pixels + yy * width;
        mask.row(yy, 0, width, sel);
        for (std::int64_t i = -w.p; i <= w.p; ++i) {
            const std::int64_t x0 = std::max<std::int64_t>(0, -i), x1 = std::min(width, width - i);
            for (std::int64_t x = x0; x < x1; ++x) {
                const std::uint8_t s = sel[x + i];
                sum[x] += s ? input(row[x + i]) : 0.0;
                count[x] += s;
            }
        }
    }
}

// Output rows [y0, y1) of the mean, each window summed in window order.
template <class T>
void meanRowsInOrder(const YStorage<T>* pixels, std::int64_t width, std::int64_t height, const YWindow& w,
                     const YMaskRows& mask, std::int64_t y0, std::int64_t y1, YStorage<T>* result) {
    std::vector<double> sum(width);
    std::vector<std::int32_t> count(width);
    std::vector<std::uint8_t> sel(mask.present() ? width : 0), centre(mask.present() ? width : 0);
    for (std::int64_t y = y0; y < y1; ++y) {
        windowSums<T>(pixels, width, height, y, w, mask, sum.data(), count.data(), sel.data(),
                      [](YStorage<T> v) { return meanInput<T>(v); });
        if (mask.present()) mask.row(y, 0, width, centre.data());
        YStorage<T>* dst = result + y * width;
        for (std::int64_t x = 0; x < width; ++x)
            dst[x] = (mask.present() && !centre[x]) || count[x] == 0 ? YStorage<T>(0)
                                                                     : meanToPixel<T>(sum[x] / count[x]);
    }
}

// Pixels of up to 32 bits are whole numbers below 2^32 in magnitude: the sum
// of a window of up to kExactWindow of them is a whole number below 2^53,
// which a double holds exactly after every addition in any order. Their sums
// in any order are then the very doubles the window-order sums give.
inline constexpr std::int64_t kExactWindow = std::int64_t(1) << 20;
template <class T>
inline constexpr bool wholeSums = std::is_integral_v<YStorage<T>> && sizeof(YStorage<T>) <= 4;

// Float pixels are exact sums too where their exponents lie close together.
// Every float is a multiple of the unit in the last place of the smallest
// exponent present (a subnormal counts as the smallest normal exponent) and
// smaller than 2^(e + 1) for the largest exponent e; a window of up to 2^b
// of them then sums, in any order and at every step, to a multiple of that
// unit below 2^(b + e + 1), which a double holds exactly while the exponent
// fields differ by at most 29 - b. Rows holding a NaN or an infinity never
// qualify. The sums in any order are then the window-order doubles.
struct YFloatSpan {
    std::uint32_t low = 255, high = 0;  // exponent fields of the nonzero pixels
};
inline YFloatSpan floatSpanOf(const float* row, std::int64_t width) noexcept {
    std::uint32_t low = 255, high = 0;
    for (std::int64_t x = 0; x < width; ++x) {
        std::uint32_t bits;
        std::memcpy(&bits, row + x, sizeof bits);
        const std::uint32_t field = (bits >> 23) & 0xffu;
        const std::uint32_t least = (bits & 0x7fffffffu) != 0 ? field | (field == 0) : 255u;
        high = high > field ? high : field;
        low = low < least ? low : least;
    }
    return {low, high};
}
// Whether windows of up to `pixels` pixels whose rows have these spans sum exactly.
inline bool floatSumsExact(std::uint32_t low, std::uint32_t high, std::int64_t pixels) noexcept {
    if (high == 255) return false;  // NaN or infinity
    if (low > high) return true;    // zeros only
    std::int64_t b = 0;
    while ((std::int64_t(1) << b) < pixels) ++b;
    return b <= 29 && std::int64_t(high - low) <= 29 - b;
}

// Output rows [y0, y1) of the mean of float pixels from column sums over the
// window's rows, then sums of those over the window's columns, for rows of a
// narrow exponent span, whose window sums are exact (the other rows go in
// window order).
template <class T>
void meanRowsSeparable(const YStorage<T>* pixels, std::int64_t width, std::int64_t height, const YWindow& w,
                       const YMaskRows& mask, std::int64_t y0, std::int64_t y1, YStorage<T>* result) {
    using Acc = double;
    constexpr bool floats = std::is_same_v<T, float>;
    const auto input = [](YStorage<T> v) { return meanInput<T>(v); };
    const bool masked = mask.present();
    std::vector<Acc> column(width), total(width);
    std::vector<std::int32_t> columnCount(masked ? width : 0), count(masked ? width : 0);
    std::vector<std::uint8_t> sel(masked ? width : 0), centre(masked ? width : 0);
    // Float rows: the exponent span of each input row the band reads.
    const std::int64_t r0 = std::max<std::int64_t>(0, y0 - w.q), r1 = std::min(height, y1 + w.q);
    std::vector<YFloatSpan> spans(floats ? r1 - r0 : 0);
    if constexpr (floats)
        for (std::int64_t yy = r0; yy < r1; ++yy) spans[yy - r0] = floatSpanOf(pixels + yy * width, width);
    for (std::int64_t y = y0; y < y1; ++y) {
        const std::int64_t first = std::max<std::int64_t>(0, y - w.q), last = std::min(height - 1, y + w.q);
        if constexpr (floats) {
            std::uint32_t low = 255, high = 0;
            for (std::int64_t yy = first; yy <= last; ++yy) {
                low = std::min(low, spans[yy - r0].low);
                high = std::max(high, spans[yy - r0].high);
            }
            if (!floatSumsExact(low, high, (2 * w.p + 1) * (2 * w.q + 1))) {
                meanRowsInOrder<T>(pixels, width, height, w, mask, y, y + 1, result);
                continue;
            }
        }
        std::fill(column.begin(), column.end(), Acc(0));
        std::fill(columnCount.begin(), columnCount.end(), 0);
        const std::int64_t rows = last - first + 1;
        for (std::int64_t yy = first; yy <= last; ++yy) {
            const YStorage<T>* row = pixels + yy * width;
            if (!masked) {
                for (std::int64_t x = 0; x < width; ++x) column[x] += input(row[x]);
            } else {
                mask.row(yy, 0, width, sel.data());
                for (std::int64_t x = 0; x < width; ++x) {
                    column[x] += sel[x] ? input(row[x]) : Acc(0);
                    columnCount[x] += sel[x];
                }
            }
        }
        std::fill(total.begin(), total.end(), Acc(0));
        std::fill(count.begin(), count.end(), 0);
        for (std::int64_t i = -w.p; i <= w.p; ++i) {
            const std::int64_t x0 = std::max<std::int64_t>(0, -i), x1 = std::min(width, width - i);
            for (std::int64_t x = x0; x < x1; ++x) total[x] += column[x + i];
            if (masked)
                for (std::int64_t x = x0; x < x1; ++x) count[x] += columnCount[x + i];
        }
        YStorage<T>* dst = result + y * width;
        if (masked) {
            mask.row(y, 0, width, centre.data());
            for (std::int64_t x = 0; x < width; ++x)
                dst[x] = !centre[x] || count[x] == 0 ? YStorage<T>(0) : meanToPixel<T>(total[x] / count[x]);
            continue;
        }
        // Whole windows between the columns the borders cut, in one loop the
        // compiler vectorises.
        const auto edge = [&](std::int64_t x) {
            const std::int64_t n =
                rows * (std::min(width - 1, x + w.p) - std::max<std::int64_t>(0, x - w.p) + 1);
            dst[x] = meanToPixel<T>(total[x] / static_cast<std::int32_t>(n));
        };
        const std::int64_t inner0 = std::min(w.p, width), inner1 = std::max(inner0, width - w.p);
        const double n = static_cast<double>(rows * (2 * w.p + 1));
        for (std::int64_t x = 0; x < inner0; ++x) edge(x);
        for (std::int64_t x = inner0; x < inner1; ++x) dst[x] = meanToPixel<T>(total[x] / n);
        for (std::int64_t x = inner1; x < width; ++x) edge(x);
    }
}

// A whole sum of at most 2^51 in magnitude (signed pixels) or below 2^52
// (unsigned) as a double, exactly, as static_cast would give it: the bits of
// the double 2^52 + sum (2^52 + 2^51 + sum for signed sums) are made with
// integer steps, and that bias is taken away again. The vectoriser has these
// steps where it lacks the conversion of 64-bit integers.
template <bool signedSum>
inline double wholeToDouble(std::int64_t sum) noexcept {
    constexpr std::uint64_t biasBits = signedSum ? 0x4338000000000000ULL : 0x4330000000000000ULL;
    constexpr double bias = signedSum ? 0x1.8p52 : 0x1p52;
    const std::uint64_t bits =
        signedSum ? static_cast<std::uint64_t>(sum) + biasBits : static_cast<std::uint64_t>(sum) | biasBits;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v - bias;
}

// The mean of a whole window as a pixel of up to 32 bits: meanToPixel, with
// the truncation of an unsigned 32-bit mean (in [0, 2^32)) done as twice that
// of its half (below 2^31) plus that of the exact rest (0 or 1): conversions
// of 32 signed bits, which the vectoriser has where the 64-bit one of the
// truncating rule is missing. The result is the same.
template <class T>
inline YStorage<T> wholeMeanToPixel(double mean) noexcept {
    if constexpr (std::is_same_v<T, unsigned int>) {
        const std::int32_t half = static_cast<std::int32_t>(mean * 0.5);
        const double rest = mean - 2.0 * half;
        return 2u * static_cast<std::uint32_t>(half) +
               static_cast<std::uint32_t>(static_cast<std::int32_t>(rest));
    } else {
        return meanToPixel<T>(mean);
    }
}

// A pixel of up to 32 bits as it enters a whole sum.
template <class T>
inline std::int64_t wholeInput(YStorage<T> v) noexcept {
    if constexpr (std::is_same_v<T, bool>)
        return v != 0 ? 1 : 0;
    else
        return static_cast<std::int64_t>(v);
}

// Output rows [y0, y1) of the mean of pixels of up to 32 bits, whose window
// sums are whole numbers below 2^52 in magnitude (windows of up to
// kExactWindow pixels): the sums of every order are the same number, in 64-bit
// integers as in doubles. Column sums over the window's rows are carried from
// one output row to the next (the row that enters added, the row that leaves
// taken away), then summed over the window's columns; each window's sum
// becomes the double the window-order sum gives, and so the same mean.
template <class T>
void meanRowsWhole(const YStorage<T>* pixels, std::int64_t width, std::int64_t height, const YWindow& w,
                   const YMaskRows& mask, std::int64_t y0, std::int64_t y1, YStorage<T>* result) {
    using S = YStorage<T>;
    constexpr bool signedSum = std::is_signed_v<S>;
    const bool masked = mask.present();
    const std::int64_t p = w.p;
    // Column sums and counts with p empty columns on either side, so that
    // every window reads 2p + 1 of them.
    std::vector<std::int64_t> columnStore(width + 2 * p, 0);
    std::vector<std::int32_t> columnCountStore(masked ? width + 2 * p : 0, 0);
    std::int64_t* const column = columnStore.data() + p;
    std::int32_t* const columnCount = masked ? columnCountStore.data() + p : nullptr;
    std::vector<std::uint8_t> in(masked ? width : 0), out(masked ? width : 0), centre(masked ? width : 0);

    // Adds row `enter` and takes away row `leave` (either -1: none).
    const auto carry = [&](std::int64_t enter, std::int64_t leave) {
        const S* a = enter >= 0 ? pixels + enter * width : nullptr;
        const S* b = leave >= 0 ? pixels + leave * width : nullptr;
        if (!masked) {
            if (a && b)
                for (std::int64_t x = 0; x < width; ++x)
                    column[x] += wholeInput<T>(a[x]) - wholeInput<T>(b[x]);
            else if (a)
                for (std::int64_t x = 0; x < width; ++x) column[x] += wholeInput<T>(a[x]);
            else if (b)
                for (std::int64_t x = 0; x < width; ++x) column[x] -= wholeInput<T>(b[x]);
            return;
        }
        if (a) {
            mask.row(enter, 0, width, in.data());
            for (std::int64_t x = 0; x < width; ++x) {
                column[x] += in[x] ? wholeInput<T>(a[x]) : 0;
                columnCount[x] += in[x];
            }
        }
        if (b) {
            mask.row(leave, 0, width, out.data());
            for (std::int64_t x = 0; x < width; ++x) {
                column[x] -= out[x] ? wholeInput<T>(b[x]) : 0;
                columnCount[x] -= out[x];
            }
        }
    };
    for (std::int64_t yy = std::max<std::int64_t>(0, y0 - w.q); yy < std::min(height, y0 + w.q); ++yy)
        carry(yy, -1);

    // Window sums of a piece of the row, kept in the first-level cache.
    constexpr std::int64_t piece = 512;
    std::int64_t total[piece];
    std::int32_t count[piece];
    for (std::int64_t y = y0; y < y1; ++y) {
        // The first row of the band adds the last row of its window; the
        // others also take away the row above their window.
        carry(y + w.q < height ? y + w.q : -1, y > y0 ? y - w.q - 1 : -1);
        const std::int64_t rows = std::min(height - 1, y + w.q) - std::max<std::int64_t>(0, y - w.q) + 1;
        S* dst = result + y * width;
        if (masked) {
            mask.row(y, 0, width, centre.data());
            for (std::int64_t b = 0; b < width; b += piece) {
                const std::int64_t len = std::min(piece, width - b);
                const std::int64_t* c = column + b;
                const std::int32_t* k = columnCount + b;
                for (std::int64_t x = 0; x < len; ++x) {
                    total[x] = c[x - p];
                    count[x] = k[x - p];
                }
                for (std::int64_t i = -p + 1; i <= p; ++i)
                    for (std::int64_t x = 0; x < len; ++x) {
                        total[x] += c[x + i];
                        count[x] += k[x + i];
                    }
                const std::uint8_t* here = centre.data() + b;
                for (std::int64_t x = 0; x < len; ++x)
                    dst[b + x] = !here[x] || count[x] == 0
                                     ? S(0)
                                     : meanToPixel<T>(wholeToDouble<signedSum>(total[x]) / count[x]);
            }
            continue;
        }
        // Means of columns [x0, x1) from sumAt(x), the sum of the window of x
        // (the empty columns beyond the borders add nothing): the whole
        // windows between the columns the borders cut in one loop the
        // compiler vectorises.
        const double n = static_cast<double>(rows * (2 * p + 1));
        const auto means = [&](std::int64_t x0, std::int64_t x1, const auto& sumAt) {
            const auto edge = [&](std::int64_t x) {
                const std::int64_t cut =
                    rows * (std::min(width - 1, x + p) - std::max<std::int64_t>(0, x - p) + 1);
                dst[x] = meanToPixel<T>(wholeToDouble<signedSum>(sumAt(x)) / static_cast<std::int32_t>(cut));
            };
            const std::int64_t inner0 = std::clamp<std::int64_t>(p, x0, x1);
            const std::int64_t inner1 = std::clamp<std::int64_t>(width - p, inner0, x1);
            for (std::int64_t x = x0; x < inner0; ++x) edge(x);
            for (std::int64_t x = inner0; x < inner1; ++x)
                dst[x] = wholeMeanToPixel<T>(wholeToDouble<signedSum>(sumAt(x)) / n);
            for (std::int64_t x = inner1; x < x1; ++x) edge(x);
        };
        // Windows of three and five columns add their columns where they are
        // read; wider ones go through the row in pieces, a column at a time.
        if (p == 1) {
            means(0, width, [&](std::int64_t x) { return column[x - 1] + column[x] + column[x + 1]; });
        } else if (p == 2) {
            means(0, width, [&](std::int64_t x) {
                return column[x - 2] + column[x - 1] + column[x] + column[x + 1] + column[x + 2];
            });
        } else {
            for (std::int64_t b = 0; b < width; b += piece) {
                const std::int64_t len = std::min(piece, width - b);
                const std::int64_t* c = column + b;
                for (std::int64_t x = 0; x < len; ++x) total[x] = c[x - p];
                for (std::int64_t i = -p + 1; i <= p; ++i)
                    for (std::int64_t x = 0; x < len; ++x) total[x] += c[x + i];
                means(b, b + len, [&](std::int64_t x) { return total[x - b]; });
            }
        }
    }
}

// Calls rows(y0, y1) over bands of the height spread over the threads; every
// row is computed the same way whichever thread takes it.
template <class Rows>
void inRowBands(std::int64_t height, const Rows& rows) {
    const std::int64_t perTask = std::max<std::int64_t>(8, (height + 63) / 64);
    const std::int64_t tasks = (height + perTask - 1) / perTask;
    parallelFor(static_cast<std::size_t>(tasks), [&](std::size_t t) {
        const std::int64_t y0 = std::int64_t(t) * perTask;
        rows(y0, std::min(height, y0 + perTask));
    });
}

template <class T>
YHeapImage meanFilterKernel(const YHeapImage& image, const YMaskRows& mask, int m, int n) {
    using S = YStorage<T>;
    const std::int64_t width = widthOf(image), height = heightOf(image);
    const YWindow w = windowOf(m, n, width, height);
    if (w.empty) return zeroStore<T>(width, height);
    // Every pixel is written below.
    YHeapImage out(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), image::unfilled,
                   std::allocator<char>(), datatypes::YElement<T>::type, datatypes::YElement<T>::bits);
    const S* pixels = pixelsOf<T>(image);
    S* result = pixelsOf<T>(out);
    const bool whole = wholeSums<T> && (2 * w.p + 1) * (2 * w.q + 1) <= kExactWindow;
    inRowBands(height, [&](std::int64_t y0, std::int64_t y1) {
        runFastest([&] {
            if constexpr (wholeSums<T>) {
                if (whole) {
                    meanRowsWhole<T>(pixels, width, height, w, mask, y0, y1, result);
                    return;
                }
            } else if constexpr (std::is_same_v<T, float>) {
                meanRowsSeparable<T>(pixels, width, height, w, mask, y0, y1, result);
                return;
            }
            meanRowsInOrder<T>(pixels, width, height, w, mask, y0, y1, result);
        });
    });
    return out;
}

template <class T>
YHeapImage varianceFilterKernel(const YHeapImage& image, const YMaskRows& mask, int m, int n) {
    using S = YStorage<T>;
    const std::int64_t width = widthOf(image), height = heightOf(image);
    YHeapImage out = zeroStore<T>(width, height);
    const YWindow w = windowOf(m, n, width, height);
    if (w.empty) return out;
    const S* pixels = pixelsOf<T>(image);
    S* result = pixelsOf<T>(out);
    const auto input = [](S v) { return static_cast<double>(v); };
    std::vector<double> sum(width), mean(width), squares(width);
    std::vector<std::int32_t> count(width);
    std::vector<std::uint8_t> sel(mask.present() ? width : 0), centre(mask.present() ? width : 0);
    runFastest([&] {
        for (std::int64_t y = 0; y < height; ++y) {
            windowSums<T>(pixels, width, height, y, w, mask, sum.data(), count.data(), sel.data(), input);
            for (std::int64_t x = 0; x < width; ++x) mean[x] = count[x] > 0 ? sum[x] / count[x] : 0.0;
            // Second pass over the same windows: squared deviations from the mean.
            std::fill(squares.begin(), squares.end(), 0.0);
            for (std::int64_t j = -w.q; j <= w.q; ++j) {
                const std::int64_t yy = y + j;
                if (yy < 0 || yy >= height) continue;
                const S* row = pixels + yy * width;
                if (mask.present()) mask.row(yy, 0, width, sel.data());
                for (std::int64_t i = -w.p; i <= w.p; ++i) {
                    const std::int64_t x0 = std::max<std::int64_t>(0, -i), x1 = std::min(width, width - i);
                    if (!mask.present()) {
                        for (std::int64_t x = x0; x < x1; ++x) {
                            const double d = input(row[x + i]) - mean[x];
                            squares[x] += d * d;
                        }
                    } else {
                        for (std::int64_t x = x0; x < x1; ++x) {
                            const double d = input(row[x + i]) - mean[x];
                            squares[x] += sel[x + i] ? d * d : 0.0;
                        }
                    }
                }
            }
            if (mask.present()) mask.row(y, 0, width, centre.data());
            S* dst = result + y * width;
            for (std::int64_t x = 0; x < width; ++x) {
                if ((mask.present() && !centre[x]) || count[x] < 2) continue;
                double variance = squares[x] / (count[x] - 1);
                if (variance < 0.0) variance = 0.0;
                dst[x] = varianceToPixel<T>(variance);
            }
        }
    });
    return out;
}

// ---------------------------------------------------------------------------
// Median
//
// Three ways to the same values. Windows inside the image that hold no masked
// pixel and (floating pixels) neither NaN nor -0.0 go through comparator
// networks run over a block of a row at once: each column sorted once for the
// windows that share it, then a network cut down to the median of the sorted
// columns (YMedianNetwork_p.h), or for 3 x 3 windows one pass that keeps the
// values in registers. On such windows plain comparisons order the
// values as the median's order does and equal values have equal bits, so any
// exact selection gives the same bits. Pixels of 8 and 16 bits in windows
// of kHistogramWindow pixels or more go through a histogram slid along each
// row, exact on every window, masked or cut by the border. Every other window
// is selected on its own with the median's order.

template <class S>
inline S minOf(S a, S b) noexcept {
    return b < a ? b : a;
}
template <class S>
inline S maxOf(S a, S b) noexcept {
    return a < b ? b : a;
}

// Windows of at least this many pixels take the histogram when the pixels
// have 8 or 16 bits; smaller ones are faster through the networks.
inline constexpr std::int64_t kHistogramWindow = 121;

// 1 for values a plain comparison does not order as the median does or whose
// bits an equal value need not share: NaN and -0.0.
template <class T>
inline std::uint8_t unplain(YStorage<T> v) noexcept {
    if constexpr (std::is_same_v<T, float>) {
        std::uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        return std::uint8_t(((u & 0x7fffffffu) > 0x7f800000u) | (u == 0x80000000u));
    } else if constexpr (std::is_same_v<T, double>) {
        std::uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        return std::uint8_t(((u & 0x7fffffffffffffffu) > 0x7ff0000000000000u) | (u == 0x8000000000000000u));
    } else {
        return 0;
    }
}

// Screen bytes of the windows of one output row: column[x] is 1 where a
// pixel of column x among the rows rows from first is masked (sel, rows of
// width bytes, null: none) or unplain; window[x] (p <= x < width - p) is 1
// where one of the cols = 2p + 1 columns around x is.
template <class T>
inline void screenWindows(const YStorage<T>* __restrict first, const std::uint8_t* __restrict sel,
                          std::int64_t width, std::int64_t rows, std::int64_t cols, std::int64_t p,
                          std::uint8_t* __restrict column, std::uint8_t* __restrict window) noexcept {
    for (std::int64_t x = 0; x < width; ++x) column[x] = 0;
    for (std::int64_t j = 0; j < rows; ++j) {
        const YStorage<T>* __restrict row = first + j * width;
        if (sel) {
            const std::uint8_t* __restrict s = sel + j * width;
            for (std::int64_t x = 0; x < width; ++x) column[x] |= std::uint8_t(s[x] ^ 1) | unplain<T>(row[x]);
        } else {
            for (std::int64_t x = 0; x < width; ++x) column[x] |= unplain<T>(row[x]);
        }
    }
    for (std::int64_t x = p; x < width - p; ++x) window[x] = 0;
    for (std::int64_t i = 0; i < cols; ++i)
        for (std::int64_t x = p; x < width - p; ++x) window[x] |= column[x - p + i];
}

template <class S>
inline S median3(S a, S b, S c) noexcept {
    return maxOf(minOf(a, b), minOf(maxOf(a, b), c));
}

// 3 x 3 windows in one pass, their values in registers: each column of three
// sorted once into lo, mid and hi (len + 2 values from the rows at first,
// first + width and first + 2 * width), the median of nine as the median of
// (largest column minimum, median of the column medians, smallest column
// maximum) of three neighbouring columns.
template <class T>
inline void median3x3(const YStorage<T>* first, std::int64_t width, std::int64_t len,
                      YStorage<T>* __restrict lo, YStorage<T>* __restrict mid, YStorage<T>* __restrict hi,
                      YStorage<T>* __restrict dst) noexcept {
    using S = YStorage<T>;
    const S* __restrict r0 = first;
    const S* __restrict r1 = first + width;
    const S* __restrict r2 = first + 2 * width;
    for (std::int64_t x = 0; x < len + 2; ++x) {
        const S s1 = minOf(r0[x], r1[x]), s2 = maxOf(r0[x], r1[x]);
        const S t = maxOf(s1, r2[x]);
        lo[x] = minOf(s1, r2[x]);
        mid[x] = minOf(s2, t);
        hi[x] = maxOf(s2, t);
    }
    for (std::int64_t x = 0; x < len; ++x) {
        const S a = maxOf(maxOf(lo[x], lo[x + 1]), lo[x + 2]);
        const S b = median3(mid[x], mid[x + 1], mid[x + 2]);
        const S c = minOf(minOf(hi[x], hi[x + 1]), hi[x + 2]);
        const S v = median3(a, b, c);
        if constexpr (std::is_same_v<T, bool>)
            dst[x] = v != 0;
        else
            dst[x] = v;
    }
}

// One stage of a median network over arrays of len values.
template <class S>
inline void runStage(const YNetStage& stage, S* const* operand, std::int64_t len) noexcept {
    for (const YNetOp& op : stage.ops) {
        const S* __restrict a = operand[op.a];
        const S* __restrict b = operand[op.b];
        S* __restrict lo = operand[op.lo];
        S* __restrict hi = operand[op.hi];
        switch (op.kind) {
            case YNetOp::BOTH:
                for (std::int64_t i = 0; i < len; ++i) {
                    const S x = a[i], y = b[i];
                    lo[i] = minOf(x, y);
                    hi[i] = maxOf(x, y);
                }
                break;
            case YNetOp::MIN:
                for (std::int64_t i = 0; i < len; ++i) lo[i] = minOf(a[i], b[i]);
                break;
            case YNetOp::MAX:
                for (std::int64_t i = 0; i < len; ++i) hi[i] = maxOf(a[i], b[i]);
                break;
        }
    }
}

// Huang's sliding histogram over the order keys (YPixelRules_p.h) of 8- or
// 16-bit pixels (the latter with counts per 16 keys as well), in which the key
// of the median's rank is followed from window to window. The histogram is
// empty between rows; the followed key stays where the last row left it.
template <class T>
class YMedianHistogram {
public:
    using K = YOrderKey<T>;
    static constexpr std::int64_t kKeys = sizeof(K) <= 2 ? std::int64_t(1) << (8 * sizeof(K)) : 0;

    // Counts per 16 keys: only for 16-bit keys, where the followed key may
    // have to cross long empty stretches.
    static constexpr bool kMid = sizeof(K) == 2;

    YMedianHistogram() : _fine(kKeys, 0), _mid(kMid ? kKeys / 16 : 1, 0) {}

    // Output row y of a width x height image: the window of rows [y + j0,
    // y + j1] and columns [x - p, x + p] clipped, its pixels selected by
    // sel (rows of width bytes, row j at (j - j0) * width; null: all).
    // Pixels whose own selection byte is 0, and empty windows, keep dst.
    void row(const YStorage<T>* pixels, std::int64_t width, std::int64_t y, std::int64_t j0, std::int64_t j1,
             std::int64_t p, const std::uint8_t* sel, const std::uint8_t* centre, YStorage<T>* dst) noexcept {
        std::uint32_t* const fine = _fine.data();
        std::uint32_t* const mid = _mid.data();
        std::int64_t at = _at, below = 0, count = 0;
        const YStorage<T>* top = pixels + (y + j0) * width;
        const std::int64_t rows = j1 - j0 + 1;
        const auto column = [&](std::int64_t x, std::int32_t d) {
            for (std::int64_t j = 0; j < rows; ++j) {
                if (sel && !sel[j * width + x]) continue;
                const K key = orderKey<T>(top[j * width + x]);
                fine[key] += d;
                if constexpr (kMid) mid[key >> 4] += d;
                below += key < at ? d : 0;
                count += d;
            }
        };
        for (std::int64_t x = 0; x < p && x < width; ++x) column(x, 1);
        for (std::int64_t x = 0; x < width; ++x) {
            if (x + p < width) column(x + p, 1);
            if (x - p - 1 >= 0) column(x - p - 1, -1);
            if (count == 0 || (centre && !centre[x])) continue;
            const std::int64_t k = count / 2;
            // The key of rank k: below <= k < below + fine[at].
            while (below > k) {
                if (kMid && at % 16 == 0 && below - std::int64_t(mid[at / 16 - 1]) > k) {
                    below -= mid[at / 16 - 1];
                    at -= 16;
                } else {
                    --at;
                    below -= fine[at];
                }
            }
            while (below + std::int64_t(fine[at]) <= k) {
                if (kMid && at % 16 == 0 && below + std::int64_t(mid[at / 16]) <= k) {
                    below += mid[at / 16];
                    at += 16;
                } else {
                    below += fine[at];
                    ++at;
                }
            }
            const YStorage<T> v = fromOrderKey<T>(static_cast<K>(at));
            if (count % 2 == 1) {
                dst[x] = medianToPixel<T>(medianValue<T>(v));
                continue;
            }
            // Rank k - 1: the same key, or the nearest filled one below.
            std::int64_t lower = at;
            if (below > k - 1) {
                --lower;
                while (fine[lower] == 0) {
                    if (kMid && lower % 16 == 15 && mid[lower / 16] == 0)
                        lower -= 16;
                    else
                        --lower;
                }
            }
            dst[x] = medianToPixel<T>(medianMean<T>(fromOrderKey<T>(static_cast<K>(lower)), v));
        }
        for (std::int64_t x = std::max<std::int64_t>(0, width - p - 1); x < width; ++x) column(x, -1);
        _at = at;
    }

private:
    std::vector<std::uint32_t> _fine, _mid;
    std::int64_t _at = 0;
};

template <class T>
YHeapImage medianFilterKernel(const YHeapImage& image, const YMaskRows& mask, int m, int n) {
    using S = YStorage<T>;
    const std::int64_t width = widthOf(image), height = heightOf(image);
    YHeapImage out = zeroStore<T>(width, height);
    const YWindow w = windowOf(m, n, width, height);
    if (w.empty) return out;
    const S* pixels = pixelsOf<T>(image);
    S* result = pixelsOf<T>(out);
    const std::int64_t rows = 2 * w.q + 1, cols = 2 * w.p + 1;
    const YMedianLess<T> less;

    constexpr bool narrow = !isFloating<T> && sizeof(S) <= 2;
    // (Its 32-bit counts hold any window of fewer than 2^32 pixels.)
    const bool histogram = narrow && (cols * rows >= kHistogramWindow || cols * rows > kMaxNetworkWindow) &&
                           std::min(cols, width) * std::min(rows, height) < (std::int64_t(1) << 32);
    const YMedianNetwork* net = nullptr;
    if (!histogram && cols * rows <= kMaxNetworkWindow && width >= cols && height >= rows)
        net = &medianNetwork(int(cols), int(rows));
    // Row blocks of the networks: their arrays held about in the first-level cache.
    std::int64_t block = 0;
    if (net) {
        const std::int64_t arrays = net->columns.scratch + net->window.scratch + 1;
        block = std::clamp<std::int64_t>(49152 / (arrays * std::int64_t(sizeof(S))) / 32 * 32, 256, 1024);
    }
    const bool screen = net && (mask.present() || isFloating<T>);

    // Output rows [y0, y1) with their own scratch.
    const auto filterRows = [&](std::int64_t y0, std::int64_t y1) {
        // Selection bytes of the window's rows, row j of the window at (j + q) * width.
        std::vector<std::uint8_t> sel(mask.present() ? rows * width : 0);
        std::unique_ptr<S[]> buffer(new S[static_cast<std::size_t>(cols * rows)]);

        // The median of the window of (x, y) on its own.
        const auto windowMedian = [&](std::int64_t x, std::int64_t y, S* dst) {
            if (mask.present() && !sel[w.q * width + x]) return;
            std::int64_t count = 0;
            const std::int64_t xFirst = std::max<std::int64_t>(0, x - w.p),
                               xLast = std::min(width - 1, x + w.p);
            for (std::int64_t j = -w.q; j <= w.q; ++j) {
                const std::int64_t yy = y + j;
                if (yy < 0 || yy >= height) continue;
                const S* row = pixels + yy * width;
                const std::uint8_t* s = mask.present() ? sel.data() + (j + w.q) * width : nullptr;
                for (std::int64_t xx = xFirst; xx <= xLast; ++xx) {
                    if (s && !s[xx]) continue;
                    buffer[count++] = row[xx];
                }
            }
            if (count == 0) return;
            S* v = buffer.get();
            const std::int64_t k = count / 2;
            std::nth_element(v, v + k, v + count, less);
            const YMedianValue median = count % 2 == 1
                                            ? medianValue<T>(v[k])
                                            : medianMean<T>(*std::max_element(v, v + k, less), v[k]);
            dst[x] = medianToPixel<T>(median);
        };

        // Network operands: the inputs are set per block, the scratch arrays once.
        std::vector<S> scratch;
        std::vector<S*> columnOps, windowOps;
        std::vector<std::uint8_t> columnBad, windowBad;
        std::vector<S> three;  // the sorted columns of 3 x 3 windows
        if (net) {
            const std::int64_t wide = block + 2 * w.p;
            scratch.resize(
                static_cast<std::size_t>(net->columns.scratch * wide + net->window.scratch * block));
            columnOps.resize(net->columns.inputs + net->columns.scratch);
            windowOps.resize(net->window.inputs + net->window.scratch);
            S* next = scratch.data();
            for (std::size_t i = net->columns.inputs; i < columnOps.size(); ++i, next += wide)
                columnOps[i] = next;
            for (std::size_t i = net->window.inputs; i < windowOps.size(); ++i, next += block)
                windowOps[i] = next;
            if (screen) columnBad.resize(width), windowBad.resize(width);
            if (cols == 3 && rows == 3) three.resize(static_cast<std::size_t>(3 * (block + 2)));
        }
        std::unique_ptr<YMedianHistogram<T>> hist;
        if constexpr (narrow)
            if (histogram) hist = std::make_unique<YMedianHistogram<T>>();

        for (std::int64_t y = y0; y < y1; ++y) {
            if (mask.present()) {
                for (std::int64_t j = -w.q; j <= w.q; ++j) {
                    const std::int64_t yy = y + j;
                    if (yy >= 0 && yy < height) mask.row(yy, 0, width, sel.data() + (j + w.q) * width);
                }
            }
            S* dst = result + y * width;
            if constexpr (narrow) {
                if (hist) {
                    const std::int64_t j0 = std::max<std::int64_t>(-w.q, -y);
                    const std::int64_t j1 = std::min<std::int64_t>(w.q, height - 1 - y);
                    const std::uint8_t* s = mask.present() ? sel.data() + (j0 + w.q) * width : nullptr;
                    const std::uint8_t* centre = mask.present() ? sel.data() + w.q * width : nullptr;
                    hist->row(pixels, width, y, j0, j1, w.p, s, centre, dst);
                    continue;
                }
            }
            if (!net || y < w.q || y + w.q >= height) {
                for (std::int64_t x = 0; x < width; ++x) windowMedian(x, y, dst);
                continue;
            }
            runFastest([&] {
                for (std::int64_t x0 = w.p; x0 < width - w.p; x0 += block) {
                    const std::int64_t len = std::min(block, width - w.p - x0);
                    if (cols == 3 && rows == 3) {
                        S* const c = three.data();
                        median3x3<T>(pixels + (y - 1) * width + x0 - 1, width, len, c, c + block + 2,
                                     c + 2 * (block + 2), dst + x0);
                        continue;
                    }
                    for (std::int64_t j = 0; j < rows; ++j)
                        columnOps[j] = const_cast<S*>(pixels + (y - w.q + j) * width + x0 - w.p);
                    runStage(net->columns, columnOps.data(), len + 2 * w.p);
                    for (std::int64_t c = 0; c < cols; ++c)
                        for (std::int64_t r = 0; r < rows; ++r)
                            windowOps[c * rows + r] = columnOps[net->column[r]] + c;
                    runStage(net->window, windowOps.data(), len);
                    const S* median = windowOps[net->median];
                    S* d = dst + x0;
                    for (std::int64_t i = 0; i < len; ++i) {
                        if constexpr (std::is_same_v<T, bool>)
                            d[i] = median[i] != 0;
                        else
                            d[i] = median[i];
                    }
                }
            });
            for (std::int64_t x = 0; x < w.p; ++x) windowMedian(x, y, dst);
            for (std::int64_t x = width - w.p; x < width; ++x) windowMedian(x, y, dst);
            if (screen) {
                // Windows with a masked pixel, a NaN or a -0.0 are done again on their own.
                std::uint8_t* cb = columnBad.data();
                std::uint8_t* wb = windowBad.data();
                const S* first = pixels + (y - w.q) * width;
                const std::uint8_t* s = mask.present() ? sel.data() : nullptr;
                const std::int64_t wp = w.p;
                runFastest([&] { screenWindows<T>(first, s, width, rows, cols, wp, cb, wb); });
                for (std::int64_t x = w.p; x < width - w.p; ++x) {
                    // Eight screen bytes at a time: bad windows are rare.
                    if (x % 8 == 0 && x + 8 <= width - w.p) {
                        std::uint64_t eight;
                        std::memcpy(&eight, wb + x, sizeof eight);
                        if (eight == 0) {
                            x += 7;
                            continue;
                        }
                    }
                    if (!wb[x]) continue;
                    dst[x] = 0;
                    windowMedian(x, y, dst);
                }
            }
        }
    };

    inRowBands(height, filterRows);
    return out;
}

// ---------------------------------------------------------------------------
// Functors

#define Y_FILTER_FIRE(Name, kernel, message)               \
    template <class T>                                     \
    YHeapImage Name::fire(const YHeapImage& image) const { \
        if (image.empty()) return emptyStore<T>();         \
        checkOddWindow(m, n, message);                     \
        return kernel<T>(image, mask, m, n);               \
    }
Y_FILTER_FIRE(MeanFilter, meanFilterKernel, "YImage::meanFilter: m and n must be odd")
Y_FILTER_FIRE(VarianceFilter, varianceFilterKernel, "YImage::varianceFilter: m and n must be odd")
Y_FILTER_FIRE(MedianFilter, medianFilterKernel, "YImage::medianFilter: m and n must be odd")
#undef Y_FILTER_FIRE

}  // namespace halvren::imglib::detail
