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
#include "YAlgo_p.h"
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
// of the window of x, each accumulated in window order.
template <class T, class Input>
void windowSums(const YStorage<T>* pixels, std::int64_t width, std::int64_t height, std::int64_t y,
                const YWindow& w, const YMaskRows& mask, double* sum, std::int32_t* count, std::uint8_t* sel,
                Input input) {
    std::fill(sum, sum + width, 0.0);
    std::fill(count, count + width, 0);
    for (std::int64_t j = -w.q; j <= w.q; ++j) {
        const std::int64_t yy = y + j;
        if (yy < 0 || yy >= height) continue;
        const YStorage<T>* row = pixels + yy * width;
        if (mask.present()) mask.row(yy, 0, width, sel);
        for (std::int64_t i = -w.p; i <= w.p; ++i) {
            const std::int64_t x0 = std::max<std::int64_t>(0, -i), x1 = std::min(width, width - i);
            if (!mask.present()) {
                for (std::int64_t x = x0; x < x1; ++x) {
                    sum[x] += input(row[x + i]);
                    count[x] += 1;
                }
            } else {
                for (std::int64_t x = x0; x < x1; ++x) {
                    const std::uint8_t s = sel[x + i];
                    sum[x] += s ? input(row[x + i]) : 0.0;
                    count[x] += s;
                }
            }
        }
    }
}

