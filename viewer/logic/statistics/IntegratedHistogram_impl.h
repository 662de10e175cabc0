#pragma once
// The histogram computation and query, written once for every element type;
// the computation's fire, for each pair of image and mask element types,
// hands the mask to it as a row function. Only the instantiation files
// include this.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <halvren/YDataTypes.h>
#include <halvren/YSimd.h>

#include "roi/RoiMaskRow_p.h"
#include "roi/RoiPixels_p.h"
#include "statistics/IntegratedHistogram_p.h"

namespace ostrel::histogram {

using halvren::datatypes::YStorage;

// The window's constants of an element type: bins, bins per unit of value,
// the width of one bin, and the lowest and highest finite values.
template <class T>
struct Window {
    static constexpr bool floating = std::is_floating_point_v<T>;
    static constexpr std::uint32_t binCount = floating ? 100000 : 1000 * std::uint32_t(sizeof(T));
    static double width() {
        if constexpr (std::is_same_v<T, float>)
            return double(1e-6f);
        else if constexpr (std::is_same_v<T, double>)
            return 1e-9;
        else
            return 1.0;
    }
    static double scale() {
        if constexpr (std::is_same_v<T, float>)
            return double(1.0f / 1e-6f);
        else if constexpr (std::is_same_v<T, double>)
            return 1.0 / 1e-9;
        else
            return 1.0;
    }
    static double lowest() {
        if constexpr (std::is_same_v<T, bool>)
            return 0.0;
        else
            return double(std::numeric_limits<T>::lowest());
    }
    static double highest() {
        if constexpr (std::is_same_v<T, bool>)
            return 1.0;
        else
            return double(std::numeric_limits<T>::max());
    }
};

// A stored element read as a value of its type: a BOOL byte is true when it is
// not zero, so the values of a bool image are 0 and 1.
template <class T>
inline YStorage<T> load(const YStorage<T>* p, std::uint64_t i) noexcept {
    if constexpr (std::is_same_v<T, bool>)
        return YStorage<T>(p[i] != 0);
    else
        return p[i];
}

// v < bound, exact for every element value (the 64-bit integers are not
// rounded to double). For an integer type the bound becomes an integer
// threshold once: v < b  <=>  v < ceil(b).
template <class T>
class Below {
public:
    using S = YStorage<T>;
    enum Mode { Never, Always, Compare };

