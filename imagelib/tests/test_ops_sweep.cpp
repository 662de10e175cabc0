// Every pair of pixel type and value (or cut) type: the cuts and masks must
// decide each pixel as an independent reference decides it. The reference
// works at run time on 128-bit integers and long doubles, apart from the
// compile-time comparison types and integer bounds of the library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <halvren/YConversionRules.h>
#include <yimage/YImage.h>
#include "image_test_util.h"

using namespace halvren::datatypes;
using halvren::imglib::YImage;

namespace {

// Carries a type as an empty value, so that a generic lambda can take it as an argument and read
// it back through decltype(tag)::type; no T is built for it.
template <class T>
struct Tag {
    using type = T;
};
// The list object serves to deduce Ts, and the comma fold then calls f once per type in list
// order. Nesting two calls gives every pair. An ASSERT that fails inside f returns from that
// lambda alone, so the sweep goes on with the next type.
template <class F>
void forAllTypes(F&& f) {
    [&]<class... Ts>(YTypeList<Ts...>) { (f(Tag<Ts>{}), ...); }(AllElementTypes{});
}

// A number in the reference's own terms: isFloat tells which of f and i counts. __int128 holds the
// signed and the unsigned 64-bit range together, so -1 and 2^64 - 1 stay apart until wrap joins
// them.
struct Num {
    bool isFloat;
    long double f;
    __int128 i;
};
template <class T>
Num numOf(YStorage<T> v) {
    if constexpr (std::is_floating_point_v<T>) {
        return {true, static_cast<long double>(v), 0};
    } else {
        return {false, 0, static_cast<__int128>(v)};
    }
}

// The integer type in which C++ compares two integer operands after its usual conversions. Narrow
// types promote to int, so short against unsigned char is S32.
enum class Mode { S32, U32, S64, U64 };
template <class A, class B>
Mode modeOf() {
    auto is = [](auto tag, auto other) {
        return std::is_same_v<typename decltype(tag)::type, decltype(other)>;
    };
    // The choice below runs from the strongest type down: unsigned long long wins over the rest,
    // long long holds every unsigned value and so beats it, and unsigned beats int. An int against
    // an unsigned gives U32.
    const bool u64 = is(Tag<A>{}, 0ULL) || is(Tag<B>{}, 0ULL);
    const bool i64 = is(Tag<A>{}, 0LL) || is(Tag<B>{}, 0LL);
    const bool u32 = is(Tag<A>{}, 0u) || is(Tag<B>{}, 0u);
    return u64 ? Mode::U64 : i64 ? Mode::S64 : u32 ? Mode::U32 : Mode::S32;
}
// The C++ remainder takes the sign of the dividend, hence the added modulus and the second
// remainder: -1 in U32 gives -1, then 4294967295. Signed modes return v as it is, since both
// operands already fit.
__int128 wrap(__int128 v, Mode m) {
    const __int128 two32 = __int128(1) << 32, two64 = __int128(1) << 64;
    if (m == Mode::U32) return ((v % two32) + two32) % two32;
    if (m == Mode::U64) return ((v % two64) + two64) % two64;
    return v;
}
// -1, 0, 1, or 2 when unordered.
int compare(const Num& a, const Num& b, Mode m) {
    if (a.isFloat || b.isFloat) {
        const long double x = a.isFloat ? a.f : static_cast<long double>(a.i);
        const long double y = b.isFloat ? b.f : static_cast<long double>(b.i);
        // Has to come before the comparisons: with a NaN both are false, and the pair would pass
        // as equal.
        if (std::isnan(x) || std::isnan(y)) return 2;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Int -1 against unsigned 0 becomes 4294967295 against 0 and yields 1, just as the C++
    // operators order them.
    const __int128 x = wrap(a.i, m), y = wrap(b.i, m);
    return x < y ? -1 : (x > y ? 1 : 0);
}

template <class T>
std::vector<YStorage<T>> candidates() {
    using S = YStorage<T>;
    std::vector<S> out;
    if constexpr (std::is_same_v<T, bool>) {
        out = {0, 1};
    } else if constexpr (std::is_floating_point_v<T>) {
        const long double two53 = 9007199254740992.0L, two63 = 9223372036854775808.0L, two64 = 2 * two63;
        const long double list[] = {
            -INFINITY,      -1e300,    -3e38,   -two63 - 4096, -two63,        -2147483649.0L,
            -2147483648.5L, -32768.5L, -300.7L, -128.5L,       -2.7L,         -1,
            -0.5L,          -0.0L,     0,       0.25L,         0.5L,          1,
            2.5L,           127.5L,    255.5L,  4294967295.5L, 4294967296.0L, two53,
            two53 + 2,      two63,     two64,   1e19L,         1e30L,         1e300,
            INFINITY,       NAN};
        for (long double v : list) {
            // Converting a finite value beyond the range of S is undefined, so it is dropped: for
            // float, 1e300 goes and -3e38 stays. Infinities and NaN pass because they are not
            // finite.
            if (std::isfinite(v) && std::fabs(v) > static_cast<long double>(std::numeric_limits<S>::max()))
                continue;
            out.push_back(static_cast<S>(v));
        }
        // Added from the type's own constant, since a trip through long double would turn it into
        // a quiet NaN.
        out.push_back(std::numeric_limits<S>::signaling_NaN());
    } else {
        const __int128 two = 2;
        const __int128 list[] = {-(__int128(1) << 63),
                                 -(__int128(1) << 32),
                                 -(__int128(1) << 31) - 1,
                                 -(__int128(1) << 31),
                                 -65536,
                                 -32769,
                                 -32768,
                                 -129,
                                 -128,
                                 -7,
                                 -6,
                                 -1,
                                 0,
                                 1,
                                 2,
                                 5,
                                 127,
                                 128,
                                 255,
                                 256,
                                 300,
                                 32767,
                                 65535,
                                 65536,
                                 (__int128(1) << 31) - 1,
                                 __int128(1) << 31,
                                 (__int128(1) << 32) - 1,
                                 __int128(1) << 32,
                                 (__int128(1) << 53) + 1,
                                 (__int128(1) << 63) - 1,
                                 __int128(1) << 63,
                                 (__int128(1) << 64) - 1,
                                 two};
        // Values outside S are left out, not wrapped. An 8-bit unsigned type keeps 0, 1, 2, 5,
        // 127, 128 and 255, then gets 1 and 254 from the two additions after the loop; repeats do
        // no harm, as each position is checked by itself.
        const __int128 lo = std::numeric_limits<S>::min(), hi = std::numeric_limits<S>::max();
        for (__int128 v : list)
            if (v >= lo && v <= hi) out.push_back(static_cast<S>(v));
        out.push_back(std::numeric_limits<S>::min() + 1);
        out.push_back(std::numeric_limits<S>::max() - 1);
    }
    return out;
}

// Lays the values out as one row, so entry i is the pixel at x = i, y = 0. Copying bytes keeps the
// bits of a signalling NaN.
template <class T>
YImage imageOfStored(const std::vector<YStorage<T>>& px) {
    halvren::image::YHeapImage store(static_cast<const T*>(nullptr), static_cast<unsigned>(px.size()), 1u);
    std::memcpy(store.data(), px.data(), px.size() * sizeof(YStorage<T>));
    return YImage(std::move(store));
}
// T must match the image's own pixel type: the bytes per pixel are taken from T, not from the
// image.
template <class T>
std::vector<YStorage<T>> storedOf(const YImage& img) {
    std::vector<YStorage<T>> v(img.size());
    std::memcpy(v.data(), img.cdata(), v.size() * sizeof(YStorage<T>));
    return v;
}
// Unlike ==, this tells -0.0 from 0.0 and lets a NaN equal itself.
template <class S>
bool sameBits(S a, S b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

TEST(OpsSweep, CutsAgainstValuesAndImages) {
    long checks = 0;
    forAllTypes([&](auto ptag) {
        using P = typename decltype(ptag)::type;
        const auto px = candidates<P>();
        const YImage base = imageOfStored<P>(px);
        forAllTypes([&](auto vtag) {
            using V = typename decltype(vtag)::type;
            const Mode mode = modeOf<P, V>();
            for (const auto v : candidates<V>()) {
                // The cuts change their image, so each value starts from fresh copies and base
                // keeps the candidates.
                YImage low = base, high = base;
                low.lowCut(static_cast<V>(v));
                high.highCut(static_cast<V>(v));
                const auto lo = storedOf<P>(low), hi = storedOf<P>(high);
                // The replacement comes from the library's own conversion rule; the reference
                // decides which pixels receive it, not what they receive.
                const YStorage<P> w = convertValue<V, P>(v);
                for (std::size_t i = 0; i < px.size(); ++i, ++checks) {
                    const int c = compare(numOf<P>(px[i]), numOf<V>(v), mode);
                    // A pixel changes on a strict result alone; equal and unordered pairs keep
                    // their bits. An int pixel of -1 with the unsigned value 0 compares as 1, so
                    // lowCut leaves it and highCut writes 0.
                    ASSERT_TRUE(sameBits(lo[i], c == -1 ? w : px[i]))
                        << "lowCut pixel " << typeid(P).name() << " value " << typeid(V).name() << " i=" << i;
                    ASSERT_TRUE(sameBits(hi[i], c == 1 ? w : px[i]))
                        << "highCut pixel " << typeid(P).name() << " value " << typeid(V).name()
                        << " i=" << i;
                }
            }
            // Against an image of V: the candidates of V, repeated to the pixel count.
            const auto vs = candidates<V>();
            std::vector<YStorage<V>> cutPx(px.size());
            // Multiplying by 7 mixes the pairs: with eight candidates, pixels 0 to 3 would meet
            // entries 0, 7, 6 and 5.
            for (std::size_t i = 0; i < px.size(); ++i) cutPx[i] = vs[(i * 7) % vs.size()];
            const YImage cut = imageOfStored<V>(cutPx);
            YImage low = base, high = base;
            low.lowCut(cut);
            high.highCut(cut);
            const auto lo = storedOf<P>(low), hi = storedOf<P>(high);
            for (std::size_t i = 0; i < px.size(); ++i, ++checks) {
                const int c = compare(numOf<P>(px[i]), numOf<V>(cutPx[i]), mode);
                const YStorage<P> w = convertValue<V, P>(cutPx[i]);
                ASSERT_TRUE(sameBits(lo[i], c == -1 ? w : px[i]))
                    << typeid(P).name() << typeid(V).name() << i;
                ASSERT_TRUE(sameBits(hi[i], c == 1 ? w : px[i])) << typeid(P).name() << typeid(V).name() << i;
            }
        });
    });
    // Without types or candidates the loops would pass without comparing a thing, so the count
    // proves that the sweep really ran.
    EXPECT_GT(checks, 50000);
}

TEST(OpsSweep, MasksFromValueRanges) {
    forAllTypes([&](auto ptag) {
        using P = typename decltype(ptag)::type;
        const auto px = candidates<P>();
        const YImage base = imageOfStored<P>(px);
        forAllTypes([&](auto vtag) {
            using V = typename decltype(vtag)::type;
            const Mode mode = modeOf<P, V>();
            const auto vs = candidates<V>();
            for (std::size_t a = 0; a < vs.size(); ++a) {
                // b = 0 makes both bounds the same value, and the wrapped index also yields upper
                // bounds below the lower one, so single-value and empty ranges are covered.
                for (std::size_t b = 0; b < vs.size(); b += 3) {
                    const auto lower = vs[a], upper = vs[(a + b) % vs.size()];
                    const auto out = storedOf<unsigned>(base.createMask<V>(lower, upper, false));
                    const auto in = storedOf<unsigned>(base.createMask<V>(lower, upper, true));
                    for (std::size_t i = 0; i < px.size(); ++i) {
                        const int cl = compare(numOf<P>(px[i]), numOf<V>(lower), mode);
                        const int ch = compare(numOf<P>(px[i]), numOf<V>(upper), mode);
                        // Worked out separately from inside because the two are not opposites: a
                        // NaN pixel gives 2 for both bounds and is 0 in both masks.
                        const unsigned outside = cl == -1 || ch == 1;
                        const unsigned inside = (cl == 0 || cl == 1) && (ch == 0 || ch == -1);
                        ASSERT_EQ(out[i], outside) << typeid(P).name() << typeid(V).name() << " i=" << i;
                        ASSERT_EQ(in[i], inside) << typeid(P).name() << typeid(V).name() << " i=" << i;
                    }
                }
            }
        });
    });
}

// pixel, setPixel and sliceFill carry the value past the pixel-type dispatch:
// every pair must convert as the conversion rules convert directly, the 64-bit
// corners (2^53 + 1, 2^64 - 1, -2^63), NaN and a float's signalling NaN
// (its bits kept when it lands in a float pixel) included.
TEST(OpsSweep, PixelReadsAndWritesConvertByTheRules) {
    forAllTypes([&](auto ptag) {
        using P = typename decltype(ptag)::type;
        const auto px = candidates<P>();
        const YImage base = imageOfStored<P>(px);
        forAllTypes([&](auto vtag) {
            using V = typename decltype(vtag)::type;
            for (std::size_t i = 0; i < px.size(); ++i) {
                const V read = base.pixel<V>(static_cast<int>(i), 0, V{});
                ASSERT_TRUE(sameBits<YStorage<V>>(read, convertValue<P, V>(px[i])))
                    << "pixel " << typeid(P).name() << " as " << typeid(V).name() << " i=" << i;
            }
            for (const auto v : candidates<V>()) {
                YImage set = base, fill = base;
                // Pixel 1 exists for every P, since even the bool list has two entries; the fill
                // is checked on pixel 0.
                set.setPixel(1, 0, static_cast<V>(v));
                fill.sliceFill(static_cast<V>(v), 0, 1, 1, 0, 1, 1);
                const YStorage<P> w = convertValue<V, P>(v);
                ASSERT_TRUE(sameBits(storedOf<P>(set)[1], w)) << typeid(P).name() << typeid(V).name();
                ASSERT_TRUE(sameBits(storedOf<P>(fill)[0], w)) << typeid(P).name() << typeid(V).name();
            }
        });
    });
}
