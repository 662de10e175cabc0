// Worked cases of the arithmetic rules (result types, wrap-around, the
// division guard, BOOL results), each run in all four forms; the failures and
// their order; copy-on-write; operands without pixels, compressed or short.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <halvren/YException.h>
#include "arith_support.h"

using namespace halvren;
using namespace halvren::datatypes;
using halvren::image::YCompression;
using halvren::image::YHeapImage;

namespace {

// Handed to images built from a shape or a type, and to raw pixel buffers; images built from an
// array of pixels do without it.
const std::allocator<char> heap;
using LD = long double;  // holds every int64, uint64 and double value exactly

// A pixel type and a value.
struct V {
    Type type;
    unsigned bits;
    LD value;
};
// These makers don't wrap an integer to the width they name. As an operand, U8(300) would be
// stored as 44; as an expected value it could never match, since a uint8 pixel reads back as 0 to
// 255. Write expected values already wrapped.
V B(int v) { return {BOOL, 8, LD(v)}; }
V C(int v) { return {CHAR, 8, LD(v)}; }
V I8(int v) { return {INT, 8, LD(v)}; }
V I16(int v) { return {INT, 16, LD(v)}; }
V I32(long long v) { return {INT, 32, LD(v)}; }
V I64(long long v) { return {INT, 64, LD(v)}; }
V U8(int v) { return {UINT, 8, LD(v)}; }
V U16(int v) { return {UINT, 16, LD(v)}; }
V U32(unsigned long long v) { return {UINT, 32, LD(v)}; }
V U64(unsigned long long v) { return {UINT, 64, LD(v)}; }
// Rounds to float first, so that operand and expectation are values a float pixel can hold:
// F32(0.1) carries 0.10000000149011612, which is what the sum with F64(0.0) must show.
V F32(double v) { return {FLOAT, 32, LD(static_cast<float>(v))}; }
V F64(double v) { return {FLOAT, 64, LD(v)}; }

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr unsigned long long two63 = 1ull << 63;

struct Case {
    V left;
    char op;
    V right;
    V expected;  // pixel type and value of the result
};

// Stores v as the element type T.
template <class T>
YStorage<T> toStorage(LD v) {
    // Casting a floating value to an integer type that can't hold it is undefined, so signed
    // storage goes through long long and unsigned storage through unsigned long long: -1 fits only
    // the first, 2^64 - 1 only the second. The narrowing cast that follows is between integers and
    // wraps.
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(v);
    else if constexpr (std::is_signed_v<YStorage<T>>)
        return static_cast<YStorage<T>>(static_cast<long long>(v));
    else
        return static_cast<YStorage<T>>(static_cast<unsigned long long>(v));
}

// An image of one dimension and one pixel holding v. The visitor calls the lambda with the element
// type that belongs to the type and bits, and the value is copied in as bytes because the buffer
// is untyped.
YHeapImage pixelImage(const V& v) {
    YHeapImage img({1}, heap, v.type, v.bits);
    halvren::datatypes::visitElementType(v.type, v.bits, [&]<class T>() {
        const YStorage<T> s = toStorage<T>(v.value);
        std::memcpy(img.data(), &s, sizeof s);
    });
    return img;
}

// Reads the first pixel only and widens it to long double, which keeps 64-bit integers exact, so
// that check can compare without rounding.
LD pixelValue(const YHeapImage& img) {
    LD out = 0;
    halvren::datatypes::visitElementType(img.type(), img.typeBits(), [&]<class T>() {
        YStorage<T> s;
        std::memcpy(&s, img.cdata(), sizeof s);
        out = static_cast<LD>(s);
    });
    return out;
}

// Gives an empty text on a match and the reason otherwise, so that EXPECT_EQ against "" prints
// what went wrong. The type is compared first because a pixel of another type may still hold an
// equal value.
std::string check(const YHeapImage& r, const V& e) {
    if (r.type() != e.type || r.typeBits() != e.bits)
        return "type " + typeStr(r.type()) + "/" + std::to_string(r.typeBits());
    const LD got = pixelValue(r);
    // NaN is unequal to itself and needs its own test. The sign bit is compared because -0.0 ==
    // 0.0 is true: -3.0 / inf must give -0.0, while -5.0 / -0.0 must give +0.0 from the guard.
    const bool same =
        std::isnan(e.value) ? std::isnan(got) : got == e.value && std::signbit(got) == std::signbit(e.value);
    // The text has six decimals of a double, so two different values can print alike: 1e-16 shows
    // as 0.000000.
    if (!same) return "value " + std::to_string(double(got));
    return "";
}

// The case with the right operand as an image and as a scalar, new and compound.
void runCase(const Case& c) {
    // The position in the string is the operator number that arith_support.h uses. The character
    // must be one of these four: any other gives -1, which the switch there runs as division.
    const int op = std::string("+-*/").find(c.op);
    const YHeapImage left = pixelImage(c.left), right = pixelImage(c.right);
    const std::string name = typeStr(c.left.type) + "/" + std::to_string(c.left.bits) + " " +
                             std::to_string(double(c.left.value)) + " " + c.op + " " + typeStr(c.right.type) +
                             "/" + std::to_string(c.right.bits) + " " + std::to_string(double(c.right.value));
    EXPECT_EQ(check(arithtest::apply(op, left, right), c.expected), "") << name;
    // Works on a copy, as left is needed again for the scalar forms below. Those checks therefore
    // also rely on the compound operator leaving left's pixels alone.
    YHeapImage compound(left);
    arithtest::applyInPlace(op, compound, right);
    EXPECT_EQ(check(compound, c.expected), "") << name << " compound";
    // A scalar's pixel type follows from its C++ type, so the visitor supplies a real variable of
    // type S. Its bytes are copied from the storage form, which may be a different type than S but
    // must have the same size.
    halvren::datatypes::visitElementType(c.right.type, c.right.bits, [&]<class S>() {
        S scalar;
        const YStorage<S> s = toStorage<S>(c.right.value);
        std::memcpy(&scalar, &s, sizeof s);
        EXPECT_EQ(check(arithtest::apply(op, left, scalar), c.expected), "") << name << " scalar";
        YHeapImage scalarCompound(left);
        arithtest::applyInPlace(op, scalarCompound, scalar);
        EXPECT_EQ(check(scalarCompound, c.expected), "") << name << " scalar compound";
    });
}

// The rank shown by the cases is BOOL, CHAR, UINT, INT, FLOAT, lowest first. The result takes the
// width of the higher-ranking operand even when that is the narrower one: U64 with I8 gives I8,
// I64 with F32 gives F32. Only within one kind does the larger width win.
TEST(ArithmeticRules, ResultTypesAndWrapAround) {
    // Wrapping is modulo 2^bits of the result: 70000 * 2 = 140000, less 2 * 65536, is 8928 as
    // int16. For one rounding against two, take 16777217 + 0.5: formed in double it is 16777217.5,
    // and the nearest float is 16777218. Rounding the integer to float first would give 16777216,
    // and the sum would stay there.
    const Case cases[] = {
        // The higher-ranking type wins: INT over UINT at any width, FLOAT over all.
        {U8(200), '+', I32(0), I32(200)},
        {U64(300), '+', I8(1), I8(45)},
        {I8(1), '+', U64(300), I8(45)},
        {I16(1), '+', I32(70000), I32(70001)},
        {I64(5), '+', I8(1), I64(6)},
        {B(1), '+', C(-2), C(-1)},
        {C(100), '+', U8(100), U8(200)},
        {B(1), '+', B(1), B(1)},
        {I64(3), '+', F32(0.25), F32(3.25)},
        {F32(0.1), '+', F64(0.0), F64(0.10000000149011612)},
        {F64(0.5), '+', F32(0.25), F64(0.75)},
        {U16(65535), '+', I8(1), I8(0)},
        {I32(7), '+', U32(4294967295u), I32(6)},
        {U16(65535), '+', I16(1), I16(0)},
        // Integers wrap to the result width; char is signed everywhere.
        {U8(200), '+', U8(100), U8(44)},
        {I16(32767), '+', I16(1), I16(-32768)},
        {U8(3), '-', U8(5), U8(254)},
        {U32(1000), '+', I8(24), I8(0)},
        {U16(65535), '-', I16(0), I16(-1)},
        {U32(70000), '*', I16(2), I16(8928)},
        {C(-1), '+', I16(0), I16(-1)},
        {C(-1), '*', I16(300), I16(-300)},
        {C(5), '+', I8(5), I8(10)},
        {C(-1), '-', U32(0), U32(4294967295u)},
        {I64(0), '-', U32(4294967295u), I64(-4294967295LL)},
        {I32(65536), '*', I64(65536), I64(4294967296LL)},
        {I64(1LL << 62), '*', I64(4), I64(0)},
        {U16(65535), '*', U16(65535), U16(1)},
        {U32(4294967295u), '*', I32(2), I32(-2)},
        {I8(-3), '*', U32(5), I8(-15)},
        {B(1), '-', I32(3), I32(-2)},
        {I32(7), '-', B(1), I32(6)},
        {B(1), '-', U64(2), U64(~0ull)},
        {U8(200), '*', I32(2), I32(400)},
        {U8(200), '*', U8(2), U8(144)},
        {U16(5), '*', I32(-1), I32(-5)},
        {U64((1ull << 32) + 1), '*', I32(-2), I32(-2)},
        {C(-1), '*', U64(2), U64(~0ull - 1)},
        {I8(10), '*', I8(16), I8(-96)},
        {I8(-8), '*', I8(16), I8(-128)},
        {I32(2147483647), '-', C(-1), I32(-2147483648LL)},
        {C(-128), '-', B(1), C(127)},
        {U16(300), '-', I8(1), I8(43)},
        {U8(255), '+', U32(4294967295u), U32(254)},
        {I16(0), '-', U32(40000), I16(25536)},
        {U64(5), '-', U32(7), U64(~0ull - 1)},
        {U32(65535), '*', I16(-1), I16(1)},
        {U16(300), '*', C(-1), U16(65236)},
        // Floating results, formed once in double and rounded once.
        {B(1), '+', F32(0.25), F32(1.25)},
        {C(-1), '+', F32(0.5), F32(-0.5)},
        {C(-56), '+', F32(1.5), F32(-54.5)},
        {U8(255), '*', F32(0.5), F32(127.5)},
        {U8(200), '*', F32(1.5), F32(300.0)},
        {I32(2147483647), '+', F32(0.0), F32(2147483648.0)},
        {U64(~0ull), '+', F32(0.0), F32(18446744073709551616.0)},
        {U64(two63), '*', F32(0.5), F32(4611686018427387904.0)},
        {F32(0.5), '*', U32(4294967295u), F32(2147483648.0)},
        {I32(16777217), '+', F32(0.5), F32(16777218.0)},  // one rounding, not two
        {I64(16777217), '+', F32(0.0), F32(16777216.0)},
        {F32(0.1), '+', F32(0.2), F32(0.30000001192092896)},
        {F32(3.0e38), '+', F32(3.0e38), F32(kInf)},
        {I32(2), '*', F32(3.0e38), F32(kInf)},
        {F32(3.4028234663852886e38), '*', F64(10.0), F64(3.4028234663852886e39)},
        {I32(10), '*', F64(1e308), F64(kInf)},
        {I64((1LL << 53) + 1), '+', F64(0.0), F64(9007199254740992.0)},
        {I64(std::numeric_limits<long long>::min()), '+', F64(0.0), F64(-9223372036854775808.0)},
        {U64(~0ull), '*', F64(1.0), F64(18446744073709551616.0)},
        {C(-128), '+', F64(0.5), F64(-127.5)},
    };
    // The checks are EXPECT, not ASSERT, so one run reports each failing case and form.
    for (const Case& c : cases) runCase(c);
}

// Integer operands are divided after C++'s usual conversions, and only then is the quotient cut to
// the result type. With I8(-10) / U32(3), -10 becomes 4294967286, the quotient is 1431655762
// (0x55555552), and its low byte is 82. With U16 as divisor both promote to int instead, so -6 / 3
// is plainly -2.
TEST(ArithmeticRules, Division) {
    // The guard is a "greater than" test, so a divisor of exactly 1e-16 gives 0, and so does a NaN
    // divisor, for which every comparison is false. A NaN on the left passes through when the
    // divisor is good. The divisor is judged before any rounding to the result type: float 1e-16
    // lies just above the double limit and divides, the next float below it gives 0.
    const Case cases[] = {
        // Integer quotients in the usual arithmetic conversions, truncated.
        {U8(200), '/', I8(-1), I8(56)},
        {U32(100), '/', I32(-1), I32(0)},
        {I8(-10), '/', U32(3), I8(82)},
        {I16(-10), '/', U16(3), I16(-3)},
        {I64(-10), '/', U64(3), I64(6148914691236517202LL)},
        {U64((1ull << 33) + 6), '/', I32(2), I32(3)},
        {I8(-7), '/', I8(2), I8(-3)},
        {I8(-6), '/', U32(3), I8(83)},
        {U32(1000), '/', I8(3), I8(77)},
        {U32(4000000000u), '/', I32(1), I32(-294967296LL)},
        {U8(200), '/', I8(1), I8(-56)},
        {U8(200), '/', C(-1), U8(56)},
        {I8(-6), '/', U16(3), I8(-2)},
        {U16(600), '/', I8(2), I8(44)},
        {I16(7), '/', B(1), I16(7)},
        {I16(7), '/', B(0), I16(0)},
        {U32(4000000000u), '/', I64(3), I64(1333333333)},
        {I64(-9), '/', U8(2), I64(-4)},
        {I8(-1), '/', U64(2), I8(-1)},
        {I8(-6), '/', U64(3), I8(83)},
        {I16(-6), '/', U32(3), I16(21843)},
        {I16(-6), '/', U64(3), I16(21843)},
        {U64(10), '/', I8(-1), I8(0)},
        {I32(7), '/', I32(-2), I32(-3)},
        {I32(-7), '/', I32(2), I32(-3)},
        {I32(-6), '/', U32(2), I32(2147483645)},
        {C(-1), '/', U32(2), U32(2147483647)},
        {I8(-7), '/', U64(2), I8(-4)},
        {I64(-6), '/', U64(2), I64(two63 - 3)},
        {B(1), '/', U8(3), U8(0)},
        {U16(1000), '/', I8(1), I8(-24)},
        {U16(1000), '/', I8(4), I8(-6)},
        {U64(300), '/', I8(2), I8(-106)},
        {U8(255), '/', U8(2), U8(127)},
        {C(-1), '/', I32(1), I32(-1)},
        {C(100), '/', U8(3), U8(33)},
        {B(1), '/', I16(2), I16(0)},
        {U32(10), '/', I32(-2), I32(0)},
        {I32(-10), '/', U32(2), I32(2147483643)},
        {U32(4294967295u), '/', I8(-1), I8(1)},
        {U64(5), '/', I8(-2), I8(0)},
        // The most negative value divided by -1 stays, and nothing traps.
        {I8(-128), '/', I8(-1), I8(-128)},
        {I16(-32768), '/', I16(-1), I16(-32768)},
        {C(-128), '/', C(-1), C(-128)},
        {I32(-2147483648LL), '/', I32(-1), I32(-2147483648LL)},
        {I32(-2147483648LL), '/', C(-1), I32(-2147483648LL)},
        {I64(std::numeric_limits<long long>::min()), '/', I64(-1),
         I64(std::numeric_limits<long long>::min())},
        {I64(std::numeric_limits<long long>::min()), '/', I8(-1), I64(std::numeric_limits<long long>::min())},
        // A zero divisor gives 0 of the result type.
        {I16(5), '/', I32(0), I32(0)},
        {U8(9), '/', U64(0), U64(0)},
        {F32(7.5), '/', I32(0), F32(0.0)},
        {F32(7.5), '/', B(0), F32(0.0)},
        {F32(7.5), '/', B(1), F32(7.5)},
        {I32(7), '/', F32(2.0), F32(3.5)},
        {I64(3), '/', F32(2.0), F32(1.5)},
        {U8(7), '/', F32(2.0), F32(3.5)},
        // The guard: |divisor| at its own exact value must exceed the double 1e-16.
        {F64(1.0), '/', F64(1e-16), F64(0.0)},
        {F64(1.0), '/', F64(-1e-16), F64(0.0)},
        {F64(1.0), '/', F64(1e-17), F64(0.0)},
        {F64(1.0), '/', F64(-1e-17), F64(0.0)},
        {F64(1.0), '/', F64(0.0), F64(0.0)},
        {F64(-5.0), '/', F64(-0.0), F64(0.0)},
        {F64(1.0), '/', F64(5e-324), F64(0.0)},
        {F64(kNaN), '/', F64(kNaN), F64(0.0)},
        {F64(kInf), '/', F64(0.0), F64(0.0)},
        {I32(1), '/', F64(1e-17), F64(0.0)},
        {F64(1.0), '/', F64(1.0000000000000001e-16), F64(9999999999999998.0)},
        {F64(1.0), '/', F64(-1e-15), F64(1.0 / -1e-15)},
        {F32(1.0), '/', F32(1e-16), F32(1.0000000272564224e16)},  // the float nearest 1e-16 lies above
        {F32(1.0), '/', F32(9.999999506879345e-17), F32(0.0)},
        {F64(1.0), '/', F32(1e-16), F64(1.0 / double(1e-16f))},
        {F64(1.0), '/', F32(9.999999506879345e-17), F64(0.0)},
        {F32(1e30), '/', F32(1e-16), F32(kInf)},
        {F32(1.0), '/', F32(kNaN), F32(0.0)},
        {F32(kNaN), '/', F32(2.0), F32(kNaN)},
        {F32(1.0), '/', F32(-0.0), F32(0.0)},
        {F32(kNaN), '/', F32(0.0), F32(0.0)},
        {F64(3.0), '/', F64(kInf), F64(0.0)},
        {F64(-3.0), '/', F64(kInf), F64(-0.0)},
        {F64(kInf), '/', F64(kInf), F64(kNaN)},
        {F64(-0.0), '/', F64(5.0), F64(-0.0)},
        {F64(kInf), '/', F64(2.0), F64(kInf)},
        {F32(kInf), '/', I32(-1), F32(-kInf)},
    };
    for (const Case& c : cases) runCase(c);
}

TEST(ArithmeticRules, BoolResults) {
    // Two BOOL operands: + is or, - is differs, * and / are and.
    const char ops[] = "+-*/";
    // Rows follow the order of ops, and the column is a * 2 + b, so the pairs run 00, 01, 10, 11.
    // For '/', column 2 is 1 / 0, which is 0 as with any zero divisor.
    const int expected[4][4] = {{0, 1, 1, 1}, {0, 1, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 1}};
    for (int op = 0; op < 4; ++op) {
        for (int a = 0; a < 2; ++a) {
            for (int b = 0; b < 2; ++b) runCase({B(a), ops[op], B(b), B(expected[op][a * 2 + b])});
        }
    }
    // With a wider operand the result is no longer BOOL.
    runCase({B(1), '+', I32(3), I32(4)});
    runCase({B(1), '-', U8(1), U8(0)});
    // Shows that this is subtraction and not "differs", which would give 1: 0 - 1 wraps to 255 in
    // uint8.
    runCase({B(0), '-', U8(1), U8(255)});
}

TEST(ArithmeticRules, ScalarCopiedAndShapeKept) {
    // A 2 x 3 image: same extents, filter -1, own buffer of the result type.
    const int pixels[6] = {1, -2, 3, 4, -5, 6};
    YHeapImage a(pixels, 2, 3);
    // The scalar is a double, so the int32 image becomes FLOAT/64 and -5 at index 4 becomes -12.5.
    const YHeapImage r = a * 2.5;
    ASSERT_EQ(r.shape().size(), 2u);
    EXPECT_EQ(r.shape()[0], 2u);
    EXPECT_EQ(r.shape()[1], 3u);
    EXPECT_EQ(r.type(), FLOAT);
    EXPECT_EQ(r.typeBits(), 64u);
    EXPECT_EQ(reinterpret_cast<const double*>(r.cdata())[4], -12.5);
    // A scalar that refers to a pixel of the image itself: its value at the call.
    YHeapImage b(pixels, 2, 3);
    // A reference into b's own buffer, the very one the next statement replaces.
    const int& first = reinterpret_cast<const int*>(b.cdata())[0];
    // The scalar must be taken before any pixel changes: the last one is 6 + 1 = 7, whereas
    // reading the reference again after the first pixel had become 2 would give 8.
    b += first;
    EXPECT_EQ(reinterpret_cast<const int*>(b.cdata())[5], 7);
    // One pixel without dimensions.
    YHeapImage scalar(heap, INT, 32);
    // Gives one pixel with an empty shape. An empty shape alone therefore doesn't mean that there
    // are no pixels; size() tells the two apart.
    scalar.resizeScalar();
    *reinterpret_cast<int*>(scalar.data()) = 21;
    const YHeapImage doubled = scalar * 2;
    EXPECT_TRUE(doubled.shape().empty());
    EXPECT_EQ(doubled.size(), 1u);
    EXPECT_EQ(*reinterpret_cast<const int*>(doubled.cdata()), 42);
    EXPECT_EQ((scalar + scalar).size(), 1u);
}

TEST(ArithmeticRules, CompoundNeverWritesTheFormerBuffer) {
    const int pixels[3] = {1, -2, 3};
    YHeapImage a(pixels, 3u);
    // A copy shares its source's buffer, so a write through a would show up here.
    const YHeapImage b(a);
    // Built from the array again, so it has the same values as a but not its buffer.
    const YHeapImage c(pixels, 3u);
    a += c;
    EXPECT_EQ(reinterpret_cast<const int*>(b.cdata())[1], -2);
    EXPECT_NE(a.cdata(), b.cdata());
    EXPECT_TRUE(a.ownData());
    EXPECT_TRUE(b.ownData());
    EXPECT_EQ(reinterpret_cast<const int*>(a.cdata())[1], -4);

    // In place with a scalar, also of the same type: a copy keeps its pixels.
    YHeapImage d(pixels, 3u);
    const YHeapImage e(d);
    // The type stays INT/32, so the result would fit the old buffer, but e still refers to that
    // one.
    d *= 3;
    EXPECT_EQ(reinterpret_cast<const int*>(d.cdata())[1], -6);
    EXPECT_EQ(reinterpret_cast<const int*>(e.cdata())[1], -2);
    EXPECT_NE(d.cdata(), e.cdata());

    // The operand may be the image itself; the type may change.
    const float fp[2] = {1.5f, -2.0f};
    YHeapImage f(fp, 2u);
    f += f;
    EXPECT_EQ(reinterpret_cast<const float*>(f.cdata())[0], 3.0f);
    const int q[4] = {0, 5, -5, 7};
    YHeapImage g(q, 4u);
    const YHeapImage& sameG = g;  // the image itself under another name (no self-assignment warning)
    // Each pixel is divided by itself: the 0 meets the zero-divisor rule and gives 0, the others
    // give 1. Both operands must be read before the image changes.
    g /= sameG;
    EXPECT_EQ(std::vector<int>(reinterpret_cast<const int*>(g.cdata()),
                               reinterpret_cast<const int*>(g.cdata()) + 4),
              (std::vector<int>{0, 1, 1, 1}));
    const unsigned char u[2] = {200, 7};
    YHeapImage h(u, 2u);
    // 200 * 2 is 400 only because the result is int32; in uint8 it would wrap to 144.
    h *= 2;  // an int32 scalar: the image becomes INT/32
    EXPECT_EQ(h.type(), INT);
    EXPECT_EQ(h.typeBits(), 32u);
    EXPECT_EQ(reinterpret_cast<const int*>(h.cdata())[0], 400);
}

// Returns the message of a YException, or a marker that matches no expected text, so that a
// missing failure shows up as a mismatch. Exceptions of other kinds pass through to the test
// framework.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const YException& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(ArithmeticRules, FailuresComeInOrderAndChangeNothing) {
    const int pixels[6] = {1, 2, 3, 4, 5, 6};
    // All three hold six pixels, so only a comparison of the extents, not of the pixel count, can
    // tell them apart.
    const YHeapImage good(pixels, 2, 3), other(pixels, 3, 2), flat(pixels, 6u);
    // Makes a UINT/8 image and relabels it afterwards, so the constructor never sees the type
    // under test.
    auto typed = [&](Type t, unsigned bits, unsigned w, unsigned h) {
        YHeapImage img({w, h}, heap, UINT, 8);
        img.setType(t);
        img.setTypeBits(bits);
        return img;
    };
    // none8 is 3 x 2 while the others are 2 x 3. Used with good or bool16 it breaks the shape rule
    // as well, and that the type message still appears is what proves the order of the tests.
    const YHeapImage float16 = typed(FLOAT, 16, 2, 3), none8 = typed(NONE, 8, 3, 2),
                     code7 = typed(Type(7), 8, 2, 3);
    const YHeapImage uint24 = typed(UINT, 24, 2, 3), bool16 = typed(BOOL, 16, 2, 3);