    explicit Below(double bound) : _bound(bound) {
        if constexpr (std::is_same_v<T, float>) {
            // The smallest float not below the bound: v < bound <=> v < it.
            constexpr double top = double(std::numeric_limits<float>::max());
            if (bound > top) {
                _threshold = std::numeric_limits<float>::infinity();
            } else if (bound < -top) {
                _threshold = std::numeric_limits<float>::lowest();
            } else {
                _threshold = static_cast<float>(bound);
                if (double(_threshold) < bound)
                    _threshold = std::nextafter(_threshold, std::numeric_limits<float>::infinity());
            }
        } else if constexpr (std::is_same_v<T, double>) {
            _threshold = bound;
        } else {
            const double c = std::ceil(bound);
            constexpr int digits = std::is_same_v<T, bool> ? 1 : std::numeric_limits<S>::digits;
            const double end = std::ldexp(1.0, digits);  // highest + 1, a power of two
            const double lowest = Window<T>::lowest();
            if (!(c > lowest)) {
                _mode = Never;
                _threshold = std::is_same_v<T, bool> ? S(0) : std::numeric_limits<S>::lowest();
            } else if (c >= end) {
                _mode = Always;
            } else {
                _mode = Compare;
                _threshold = static_cast<S>(c);
            }
        }
    }
    bool operator()(S v) const noexcept {
        if constexpr (std::is_floating_point_v<T>) {
            return double(v) < _bound;
        } else {
            return _mode == Always || (_mode == Compare && v < _threshold);
        }
    }
    // The smallest value of the type not below the bound (for the integer
    // types the lowest value when the bound lies at or below it, and only
    // with mode() Compare or Never).
    S threshold() const noexcept { return _threshold; }
    Mode mode() const noexcept { return _mode; }

private:
    double _bound;
    Mode _mode = Compare;
    S _threshold{};
};

// The bin of a value of the window: (v - lower) x scale truncated toward zero,
// capped at binCount - 1. For the integer types the bins have width 1, and the
// index is v - ceil(lower), computed exactly in unsigned arithmetic.
template <class T>
inline std::uint32_t binOf(YStorage<T> v, [[maybe_unused]] const Below<T>& lowerTest,
                           [[maybe_unused]] double lower, [[maybe_unused]] double scale,
                           std::uint32_t binCount) noexcept {
    const std::uint32_t last = binCount - 1;
    if constexpr (std::is_floating_point_v<T>) {
        const double p = (double(v) - lower) * scale;
        if (!(p < double(last))) return last;
        return p > 0 ? std::uint32_t(p) : 0;
    } else {
        // Modulo 2^64 the difference of two values of the type is exact.
        const std::uint64_t d = std::uint64_t(v) - std::uint64_t(lowerTest.threshold());
        return d >= last ? last : std::uint32_t(d);
    }
}

// The order of a sorted tail: numbers ascending, then the values that are not
// a number (the total order of the tails; a NaN key compares above all).
template <class S>
inline bool before(S v, S e) noexcept {
    if constexpr (std::is_floating_point_v<S>) {
        if (std::isnan(v)) return false;
        return v < e || std::isnan(e);
    } else {
        return v < e;
    }
}

// The number of tail elements at or below v, by halving.
template <class T>
inline std::uint64_t upperBound(const Tail& tail, YStorage<T> v) noexcept {
    using S = YStorage<T>;
    const S* e = reinterpret_cast<const S*>(tail.cdata());
    std::uint64_t first = 0;
    std::uint64_t len = tail.size();
    while (len > 0) {
        const std::uint64_t half = len / 2;
        if (before(v, e[first + half])) {
            len = half;
        } else {
            first += half + 1;
            len -= half + 1;
        }
    }
    return first;
}

// ---- Sorting the tails: a radix sort over order-preserving unsigned keys.

template <class S>
using KeyOf = std::conditional_t<
    sizeof(S) == 1, std::uint8_t,
    std::conditional_t<sizeof(S) == 2, std::uint16_t,
                       std::conditional_t<sizeof(S) == 4, unsigned int, unsigned long long>>>;

template <class S>
inline KeyOf<S> toKey(S v) noexcept {
    using K = KeyOf<S>;
    constexpr K sign = K(K(1) << (8 * sizeof(K) - 1));
    if constexpr (std::is_floating_point_v<S>) {
        if (std::isnan(v)) return std::numeric_limits<K>::max();
        K bits;
        std::memcpy(&bits, &v, sizeof bits);
        return (bits & sign) ? K(~bits) : K(bits | sign);
    } else if constexpr (std::is_signed_v<S>) {
        return K(K(v) ^ sign);
    } else {
        return K(v);
    }
}

template <class S>
inline S fromKey(KeyOf<S> k) noexcept {
    using K = KeyOf<S>;
    constexpr K sign = K(K(1) << (8 * sizeof(K) - 1));
    if constexpr (std::is_floating_point_v<S>) {
        const K bits = (k & sign) ? K(k ^ sign) : K(~k);
        S v;
        std::memcpy(&v, &bits, sizeof v);
        return v;  // the largest key gives a quiet NaN
    } else if constexpr (std::is_signed_v<S>) {
        return S(K(k ^ sign));
    } else {
        return S(k);
    }
}

// Counts of the keys of one tail by their highest 16 bits (by the whole key
// when it is narrower), gathered while the tail is collected.
template <class K>
struct TopCounts {
    static constexpr int keyBits = 8 * int(sizeof(K));
    static constexpr int bits = keyBits < 16 ? keyBits : 16;
    static constexpr int shift = keyBits - bits;
    static constexpr std::uint32_t size = std::uint32_t(1) << bits;
    std::unique_ptr<std::uint32_t[]> counts{new std::uint32_t[size]()};

