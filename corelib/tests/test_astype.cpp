// Pixel-type conversion over all 144 pairs, checked against a model written
// with exact arithmetic (128-bit integers, long double) instead of casts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include <halvren/YBasicImage.h>
#include <halvren/YException.h>
#include "image_test_support.h"

using namespace halvren;
using namespace halvren::datatypes;
using halvren::image::YHeapImage;
using imagetest::heap;

namespace {

using i128 = __int128;

template <class T>
constexpr bool isFloat = std::is_floating_point_v<T>;
template <class T>
constexpr unsigned widthOf = YElement<T>::bits;
// Names char on its own, so the model reads CHAR as signed even where the platform's plain char is
// unsigned.
template <class T>
constexpr bool isSignedInt = std::is_same_v<T, char> || (std::is_integral_v<T> && std::is_signed_v<T>);

// An exact value: integers as 128-bit, floats as long double (holds any double).
struct Exact {
    bool isInt;
    i128 i;
    long double f;
};

// The value modulo 2^width, read as signed or unsigned of that width.
i128 wrap(i128 v, unsigned width, bool asSigned) {
    const i128 modulus = i128(1) << width;
    i128 r = v % modulus;
    // The remainder takes the sign of v, so a negative one is moved up into 0..modulus-1 before
    // the sign is read. With width 8, -1 becomes 255 unsigned and again -1 signed; with width 16,
    // 70000 leaves 4464 either way.
    if (r < 0) r += modulus;
    if (asSigned && r >= modulus / 2) r -= modulus;
    return r;
}

// Width of the signed integer a float passes through on its way to an integer target. Unsigned 16
// and 32 take the next wider one so that their upper half survives: 65535.0 fits 32 bits but not
// signed 16. Both 8-bit kinds use 16 bits, so 300.7 gives 300 and wraps to 44, while 70000.0 does
// not fit and ends as 0.
unsigned intermediateWidth(unsigned targetWidth, bool targetSigned) {
    if (targetWidth == 8) return 16;
    if (targetWidth == 16) return targetSigned ? 16 : 32;
    if (targetWidth == 32) return targetSigned ? 32 : 64;
    return 64;
}

// Cuts off the fraction and returns the integer if it fits a signed number of the given width.
// NaN, the infinities and values out of range give the lowest one, -2^(width-1). The range is
// tested after truncation, so with width 16 the value 32767.9 still fits as 32767.
i128 truncInto(long double v, unsigned width) {
    const long double lim = std::ldexp(1.0L, int(width) - 1);
    if (std::isnan(v) || std::isinf(v)) return -(i128(1) << (width - 1));
    const long double t = std::trunc(v);
    if (t < -lim || t >= lim) return -(i128(1) << (width - 1));
    return i128(t);
}

// Expected target value as an exact number.
template <class TD>
Exact model(const Exact& v) {
    // NaN counts as true, as does a fraction such as 0.5 that truncation would lose; both zeros
    // are false.
    if constexpr (std::is_same_v<TD, bool>) {
        return {true, v.isInt ? i128(v.i != 0) : i128(v.f != 0 || std::isnan(v.f)), 0};
    } else if constexpr (isFloat<TD>) {
        // The one rounding happens in the cast to TD, for instance 16777217 to 16777216 for float;
        // widening the result back to long double changes nothing, so same can compare it exactly.
        const long double exact = v.isInt ? static_cast<long double>(v.i) : v.f;
        return {false, 0, static_cast<long double>(static_cast<TD>(exact))};
    } else {
        const unsigned w = widthOf<TD>;
        if (v.isInt) return {true, wrap(v.i, w, isSignedInt<TD>), 0};
        if (std::is_same_v<TD, unsigned long long>) {
            // From 2^63 up the value no longer fits the signed 64-bit step, so 2^63 is taken off
            // before and put back as the top bit: 1e19 leaves 776627963145224192 and comes out as
            // 10000000000000000000. What does not fit even then, such as 2^64 or infinity, gives
            // 2^63, and so does NaN in the branch below.
            const long double two63 = std::ldexp(1.0L, 63);
            if (!std::isnan(v.f) && v.f >= two63)
                return {true, wrap(truncInto(v.f - two63, 64), 64, false) | (i128(1) << 63), 0};
            return {true, wrap(truncInto(v.f, 64), 64, false), 0};
        }
        // Two steps: truncate into the intermediate width, then wrap. For an unsigned 32-bit
        // target -1.0 becomes -1 in 64 bits and then 4294967295.
        return {true, wrap(truncInto(v.f, intermediateWidth(w, isSignedInt<TD>)), w, isSignedInt<TD>), 0};
    }
}

template <class T>
Exact exactOf(T v) {
    if constexpr (isFloat<T>)
        return {false, 0, static_cast<long double>(v)};
    else if constexpr (std::is_same_v<T, bool>)
        return {true, v ? 1 : 0, 0};
    else
        return {true, static_cast<i128>(v), 0};
}

template <class T>
Exact stored(const char* p) {
    // Reads the raw byte instead of loading a bool, so a stored true other than 1 shows as a
    // mismatch.
    if constexpr (std::is_same_v<T, bool>)
        return {true, i128(static_cast<unsigned char>(*p)), 0};
    else {
        T v;
        std::memcpy(&v, p, sizeof(T));
        return exactOf(v);
    }
}

bool same(const Exact& a, const Exact& b) {
    if (a.isInt != b.isInt) return false;
    if (a.isInt) return a.i == b.i;
    // NaN differs from itself under ==, and 0.0 equals -0.0, so both need their own test: two NaNs
    // match, zeros of opposite sign do not.
    if (std::isnan(a.f) || std::isnan(b.f)) return std::isnan(a.f) && std::isnan(b.f);
    return a.f == b.f && std::signbit(a.f) == std::signbit(b.f);
}

std::string show(const Exact& e) {
    std::ostringstream s;
    if (e.isInt) {
        const bool neg = e.i < 0;
        // Streams have no output for 128-bit integers, hence the digits by hand. Converting before
        // negating avoids overflow at the lowest value.
        unsigned __int128 u = neg ? -(unsigned __int128)e.i : (unsigned __int128)e.i;
        std::string digits;
        do {
            digits.insert(digits.begin(), char('0' + int(u % 10)));
            u /= 10;
        } while (u);
        s << (neg ? "-" : "") << digits;
    } else {
        s.precision(21);
        s << e.f;
    }
    return s.str();
}

// Edge values for a source type: limits, wrap points and, for floats, the
// values that do not fit, NaN and the infinities.
template <class T>
std::vector<T> edgeValues() {
    std::vector<T> v;
    if constexpr (std::is_same_v<T, bool>) {
        v = {false, true};
    } else if constexpr (isFloat<T>) {
        // For float the cast below already changes some of these: 16777217 becomes 16777216 and
        // 1e300 infinity. The expected result is worked out from the cast value, so that does no
        // harm.
        const long double cands[] = {0.0L,
                                     -0.0L,
                                     0.5L,
                                     2.9L,
                                     -2.9L,
                                     300.7L,
                                     -1.0L,
                                     127.5L,
                                     128.0L,
                                     255.9L,
                                     -32768.5L,
                                     32767.9L,
                                     65535.0L,
                                     65536.0L,
                                     70000.0L,
                                     16777217.0L,
                                     2147483647.0L,
                                     2147483648.0L,
                                     -2147483649.0L,
                                     4294967295.0L,
                                     4294967296.0L,
                                     1e10L,
                                     -1e10L,
                                     9007199254740993.0L,
                                     9223372036854775807.0L,
                                     -9223372036854775808.0L,
                                     1e19L,
                                     18446744073709551615.0L,
                                     18446744073709551616.0L,
                                     1e300L,
                                     -1e300L};
        for (long double c : cands) v.push_back(static_cast<T>(c));
        v.push_back(std::numeric_limits<T>::quiet_NaN());
        v.push_back(std::numeric_limits<T>::infinity());
        v.push_back(-std::numeric_limits<T>::infinity());
        v.push_back(std::numeric_limits<T>::max());
        v.push_back(std::numeric_limits<T>::lowest());
        v.push_back(std::numeric_limits<T>::denorm_min());
    } else {
        const i128 cands[] = {0,
                              1,
                              -1,
                              -5,
                              44,
                              127,
                              128,
                              255,
                              256,
                              300,
                              32767,
                              32768,
                              65535,
                              65536,
                              70000,
                              16777217,
                              2147483647LL,
                              2147483648LL,
                              4294967295LL,
                              4294967296LL,
                              9007199254740993LL,
                              (i128(1) << 63) - 1,
                              i128(1) << 63,
                              (i128(1) << 64) - 1,
                              -(i128(1) << 63)};
        // Candidates outside the range of T are dropped instead of wrapped, so unsigned char keeps
        // 0, 1, 44, 127, 128 and 255.
        for (i128 c : cands)
            if (c >= i128(std::numeric_limits<T>::min()) && c <= i128(std::numeric_limits<T>::max()))
                v.push_back(static_cast<T>(c));
    }
    return v;
}

// A failed ASSERT leaves this function before pairs is raised, so the count in
// AllPairsAgainstModel misses that pair as well. Value mismatches use EXPECT and leave the loop
// running, which reports each bad value of the pair.
template <class TS, class TD>
void checkPair(int& pairs) {
    const std::vector<TS> values = edgeValues<TS>();
    std::unique_ptr<TS[]> raw(new TS[values.size()]);  // vector<bool> has no data()
    std::copy(values.begin(), values.end(), raw.get());
    YHeapImage src(raw.get(), static_cast<std::uint32_t>(values.size()));
    const YHeapImage dst = src.template asType<TD>();
    ASSERT_EQ(dst.type(), YElement<TD>::type);
    ASSERT_EQ(dst.typeBits(), YElement<TD>::bits);
    ASSERT_EQ(dst.shape(), src.shape());
    ASSERT_EQ(dst.filter(), image::YCompression::NONE);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Exact expected = model<TD>(exactOf(values[i]));
        const Exact got = stored<TD>(dst.cdata() + i * sizeof(TD));
        EXPECT_TRUE(same(expected, got))
            << typeStr(YElement<TS>::type) << YElement<TS>::bits << " -> " << typeStr(YElement<TD>::type)
            << YElement<TD>::bits << " of " << show(exactOf(values[i])) << ": expected " << show(expected)
            << ", got " << show(got);
    }
    ++pairs;
}