    EXPECT_EQ(messageOf([&] { (void)(good + other); }), "Images shapes do not coincide");
    EXPECT_EQ(messageOf([&] { (void)(good - flat); }), "Images shapes do not coincide");
    // The pixel types are tested first, the left one before the right one.
    EXPECT_EQ(messageOf([&] { (void)(none8 * good); }), "Missing implementation for type NONE of size 8");
    EXPECT_EQ(messageOf([&] { (void)(good / float16); }), "Missing implementation for type FLOAT of size 16");
    // Both types are unsupported and the shapes differ too; the left type must be the one
    // reported.
    EXPECT_EQ(messageOf([&] { (void)(bool16 + none8); }), "Missing implementation for type BOOL of size 16");
    EXPECT_EQ(messageOf([&] { (void)(good + uint24); }), "Missing implementation for type UINT of size 24");
    EXPECT_EQ(messageOf([&] { (void)(code7 + good); }), "Unknown data type");
    EXPECT_EQ(messageOf([&] { (void)(good + code7); }), "Unknown data type");
    EXPECT_EQ(messageOf([&] { (void)(float16 * 2); }), "Missing implementation for type FLOAT of size 16");
    EXPECT_EQ(messageOf([&] { (void)(code7 / 2.0); }), "Unknown data type");
    // Callers can tell the failures apart by class: a shape mismatch is a YRuntimeException, an
    // unsupported pixel type a YNotImplementedException.
    EXPECT_THROW((void)(good + other), YRuntimeException);
    EXPECT_THROW((void)(float16 + good), YNotImplementedException);

