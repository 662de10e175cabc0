#pragma once
// Kernels of the region statistics. Included only by the instantiation files.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <yimage/YRegionStatistics.h>
#include "YAlgo_p.h"
#include "YRegionStatistics_p.h"

namespace halvren::imglib::detail {

// Walks the selected pixels of the region row by row, left to right, calling
// fn(value as double) for those within the count limits.
template <class T, class Fn>
void forCountedPixels(const YHeapImage& image, std::int64_t width, const YRegion& r, const YMaskRows& mask,
                      double lower, double upper, Fn&& fn) {
    const YStorage<T>* pixels = pixelsOf<T>(image);
    for (std::int64_t y = r.top; y < r.bottom; ++y) {
        const YStorage<T>* row = pixels + y * width + r.left;
        if (!mask.present()) {
            for (std::int64_t x = 0; x < r.width(); ++x) {
                const double v = static_cast<double>(row[x]);
                if (lower > v || v > upper) continue;
                fn(v);
            }
        } else {
            forSelectedChunks(mask, y, r.left, r.width(),
                              [&](std::int64_t off, std::int64_t len, const std::uint8_t* sel) {
                                  for (std::int64_t x = 0; x < len; ++x) {
                                      if (!sel[x]) continue;
                                      const double v = static_cast<double>(row[off + x]);
                                      if (lower > v || v > upper) continue;
                                      fn(v);
                                  }
                              });
        }
    }
}

template <class T>
double meanKernel(const YHeapImage& image, const YStatisticsRecord& p, const YMaskRows& mask) {
    const YRegion r = regionOf(p.width, p.height, p.rect);
    double sum = 0.0;
    std::int64_t count = 0;
    forCountedPixels<T>(image, p.width, r, mask, p.lowerCountLimit, p.upperCountLimit, [&](double v) {
        sum += v;
        ++count;
    });
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

template <class T>
double varianceKernel(const YHeapImage& image, const YStatisticsRecord& p, const YMaskRows& mask,
                      double mean) {
    const YRegion r = regionOf(p.width, p.height, p.rect);
    double sum = 0.0;
    std::int64_t count = 0;
    forCountedPixels<T>(image, p.width, r, mask, p.lowerCountLimit, p.upperCountLimit, [&](double v) {
        const double d = v - mean;
        sum += d * d;
        ++count;
    });
    if (count < 2) return 0.0;
    const double variance = sum / static_cast<double>(count - 1);
    return variance < 0.0 ? 0.0 : variance;
}

// The median of the selected region pixels, by radix selection on order keys:
// histograms of 16-bit digits, most significant first, each pass counting only
// the pixels whose higher digits match those found so far. Keys of 64 bits go
// over to a selection among the remaining candidates once they are few. The
// result is the value an ascending sort puts at rank n / 2, and for an even
// count the mean of it and the value at rank n / 2 - 1.
template <class T>
YMedianValue medianKernel(const YHeapImage& image, const YStatisticsRecord& p, const YMaskRows& mask) {
    using S = YStorage<T>;
    using K = YOrderKey<T>;
    constexpr int keyBits = 8 * sizeof(K);
    constexpr int digitBits = keyBits < 16 ? keyBits : 16;
    const YMedianValue zero{YMedianValue::SIGNED, 0, 0, 0.0L};
    const YRegion r = regionOf(p.width, p.height, p.rect);
    if (r.empty()) return zero;
    const S* pixels = pixelsOf<T>(image);

    // Calls fn(key) for every selected pixel of the region, row by row.
    const auto visit = [&](auto&& fn) {
        for (std::int64_t y = r.top; y < r.bottom; ++y) {
            const S* row = pixels + y * p.width + r.left;
            if (!mask.present()) {
                for (std::int64_t x = 0; x < r.width(); ++x) fn(orderKey<T>(row[x]));
            } else {
                forSelectedChunks(mask, y, r.left, r.width(),
                                  [&](std::int64_t off, std::int64_t len, const std::uint8_t* sel) {
                                      for (std::int64_t x = 0; x < len; ++x)
                                          if (sel[x]) fn(orderKey<T>(row[off + x]));
                                  });
            }
        }
    };

    std::vector<std::uint32_t> hist(std::size_t(1) << digitBits);
    int shift = keyBits - digitBits;
    visit([&](K k) { ++hist[k >> shift]; });
    std::uint64_t n = 0;
    for (std::uint32_t c : hist) n += c;
    if (n == 0) return zero;
    const std::uint64_t k = n / 2;

    // rank: the rank still sought among the keys that share prefix.
    std::uint64_t rank = k;
    K prefix = 0;
    // Picks the digit that holds rank in the histogram of the current level.
    const auto pick = [&]() {
        std::size_t d = 0;
        while (rank >= hist[d]) {
            rank -= hist[d];
            ++d;
        }
        return static_cast<K>(d);
    };
    prefix = pick();
    K key = 0;
    bool found = false;
    // The largest key under the median's, when this level can tell it.
    bool lowerKnown = false;
    K lowerKey = 0;
    while (!found) {
        if (shift == 0) {
            key = prefix;
            found = true;
            // At the last level the bins are whole keys.
            const std::size_t digits = hist.size() - 1;
            for (std::size_t d = static_cast<std::size_t>(key) & digits; d-- > 0;) {
                if (hist[d]) {
                    lowerKnown = true;
                    lowerKey = static_cast<K>((key & ~static_cast<K>(digits)) | static_cast<K>(d));
                    break;
                }
            }
            break;
        }
        const std::uint64_t candidates = hist[static_cast<std::size_t>(prefix & (hist.size() - 1))];
        if (keyBits == 64 && candidates <= n / 8) {
            // Few keys left: select among them directly.
            std::vector<K> cand;
            cand.reserve(static_cast<std::size_t>(candidates));
            const int s = shift;
            const K pf = prefix;
            visit([&](K x) {
                if ((x >> s) == pf) cand.push_back(x);
            });
            std::nth_element(cand.begin(), cand.begin() + static_cast<std::ptrdiff_t>(rank), cand.end());
            key = cand[rank];
            found = true;
            if (rank > 0) {
                // Everything before rank is not above the median's key.
                const K m = *std::max_element(cand.begin(), cand.begin() + static_cast<std::ptrdiff_t>(rank));
                const std::uint64_t less = static_cast<std::uint64_t>(
                    std::count_if(cand.begin(), cand.begin() + static_cast<std::ptrdiff_t>(rank),
                                  [&](K x) { return x < key; }));
                rank -= less;
                if (m < key) {
                    lowerKnown = true;
                    lowerKey = m;
                }
            }
            break;
        }
        const int next = shift > digitBits ? shift - digitBits : 0;
        const int bits = shift - next;
        hist.assign(std::size_t(1) << bits, 0);
        const int s = shift;
        const K pf = prefix;
        const K digitMask = static_cast<K>((std::size_t(1) << bits) - 1);
        visit([&](K x) {
            if ((x >> s) == pf) ++hist[(x >> next) & digitMask];
        });
        shift = next;
        prefix = static_cast<K>((prefix << bits) | pick());
    }

    if (n % 2 == 1) return medianValue<T>(fromOrderKey<T>(key));
    // rank counts the keys equal to the median's that lie before it.
    K lower = key;
    if (rank == 0) {
        if (!lowerKnown) {
            lowerKey = 0;
            visit([&](K x) {
                if (x < key && x > lowerKey) lowerKey = x;
            });
        }
        lower = lowerKey;
    }
    return medianMean<T>(fromOrderKey<T>(lower), fromOrderKey<T>(key));
}

template <class TImage>
double Mean::fire(const YHeapImage& image) const {
    return meanKernel<TImage>(image, *this, mask);
}

template <class TImage>
double Variance::fire(const YHeapImage& image) const {
    const double mean = meanKernel<TImage>(image, *this, mask);
    return varianceKernel<TImage>(image, *this, mask, mean);
}

template <class TImage>
YMedianValue Median::fire(const YHeapImage& image) const {
    return medianKernel<TImage>(image, *this, mask);
}

}  // namespace halvren::imglib::detail