// The list argument carries no data; it lets the compiler deduce TDs while the caller names TS.
// Together with checkAll the folds cross 12 sources with 12 targets.
template <class TS, class... TDs>
void checkSource(YTypeList<TDs...>, int& pairs) {
    (checkPair<TS, TDs>(pairs), ...);
}
template <class... TSs>
void checkAll(YTypeList<TSs...>, int& pairs) {
    (checkSource<TSs>(AllElementTypes{}, pairs), ...);
}

template <class T>
T pixel(const YHeapImage& img, std::size_t i) {
    T v;
    std::memcpy(&v, img.cdata() + i * sizeof(T), sizeof(T));
    return v;
}

}  // namespace

TEST(AsType, AllPairsAgainstModel) {
    int pairs = 0;
    checkAll(AllElementTypes{}, pairs);
    // Guards against a type dropping out of the list, which would otherwise shorten the test
    // without a failure.
    EXPECT_EQ(pairs, 144);
}

// The worked values, written out so that a fault in the model cannot hide them.
TEST(AsType, WorkedValues) {
    const float f[] = {2.9f, -2.9f, 0.5f, 0.0f, -0.0f, NAN};
    YHeapImage fi(f, 6u);
    const YHeapImage s = fi.asType(INT, 16), b = fi.asType(BOOL, 8);
    EXPECT_EQ(pixel<short>(s, 0), 2);
    EXPECT_EQ(pixel<short>(s, 1), -2);
    EXPECT_EQ(pixel<short>(s, 2), 0);
    const unsigned char bools[] = {1, 1, 1, 0, 0, 1};
    EXPECT_EQ(std::memcmp(b.cdata(), bools, 6), 0);

    const double d[] = {300.7, -1.0, NAN, 1e10, 1e19, 1e300};
    YHeapImage di(d, 6u);
    EXPECT_EQ(pixel<unsigned char>(di.asType(UINT, 8), 0), 44);
    EXPECT_EQ(pixel<unsigned>(di.asType(UINT, 32), 1), 4294967295u);
    EXPECT_EQ(pixel<int>(di.asType(INT, 32), 2), -2147483647 - 1);
    EXPECT_EQ(pixel<short>(di.asType(INT, 16), 3), -32768);
    EXPECT_EQ(pixel<unsigned long long>(di.asType(UINT, 64), 4), 10000000000000000000ULL);
    EXPECT_TRUE(std::isinf(pixel<float>(di.asType(FLOAT, 32), 5)));

    const int i[] = {70000, 16777217};
    YHeapImage ii(i, 2u);
    EXPECT_EQ(pixel<short>(ii.asType(INT, 16), 0), 4464);
    EXPECT_EQ(pixel<float>(ii.asType(FLOAT, 32), 1), 16777216.0f);

    const unsigned long long big = ~0ULL;
    EXPECT_EQ(pixel<double>(YHeapImage(&big, 1u).asType(FLOAT, 64), 0), 18446744073709551616.0);
    const char c = -1;
    EXPECT_EQ(pixel<int>(YHeapImage(&c, 1u).asType(INT, 32), 0), -1);
    EXPECT_EQ(pixel<unsigned char>(YHeapImage(&c, 1u).asType(UINT, 8), 0), 255);
    const short m1 = -1;
    EXPECT_EQ(pixel<unsigned char>(YHeapImage(&m1, 1u).asType(UINT, 8), 0), 255);
    const bool t = true;
    EXPECT_EQ(pixel<double>(YHeapImage(&t, 1u).asType(FLOAT, 64), 0), 1.0);
}