    // A failing compound operator leaves the image as it was.
    YHeapImage a(pixels, 2, 3);
    // Kept so that the test can see that a failed operator left even the buffer in place, not just
    // equal values.
    const char* before = a.cdata();
    EXPECT_THROW(a += other, YRuntimeException);
    EXPECT_THROW(a *= uint24, YNotImplementedException);
    YHeapImage f16 = float16;
    EXPECT_THROW(f16 -= 1, YNotImplementedException);
    EXPECT_EQ(f16.type(), FLOAT);
    EXPECT_EQ(f16.typeBits(), 16u);
    EXPECT_EQ(a.cdata(), before);
    EXPECT_EQ(a.type(), INT);
    EXPECT_EQ(a.shape()[0], 2u);
    EXPECT_EQ(reinterpret_cast<const int*>(a.cdata())[5], 6);
}

TEST(ArithmeticRules, OperandsWithoutPixels) {
    // Only a pixel type is given: no extents and no pixels.
    const YHeapImage none8(heap, UINT, 8), none32(heap, INT, 32);
    // Without pixels on both sides: a result of the result type without pixels.
    for (const YHeapImage& r : {none8 + none32, none8 * 2, none8 / 1.5}) {
        EXPECT_TRUE(r.empty());
        EXPECT_TRUE(r.shape().empty());
    }
    EXPECT_EQ((none8 + none32).type(), INT);
    YHeapImage a(heap, UINT, 8);
    // The scalar is an int, so the type moves to INT/32 although there is no pixel to compute.
    a *= 2;
    EXPECT_EQ(a.type(), INT);
    EXPECT_EQ(a.typeBits(), 32u);
    EXPECT_TRUE(a.empty());
    // An extent 0 (raw data can carry one): nothing is computed.
    YHeapImage zero(heap, INT, 16);
    // The shape 0 x 4 asks for no pixels, so the empty buffer is long enough for it.
    zero.setRawData(YHeapImage::Data(heap), YHeapImage::Shape{0, 4}, INT, 16, YCompression::NONE);
    YHeapImage zero2(zero);
    const YHeapImage z = zero + zero2;
    EXPECT_TRUE(z.empty());
    // The extents 0 and 4 aren't carried over; the result has no dimensions at all.
    EXPECT_TRUE(z.shape().empty());
    // One pixel against an image without pixels (both without dimensions):
    // the missing pixel is refused, not read.
    YHeapImage one(heap, UINT, 8);
    one.resizeScalar();
    // Both shapes are empty and thus equal, so the shape test can't catch this pair; the pixel
    // counts, 1 and 0, must be what refuses it.
    EXPECT_THROW((void)(one + none8), YRuntimeException);
    EXPECT_THROW((void)(none8 - one), YRuntimeException);
}