    static std::uint32_t top(K k) noexcept { return std::uint32_t(k >> shift); }
    void add(K k) noexcept { ++counts[top(k)]; }
};

// The count digit tables of the keys at src, each key taken less base: pass p
// counts bits [p x bits, (p + 1) x bits).
template <int Passes, class K>
void countDigits(const K* src, std::uint64_t count, K base, int bits, std::uint32_t* counts) noexcept {
    const K mask = K((K(1) << bits) - 1);
    const std::size_t radix = std::size_t(1) << bits;
    for (std::uint64_t i = 0; i < count; ++i) {
        const K r = K(src[i] - base);
#pragma GCC unroll 8
        for (int p = 0; p < Passes; ++p)
            ++counts[std::size_t(p) * radix + std::size_t((r >> (p * bits)) & mask)];
    }
}

// Writes the values of the keys to out, a tail's buffer of S.
template <class S, class K>
inline void putValue(char* out, std::uint64_t i, K k) noexcept {
    const S v = fromKey<S>(k);
    std::memcpy(out + i * sizeof(S), &v, sizeof(S));
}

// Sorts the count keys at keys (all of them at least base and below base +
// 2^bits) and writes their values to out (a tail's buffer, from element 0),
// using tmp (count keys) as the second buffer. A digit on which all keys
// agree costs no pass.
template <class S, class K>
void sortRange(K* keys, std::uint64_t count, K base, int bits, K* tmp, char* out, std::uint32_t* counts) {
    if (count < 64) {
        std::sort(keys, keys + count);
        for (std::uint64_t i = 0; i < count; ++i) putValue<S>(out, i, keys[i]);
        return;
    }
    constexpr int maxDigitBits = 11;
    const int passes = std::max(1, (bits + maxDigitBits - 1) / maxDigitBits);
    const int digitBits = (bits + passes - 1) / passes;
    const std::size_t radix = std::size_t(1) << digitBits;
    const K mask = K(radix - 1);
    std::fill(counts, counts + std::size_t(passes) * radix, 0u);
    switch (passes) {
        case 1:
            countDigits<1>(keys, count, base, digitBits, counts);
            break;
        case 2:
            countDigits<2>(keys, count, base, digitBits, counts);
            break;
        case 3:
            countDigits<3>(keys, count, base, digitBits, counts);
            break;
        case 4:
            countDigits<4>(keys, count, base, digitBits, counts);
            break;
        case 5:
            countDigits<5>(keys, count, base, digitBits, counts);
            break;
        default:
            countDigits<6>(keys, count, base, digitBits, counts);
            break;
    }
    int active[8];
    int nActive = 0;
    const K first = K(keys[0] - base);
    for (int p = 0; p < passes; ++p)
        if (counts[std::size_t(p) * radix + std::size_t((first >> (p * digitBits)) & mask)] != count)
            active[nActive++] = p;
    if (nActive == 0) {  // all keys equal
        for (std::uint64_t i = 0; i < count; ++i) putValue<S>(out, i, keys[i]);
        return;
    }
    // The last pass always reads tmp and writes the values (out may be the
    // keys' own memory): with an odd number of passes the keys start in tmp.
    K* a = keys;
    K* b = tmp;
    if (nActive % 2 == 1) std::swap(a, b);
    if (a != keys) std::memcpy(a, keys, count * sizeof(K));
    for (int j = 0; j < nActive; ++j) {
        const int shift = active[j] * digitBits;
        std::uint32_t* c = counts + std::size_t(active[j]) * radix;
        std::uint32_t sum = 0;
        for (std::size_t d = 0; d < radix; ++d) {
            const std::uint32_t here = c[d];
            c[d] = sum;
            sum += here;
        }
        if (j + 1 < nActive) {
            for (std::uint64_t i = 0; i < count; ++i) {
                const K k = a[i];
                b[c[(K(k - base) >> shift) & mask]++] = k;
            }
            std::swap(a, b);
        } else {
            for (std::uint64_t i = 0; i < count; ++i) {
                const K k = a[i];
                putValue<S>(out, c[(K(k - base) >> shift) & mask]++, k);
            }
        }
    }
}

// The tail of element type T holding the count keys at keys (which it
// overwrites), sorted ascending in the tails' order; top holds the counts of
// their highest bits.
//
// The keys are first dealt by their highest bits into at most 512 runs of
// consecutive top values, each in its final place in the tail's buffer and
// small enough (for a frame's worth of keys) to be sorted within the caches;
// then each run is sorted on the bits below, with keys as its second buffer.
// Keys no wider than the counted bits are placed from the counts alone.
//
// A tail of nearly all of the frame's pixels (the upper tail of a float
// frame, typically) takes an unfilled block of the frame's size, as the
// scratch array does: the blocks of earlier frames of that size, scratch or
// tail, come back without fresh pages, and at most an eighth stays unused.
template <class T>
Tail sortedTail(KeyOf<YStorage<T>>* keys, std::uint64_t count, const TopCounts<KeyOf<YStorage<T>>>& top,
                std::uint64_t framePixels) {
    using S = YStorage<T>;
    using K = KeyOf<S>;
    using C = TopCounts<K>;
    static_assert(sizeof(K) == sizeof(S));
    Tail tail = [&] {
        if (count == 0 || count < framePixels - framePixels / 8)
            return Tail(static_cast<const T*>(nullptr), std::uint32_t(count));
        Tail whole(halvren::image::YIndexView{unsigned(framePixels)}, halvren::image::unfilled,
                   std::allocator<char>(), halvren::datatypes::YElement<T>::type,
                   halvren::datatypes::YElement<T>::bits);
        whole.resize1D(std::uint32_t(count));
        return whole;
    }();
    if (count == 0) return tail;
    char* const out = tail.data();
    const std::uint32_t* const counts = top.counts.get();

    if constexpr (C::shift == 0) {
        std::uint64_t i = 0;
        for (std::uint32_t t = 0; t < C::size; ++t)
            for (std::uint32_t c = counts[t]; c > 0; --c) putValue<S>(out, i++, K(t));
        return tail;
    } else {
        // Runs of consecutive top values, each closed once it holds step keys.
        constexpr std::uint32_t maxRuns = 512;
        const std::uint64_t step = std::max<std::uint64_t>((count + maxRuns - 1) / maxRuns, 8192);
        std::unique_ptr<std::uint16_t[]> runOf(new std::uint16_t[C::size]);
        std::uint32_t runBegin[maxRuns + 1];
        std::uint32_t runLow[maxRuns];
        std::uint32_t runHigh[maxRuns];
        std::uint32_t runs = 0;
        std::uint64_t filled = 0;
        std::uint64_t inRun = 0;
        for (std::uint32_t t = 0; t < C::size; ++t) {
            runOf[t] = std::uint16_t(runs);
            const std::uint32_t c = counts[t];
            if (c == 0) continue;
            if (inRun == 0) {
                runBegin[runs] = std::uint32_t(filled);
                runLow[runs] = t;
            }
            runHigh[runs] = t;
            inRun += c;
            filled += c;
            if (inRun >= step || filled == count) {
                ++runs;
                inRun = 0;
            }
        }
        runBegin[runs] = std::uint32_t(count);

        // Dealing the keys into their runs (only this pass reaches beyond the
        // caches for a large tail).
        K* const dealt = reinterpret_cast<K*>(out);
        {
            std::uint32_t next[maxRuns];
            std::copy(runBegin, runBegin + runs, next);
            for (std::uint64_t i = 0; i < count; ++i) {
                const K k = keys[i];
                dealt[next[runOf[C::top(k)]]++] = k;
            }
        }

        constexpr int maxDigitBits = 11;
        std::unique_ptr<std::uint32_t[]> digitCounts(
            new std::uint32_t[std::size_t((C::keyBits + maxDigitBits - 1) / maxDigitBits) << maxDigitBits]);
        for (std::uint32_t r = 0; r < runs; ++r) {
            const std::uint64_t begin = runBegin[r];
            const std::uint32_t span = runHigh[r] - runLow[r];
            const int bits = C::shift + (span == 0 ? 0 : 32 - __builtin_clz(span));
            sortRange<S>(dealt + begin, runBegin[r + 1] - begin, K(K(runLow[r]) << C::shift), bits, keys,
                         out + begin * sizeof(S), digitCounts.get());
        }
        return tail;
    }
}

// ---- The pass over the pixels.

// Where the pass puts what it counts: the keys of each tail (the lower tail
// upwards from low, the upper tail downwards from high), their numbers, the
// counts of their highest bits, and the bin table.
template <class K>
struct PassState {
    K* low;
    K* high;
    std::uint64_t nL;
    std::uint64_t nU;
    TopCounts<K>& lowTop;
    TopCounts<K>& highTop;
    std::int32_t* bin;
};

// One unmasked pixel of the pass: a key of a tail or a count of a bin.
template <class T1>
inline void passPixel(YStorage<T1> v, const Below<T1>& belowLower, const Below<T1>& belowUpper, double lower,
                      double scale, std::uint32_t binCount, PassState<KeyOf<YStorage<T1>>>& st) {
    using K = KeyOf<YStorage<T1>>;
    if (belowLower(v)) {
        const K k = toKey(v);
        st.low[st.nL++] = k;
        st.lowTop.add(k);
    } else if (belowUpper(v)) {
        ++st.bin[binOf<T1>(v, belowLower, lower, scale, binCount)];
    } else {  // at or above upper, or not a number
        const K k = toKey(v);
        st.high[-std::int64_t(++st.nU)] = k;
        st.highTop.add(k);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define OSTREL_HISTOGRAM_AVX512 1

// 32-bit pixels under a 32-bit integer mask (the detectors' masks) go 16 at
// a time when the processor has AVX-512.
template <class T1>
constexpr bool vectorPixels =
    std::is_same_v<T1, float> || std::is_same_v<T1, int> || std::is_same_v<T1, unsigned int>;
template <class T2>
constexpr bool vectorMask = std::is_same_v<T2, int> || std::is_same_v<T2, unsigned int>;

template <class S>
inline std::int32_t toBits(S v) noexcept {
    static_assert(sizeof(S) == 4);
    std::int32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline bool haveAvx512() noexcept {
    static const bool has = halvren::simdUsable(halvren::SimdSet::Avx512);
    return has;
}

// The pixels from 0 while at least 32 remain; returns where it stopped. Each
// block of 16 stores whole vectors at both tails' ends: with 32 pixels left
// the space between the tails is at least 32 keys wide, so neither store
// reaches the other tail.
// (GCC 12 takes the undefined pass-through vectors of some intrinsics for
// uninitialised values.)
#pragma GCC diagnostic push
#if !defined(__clang__)  // clang has no such warning and would warn of the name
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class T1>
__attribute__((target("avx512f,popcnt"))) std::uint64_t passAvx512(const YStorage<T1>* p,
                                                                   const std::uint32_t* m, std::uint64_t n,
                                                                   const Below<T1>& belowLower,
                                                                   const Below<T1>& belowUpper, double lower,
                                                                   double scale, std::uint32_t binCount,
                                                                   PassState<unsigned int>& st) {
    using B = Below<T1>;
    const __m512i open = _mm512_set1_epi32(roi::MASKED_PIXEL_BITS);
    const __m512i sign = _mm512_set1_epi32(std::int32_t(0x80000000u));
    const __m512i ones = _mm512_set1_epi32(-1);
    const std::uint32_t last = binCount - 1;
    // The bounds as thresholds of the element type (see Below).
    const bool lowerCompared = belowLower.mode() == B::Compare;
    const bool upperCompared = belowUpper.mode() == B::Compare;
    const __mmask16 lowerOtherwise = belowLower.mode() == B::Always ? 0xFFFF : 0;
    const __mmask16 upperOtherwise = belowUpper.mode() == B::Always ? 0xFFFF : 0;
    const __m512i lowerThreshold = _mm512_set1_epi32(toBits(belowLower.threshold()));
    const __m512i upperThreshold = _mm512_set1_epi32(toBits(belowUpper.threshold()));
    // Integer frames only: a float threshold (the type's lowest, say) need
    // not fit an int.
    std::int32_t baseValue = 0;
    if constexpr (!std::is_same_v<T1, float>) baseValue = std::int32_t(belowLower.threshold());
    const __m512i base = _mm512_set1_epi32(baseValue);
    const __m512i lastBin = _mm512_set1_epi32(std::int32_t(last));
    alignas(64) std::uint32_t lane[16];
    std::uint64_t i = 0;
    for (; i + 32 <= n; i += 16) {
        const __mmask16 counted = _mm512_testn_epi32_mask(_mm512_loadu_si512(m + i), open);
        if (counted == 0) continue;
        const __m512i raw = _mm512_loadu_si512(p + i);
        __mmask16 bl, bu;
        if constexpr (std::is_same_v<T1, float>) {
            const __m512 v = _mm512_castsi512_ps(raw);
            bl = _mm512_cmp_ps_mask(v, _mm512_castsi512_ps(lowerThreshold), _CMP_LT_OQ);
            bu = _mm512_cmp_ps_mask(v, _mm512_castsi512_ps(upperThreshold), _CMP_LT_OQ);
        } else if constexpr (std::is_same_v<T1, int>) {
            bl = lowerCompared ? _mm512_cmplt_epi32_mask(raw, lowerThreshold) : lowerOtherwise;
            bu = upperCompared ? _mm512_cmplt_epi32_mask(raw, upperThreshold) : upperOtherwise;
        } else {
            bl = lowerCompared ? _mm512_cmplt_epu32_mask(raw, lowerThreshold) : lowerOtherwise;
            bu = upperCompared ? _mm512_cmplt_epu32_mask(raw, upperThreshold) : upperOtherwise;
        }
        __m512i key;
        if constexpr (std::is_same_v<T1, float>) {
            // toKey: negative numbers inverted, the others with the sign bit
            // set, anything not a number the largest key.
            key = _mm512_xor_si512(raw, _mm512_or_si512(_mm512_srai_epi32(raw, 31), sign));
            const __m512 v = _mm512_castsi512_ps(raw);
            key = _mm512_mask_mov_epi32(key, _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q), ones);
        } else if constexpr (std::is_same_v<T1, int>) {
            key = _mm512_xor_si512(raw, sign);
        } else {
            key = raw;
        }
        const __mmask16 lowLanes = counted & bl;
        const __mmask16 highLanes = counted & __mmask16(~bu);
        __mmask16 inLanes = counted & bu & __mmask16(~bl);
        if (lowLanes) {
            const unsigned c = unsigned(__builtin_popcount(lowLanes));
            _mm512_storeu_si512(st.low + st.nL, _mm512_maskz_compress_epi32(lowLanes, key));
            const unsigned int* k = st.low + st.nL;
            for (unsigned j = 0; j < c; ++j) st.lowTop.add(k[j]);
            st.nL += c;
        }
        if (highLanes) {
            const unsigned c = unsigned(__builtin_popcount(highLanes));
            const __mmask16 top = __mmask16(0xFFFFu << (16 - c));
            unsigned int* const end = st.high - std::int64_t(st.nU);
            _mm512_storeu_si512(end - 16,
                                _mm512_maskz_expand_epi32(top, _mm512_maskz_compress_epi32(highLanes, key)));
            const unsigned int* k = end - c;
            for (unsigned j = 0; j < c; ++j) st.highTop.add(k[j]);
            st.nU += c;
        }
        if (inLanes) {
            if constexpr (std::is_same_v<T1, float>) {
                // Rare for a float frame (the window is narrow): lane by lane.
                _mm512_store_si512(lane, raw);
                do {
                    const int j = __builtin_ctz(inLanes);
                    float v;
                    std::memcpy(&v, &lane[j], sizeof v);
                    ++st.bin[binOf<T1>(v, belowLower, lower, scale, binCount)];
                    inLanes &= __mmask16(inLanes - 1);
                } while (inLanes);
            } else {
                // v - ceil(lower), exact modulo 2^32, capped at the last bin.
                _mm512_store_si512(lane, _mm512_min_epu32(_mm512_sub_epi32(raw, base), lastBin));
                if (inLanes == 0xFFFF) {
#pragma GCC unroll 16
                    for (int j = 0; j < 16; ++j) ++st.bin[lane[j]];
                } else {
                    do {
                        ++st.bin[lane[__builtin_ctz(inLanes)]];
                        inLanes &= __mmask16(inLanes - 1);
                    } while (inLanes);
                }
            }
        }
    }
    return i;
}
#pragma GCC diagnostic pop
#endif

// ---- The computation.

// The mask as the pass reads it: its elements and their row function, and the
// same elements as 32-bit words when the mask is of a 32-bit integer type.
struct PassMask {
    const char* elements;
    std::uint32_t elementBytes;
    roi::OpenPixelsFn openPixels;
    const std::uint32_t* words;
};

template <class T1>
void computeHistogram(HistogramData& d, double centre, const halvren::imglib::YImage& image,
                      const PassMask& mask) {
    using S = YStorage<T1>;
    using K = KeyOf<S>;
    using W = Window<T1>;

    d.binCount = W::binCount;
    d.scale = W::scale();
    std::unique_ptr<std::int32_t[]> bins(new std::int32_t[W::binCount]());
    d.bins = std::move(bins);

    const roi::ImageStore pixels = roi::imageStore(image);
    const std::uint64_t n = pixels.size;
    // One scratch array of keys: the lower tail fills it from the front, the
    // upper tail from the back. An unfilled image buffer, for its large pages
    // and because the next computation over a frame of the same size takes
    // the same block back (only elements written here are ever read).
    Tail scratch(halvren::image::YIndexView{unsigned(n)}, halvren::image::unfilled, std::allocator<char>(),
                 halvren::datatypes::YElement<K>::type, halvren::datatypes::YElement<K>::bits);
    K* const low = n ? reinterpret_cast<K*>(scratch.data()) : nullptr;
    K* const high = low + n;  // filled downwards
    TopCounts<K> lowTop, highTop;

    const double half = double(W::binCount / 2);
    const double a = (centre - half) * W::width();
    const double b = (centre + half) * W::width();
    d.lower = (a < W::lowest() || std::isnan(a)) ? W::lowest() : a;
    d.upper = (b <= W::highest()) ? b : W::highest();

    const Below<T1> belowLower(d.lower);
    const Below<T1> belowUpper(d.upper);
    const double lower = d.lower;
    const double scale = d.scale;
    const std::uint32_t binCount = d.binCount;
    std::int32_t* const bin = d.bins.get();
    const S* const p = reinterpret_cast<const S*>(pixels.pixels);
    PassState<K> st{low, high, 0, 0, lowTop, highTop, bin};
    std::uint64_t i = 0;
#ifdef OSTREL_HISTOGRAM_AVX512
    if constexpr (vectorPixels<T1>) {
        if (mask.words && haveAvx512())
            i = passAvx512<T1>(p, mask.words, n, belowLower, belowUpper, lower, scale, binCount, st);
    }
#endif
    // The rest in chunks, with the open flags of each chunk's mask elements.
    constexpr std::uint64_t chunk = 2048;
    unsigned char open[chunk];
    while (i < n) {
        const std::uint64_t len = std::min(chunk, n - i);
        mask.openPixels(mask.elements + i * mask.elementBytes, std::int64_t(len), open);
        for (std::uint64_t j = 0; j < len; ++j)
            if (open[j])
                passPixel<T1>(load<T1>(p, i + j), belowLower, belowUpper, lower, scale, binCount, st);
        i += len;
    }
    const std::uint64_t nL = st.nL;
    const std::uint64_t nU = st.nU;

    d.lowerTail = sortedTail<T1>(low, nL, lowTop, n);
    d.upperTail = sortedTail<T1>(high - nU, nU, highTop, n);

    bin[0] += std::int32_t(nL);
    for (std::uint32_t i = 1; i < binCount; ++i) bin[i] += bin[i - 1];
}

template <class T1, class T2>
void HistogramCompute::fire(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask) const {
    const char* const elements = roi::imageStore(mask).pixels;
    const std::uint32_t* words = nullptr;
#ifdef OSTREL_HISTOGRAM_AVX512
    if constexpr (vectorMask<T2>) words = reinterpret_cast<const std::uint32_t*>(elements);
#endif
    computeHistogram<T1>(
        *record, centre, image,
        PassMask{elements, std::uint32_t(sizeof(YStorage<T2>)), &roi::openPixels<T2>, words});
}

// ---- The query.

template <class T>
int HistogramData::value(T v) const {
    using S = YStorage<T>;
    if (!bins) return 0;  // never computed
    const S s = S(v);
    const Below<T> belowLower(lower);
    if (belowLower(s)) return lowerTail.size() == 0 ? 0 : int(upperBound<T>(lowerTail, s));
    const Below<T> belowUpper(upper);
    if (belowUpper(s)) return bins[binOf<T>(s, belowLower, lower, scale, binCount)];
    return bins[binCount - 1] + int(upperBound<T>(upperTail, s));
}

// x as a value of T: floating types to the nearest value (beyond the float
// range the infinity of its sign), the others from the floor of x, answering
// 0 below the type's range and taking its highest value above it.
template <class T>
int HistogramValue::fire(const HistogramData& data) const {
    if constexpr (std::is_same_v<T, double>) {
        return data.value<T>(x);
    } else if constexpr (std::is_same_v<T, float>) {
        constexpr double top = double(std::numeric_limits<float>::max());
        constexpr double halfUlp = 0x1p103;  // beyond top + halfUlp rounds to infinity
        float v;
        if (std::isnan(x))
            v = std::numeric_limits<float>::quiet_NaN();
        else if (x >= top + halfUlp)
            v = std::numeric_limits<float>::infinity();
        else if (x <= -(top + halfUlp))
            v = -std::numeric_limits<float>::infinity();
        else if (x > top)
            v = std::numeric_limits<float>::max();
        else if (x < -top)
            v = std::numeric_limits<float>::lowest();
        else
            v = static_cast<float>(x);
        return data.value<T>(v);
    } else {
        using S = YStorage<T>;
        if (std::isnan(x))
            return data.value<T>(std::is_same_v<T, bool> ? T(1) : T(std::numeric_limits<S>::max()));
        const double f = std::floor(x);
        if (f < Window<T>::lowest()) return 0;
        constexpr int digits = std::is_same_v<T, bool> ? 1 : std::numeric_limits<S>::digits;
        if (f >= std::ldexp(1.0, digits)) {
            if constexpr (std::is_same_v<T, bool>)
                return data.value<T>(true);
            else
                return data.value<T>(T(std::numeric_limits<S>::max()));
        }
        if constexpr (std::is_same_v<T, bool>)
            return data.value<T>(f >= 1.0);
        else
            return data.value<T>(T(static_cast<S>(f)));
    }
}

}  // namespace ostrel::histogram