TEST(AsType, SameTypeSharesBuffer) {
    YHeapImage a({4}, heap, INT, 32);
    std::memset(a.data(), 0, 16);
    YHeapImage b = a.asType(INT, 32);
    EXPECT_EQ(a.cdata(), b.cdata());
    // The non-const data() must give b a buffer of its own first, so that a keeps its 0. The
    // address comparison above has to come before this write.
    reinterpret_cast<int*>(b.data())[0] = 9;
    EXPECT_EQ(pixel<int>(a, 0), 0);

    // A compressed image keeps filter and buffer for its own type.
    YHeapImage c(a);
    // The bytes are relabelled as LZ4, not compressed. That is enough here, since asType to the
    // image's own type hands back the buffer without decoding it.
    c.setRawData(a.imageData(), {4}, INT, 32, image::YCompression::LZ4);
    YHeapImage d = c.asType(INT, 32);
    EXPECT_EQ(d.filter(), image::YCompression::LZ4);
    EXPECT_EQ(d.cdata(), c.cdata());
    EXPECT_THROW(c.asType(FLOAT, 32), YRuntimeException);
}

TEST(AsType, FailuresNameTheRightPair) {
    // Another exception class passes through and fails the test; a conversion that succeeds gives
    // the marker text, which matches no expected message.
    auto message = [](const YHeapImage& img, Type t, std::uint32_t bits) -> std::string {
        try {
            img.asType(t, bits);
        } catch (const YNotImplementedException& e) {
            return e.what();
        }
        return "<no exception>";
    };
    YHeapImage none(heap, NONE, 0);
    // An image's own type and size are accepted as they are, so even NONE, which has no element
    // type, converts to itself.
    EXPECT_NO_THROW(none.asType(NONE, 0));
    EXPECT_EQ(message(none, INT, 32), "Missing implementation for type NONE of size 0");
    EXPECT_EQ(message(YHeapImage({3}, heap, INT, 12), FLOAT, 32),
              "Missing implementation for type INT of size 12");
    EXPECT_EQ(message(YHeapImage({3}, heap, INT, 32), FLOAT, 16),
              "Missing implementation for type FLOAT of size 16");
    EXPECT_EQ(message(YHeapImage({3}, heap, FLOAT, 32), static_cast<Type>(7), 32), "Unknown data type");
}

TEST(AsType, ImagesWithoutPixels) {
    const float one = 2.5f;
    YHeapImage scalar(&one, std::vector<unsigned>{});
    YHeapImage s = scalar.asType(INT, 32);
    EXPECT_TRUE(s.shape().empty());
    // An empty shape means one pixel, not none.
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(pixel<int>(s, 0), 2);

    YHeapImage empty({0, 3}, heap, FLOAT, 32);
    YHeapImage e = empty.asType(UINT, 16);
    EXPECT_EQ(e.size(), 0u);
    EXPECT_EQ(e.type(), UINT);

    // A buffer shorter than the shape is never read past its end.
    YHeapImage shortBuf({2}, heap, INT, 32);
    // The shape now claims 100 pixels of 4 bytes over a buffer of 8 bytes.
    shortBuf.setRawData(shortBuf.imageData(), {100}, INT, 32, image::YCompression::NONE);
    EXPECT_THROW(shortBuf.asType(FLOAT, 64), YOutOfRangeException);
}