TEST(ArithmeticRules, CompressedOrShortOperandsAreRefused) {
    const unsigned short pixels[4] = {1, 2, 3, 4};
    const YHeapImage raw(pixels, 2, 2);
    // The same bytes marked as compressed.
    YHeapImage packed(heap, UINT, 16);
    // The buffer has the full 8 bytes that four uint16 pixels need, so the compression mark alone
    // must cause the refusal.
    packed.setRawData(raw.imageData(), YHeapImage::Shape{2, 2}, UINT, 16, YCompression::LZ4);
    // A buffer shorter than the shape.
    YHeapImage shortImage(heap, UINT, 16);
    // Six bytes hold three uint16 pixels, where the 2 x 2 shape needs eight bytes.
    YHeapImage::Data bytes(6, heap);
    shortImage.setRawData(bytes, YHeapImage::Shape{2, 2}, UINT, 16, YCompression::NONE);

    for (const YHeapImage* bad : {&packed, &shortImage}) {
        EXPECT_THROW((void)(*bad + raw), YRuntimeException);
        EXPECT_THROW((void)(raw - *bad), YRuntimeException);
        EXPECT_THROW((void)(*bad * 2), YRuntimeException);
        YHeapImage left(raw);
        EXPECT_THROW(left /= *bad, YRuntimeException);
        // left began as a copy sharing raw's buffer. Equal pointers show that the failing operator
        // neither wrote to it nor gave left a new one.
        EXPECT_EQ(left.cdata(), raw.cdata());
        YHeapImage self(*bad);
        EXPECT_THROW(self += 1.0, YRuntimeException);
        // A computed result has filter -1, so a filter reset before the failure could show here.
        EXPECT_EQ(self.filter(), bad->filter());
        EXPECT_EQ(self.cdata(), bad->cdata());
    }
    // The message has to name the cause, as both bad operands throw the same class.
    EXPECT_NE(messageOf([&] { (void)(packed + raw); }).find("compressed"), std::string::npos);
}

TEST(ArithmeticRules, ResultBeyondTheSizeLimitIsRefused) {
    // 2^26 uint8 pixels fit; as int64 they would reach 2^32 bits.
    const YHeapImage big({1u << 13, 1u << 13}, heap, UINT, 8);
    // The scalar is long long on purpose, to make the result 64 bits wide; with a plain int it
    // would be int32 and need only 2^31 bits.
    EXPECT_THROW((void)(big + 1LL), YOutOfRangeException);
    YHeapImage inPlace(big);
    // Here the double makes the result FLOAT/64, again 2^32 bits. The refusal must come before the
    // image's type or buffer is touched.
    EXPECT_THROW(inPlace *= 1.0, YOutOfRangeException);
    EXPECT_EQ(inPlace.type(), UINT);
    EXPECT_EQ(inPlace.cdata(), big.cdata());
}

}  // namespace