template <class T>
YHeapImage meanFilterKernel(const YHeapImage& image, const YMaskRows& mask, int m, int n) {
    using S = YStorage<T>;
    const std::int64_t width = widthOf(image), height = heightOf(image);
    YHeapImage out = zeroStore<T>(width, height);
    const YWindow w = windowOf(m, n, width, height);
    if (w.empty) return out;
    const S* pixels = pixelsOf<T>(image);
    S* result = pixelsOf<T>(out);
    std::vector<double> sum(width);
    std::vector<std::int32_t> count(width);
    std::vector<std::uint8_t> sel(mask.present() ? width : 0), centre(mask.present() ? width : 0);
    runFastest([&] {
        for (std::int64_t y = 0; y < height; ++y) {
            windowSums<T>(pixels, width, height, y, w, mask, sum.data(), count.data(), sel.data(),
                          [](S v) { return meanInput<T>(v); });
            if (mask.present()) mask.row(y, 0, width, centre.data());
            S* dst = result + y * width;
            for (std::int64_t x = 0; x < width; ++x) {
                if ((mask.present() && !centre[x]) || count[x] == 0) continue;
                dst[x] = meanToPixel<T>(sum[x] / count[x]);
            }
        }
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

template <class S>
inline S minOf(S a, S b) noexcept {
    return b < a ? b : a;
}
template <class S>
inline S maxOf(S a, S b) noexcept {
    return a < b ? b : a;
}
template <class S>
inline S median3(S a, S b, S c) noexcept {
    return maxOf(minOf(a, b), minOf(maxOf(a, b), c));
}

// Rows on which plain comparisons order floating values exactly like the
// selection does and give bit-identical values: no NaN and no negative zero.
template <class T>
std::vector<std::uint8_t> plainRows(const YStorage<T>* pixels, std::int64_t width, std::int64_t height) {
    std::vector<std::uint8_t> plain(height, 1);
    if constexpr (isFloating<T>) {
        for (std::int64_t y = 0; y < height; ++y) {
            const T* row = pixels + y * width;
            bool ok = true;
            for (std::int64_t x = 0; x < width; ++x)
                ok &= !(std::isnan(row[x]) || (row[x] == 0 && std::signbit(row[x])));
            plain[y] = ok;
        }
    }
    return plain;
}

template <class T>
YHeapImage medianFilterKernel(const YHeapImage& image, const YMaskRows& mask, int m, int n) {
    using S = YStorage<T>;
    const std::int64_t width = widthOf(image), height = heightOf(image);
    YHeapImage out = zeroStore<T>(width, height);
    const YWindow w = windowOf(m, n, width, height);
    if (w.empty) return out;
    const S* pixels = pixelsOf<T>(image);
    S* result = pixelsOf<T>(out);
    const std::int64_t rows = 2 * w.q + 1;
    // Selection bytes of the window's rows, row j of the window at (j + q) * width.
    std::vector<std::uint8_t> sel(mask.present() ? rows * width : 0);
    std::unique_ptr<S[]> buffer(new S[static_cast<std::size_t>((2 * w.p + 1) * rows)]);
    const YMedianLess<T> less;

    // The straightforward median of the window of (x, y).
    const auto windowMedian = [&](std::int64_t x, std::int64_t y, S* dst) {
        if (mask.present() && !sel[w.q * width + x]) return;
        std::int64_t count = 0;
        const std::int64_t xFirst = std::max<std::int64_t>(0, x - w.p), xLast = std::min(width - 1, x + w.p);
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
        const YMedianValue median =
            count % 2 == 1 ? medianValue<T>(v[k]) : medianMean<T>(*std::max_element(v, v + k, less), v[k]);
        dst[x] = medianToPixel<T>(median);
    };

    // 3 x 3 windows inside the image: each column of three sorted once, the
    // median of nine as the median of (largest column minimum, median of the
    // column medians, smallest column maximum).
    const bool fast3 = w.p == 1 && w.q == 1 && width >= 3 && height >= 3;
    std::vector<std::uint8_t> plain, columnOk;
    std::vector<S> lo, mid, hi;
    if (fast3) {
        plain = plainRows<T>(pixels, width, height);
        lo.resize(width), mid.resize(width), hi.resize(width);
        if (mask.present()) columnOk.resize(width);
    }

    for (std::int64_t y = 0; y < height; ++y) {
        if (mask.present()) {
            for (std::int64_t j = -w.q; j <= w.q; ++j) {
                const std::int64_t yy = y + j;
                if (yy >= 0 && yy < height) mask.row(yy, 0, width, sel.data() + (j + w.q) * width);
            }
        }
        S* dst = result + y * width;
        if (!(fast3 && y >= 1 && y + 1 < height && plain[y - 1] && plain[y] && plain[y + 1])) {
            for (std::int64_t x = 0; x < width; ++x) windowMedian(x, y, dst);
            continue;
        }
        const S* r0 = pixels + (y - 1) * width;
        const S* r1 = r0 + width;
        const S* r2 = r1 + width;
        S* l = lo.data();
        S* md = mid.data();
        S* h = hi.data();
        runFastest([&] {
            for (std::int64_t x = 0; x < width; ++x) {
                const S s1 = minOf(r0[x], r1[x]), s2 = maxOf(r0[x], r1[x]);
                const S t = maxOf(s1, r2[x]);
                l[x] = minOf(s1, r2[x]);
                md[x] = minOf(s2, t);
                h[x] = maxOf(s2, t);
            }
            for (std::int64_t x = 1; x + 1 < width; ++x) {
                const S a = maxOf(maxOf(l[x - 1], l[x]), l[x + 1]);
                const S b = median3(md[x - 1], md[x], md[x + 1]);
                const S c = minOf(minOf(h[x - 1], h[x]), h[x + 1]);
                const S v = median3(a, b, c);
                if constexpr (std::is_same_v<T, bool>)
                    dst[x] = v != 0;
                else
                    dst[x] = v;
            }
        });
        windowMedian(0, y, dst);
        windowMedian(width - 1, y, dst);
        if (mask.present()) {
            // Pixels with a masked pixel in their window take the slow way.
            const std::uint8_t* s0 = sel.data();
            for (std::int64_t x = 0; x < width; ++x) columnOk[x] = s0[x] & s0[width + x] & s0[2 * width + x];
            for (std::int64_t x = 1; x + 1 < width; ++x) {
                if (columnOk[x - 1] & columnOk[x] & columnOk[x + 1]) continue;
                dst[x] = 0;
                windowMedian(x, y, dst);
            }
        }
    }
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
