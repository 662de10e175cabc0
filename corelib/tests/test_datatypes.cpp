/*
 * Checks how a type code and a bit size, known only at run time, select a C++ element type. A
 * small operand carries the pair, and functors report the type their fire was called with, so the
 * tests compare type names without needing an image. The same tables go through the unary
 * dispatcher, visitElementType and hasElementType, which must agree on what is supported. A pair
 * without a type raises YNotImplementedException, and its text is part of what is tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include <halvren/YDataTypes.h>
#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include "image_test_support.h"

using namespace halvren;
using namespace halvren::datatypes;
using imagetest::messageOf;

namespace {

// Offers type() and typeBits(), which is enough for the dispatchers to work on in place of an
// image.
struct Operand {
    Type code;
    std::uint32_t bits;
    Type type() const { return code; }
    std::uint32_t typeBits() const { return bits; }
};

// Reports which element type the dispatch chose.
struct NameOf {
    template <class T>
    std::string fire(const Operand&) const {
        return typeid(T).name();
    }
};
// Puts the left type before the right one, so swapped operands would show.
struct PairNames {
    template <class TL, class TR>
    std::string fire(const Operand&, const Operand&) const {
        return std::string(typeid(TL).name()) + "," + typeid(TR).name();
    }
};

using Unary = UnaryDispatcher<NameOf, const Operand, std::string, AllElementTypes>;
using Binary =
    BinaryDispatcher<PairNames, const Operand, const Operand, std::string, AllElementTypes, AllElementTypes>;

}  // namespace

TEST(DataTypes, TypeStr) {
    const char* names[] = {"NONE", "BOOL", "CHAR", "UINT", "INT", "FLOAT"};
    // The loop index is the enum value, so names must stay in the order of the codes 0 to 5.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(typeStr(static_cast<Type>(i)), names[i]);
    // 6 and -1 lie just outside the known codes, one on either side.
    EXPECT_EQ(messageOf<YNotImplementedException>([] { typeStr(static_cast<Type>(6)); }),
              "Unknown data type");
    EXPECT_EQ(messageOf<YNotImplementedException>([] { typeStr(static_cast<Type>(-1)); }),
              "Unknown data type");
}

TEST(DataTypes, UnaryDispatchSelectsEachElementType) {
    struct Row {
        Type code;
        std::uint32_t bits;
        // A reference, since type_info cannot be copied.
        const std::type_info& expected;
    };
    // bool, char, signed char and unsigned char share 8 bits but are distinct C++ types, so the
    // code has to decide between them and not the size alone.
    const Row rows[] = {
        {BOOL, 8, typeid(bool)},          {CHAR, 8, typeid(char)},
        {INT, 8, typeid(signed char)},    {INT, 16, typeid(short)},
        {INT, 32, typeid(int)},           {INT, 64, typeid(long long)},
        {UINT, 8, typeid(unsigned char)}, {UINT, 16, typeid(unsigned short)},
        {UINT, 32, typeid(unsigned int)}, {UINT, 64, typeid(unsigned long long)},
        {FLOAT, 32, typeid(float)},       {FLOAT, 64, typeid(double)},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Unary::Go(Operand{r.code, r.bits}, NameOf{}), r.expected.name())
            << typeStr(r.code) << r.bits;
        EXPECT_EQ(visitElementType(r.code, r.bits, []<class T>() { return std::string(typeid(T).name()); }),
                  r.expected.name());
        EXPECT_TRUE(hasElementType(r.code, r.bits));
    }
}

TEST(DataTypes, UnsupportedPairsGiveExactMessages) {
    struct Row {
        Type code;
        std::uint32_t bits;
        const char* message;
    };
    // A known code with a size that has no type is reported with both code and size; a code
    // outside the enumeration gives the other text, even with a usual size such as 32.
    const Row rows[] = {
        {CHAR, 16, "Missing implementation for type CHAR of size 16"},
        {NONE, 0, "Missing implementation for type NONE of size 0"},
        {NONE, 32, "Missing implementation for type NONE of size 32"},
        {UINT, 24, "Missing implementation for type UINT of size 24"},
        {FLOAT, 16, "Missing implementation for type FLOAT of size 16"},
        {BOOL, 1, "Missing implementation for type BOOL of size 1"},
        {static_cast<Type>(9), 32, "Unknown data type"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(messageOf<YNotImplementedException>([&] {
                      Unary::Go(Operand{r.code, r.bits}, NameOf{});
                  }),
                  r.message);
        EXPECT_EQ(
            messageOf<YNotImplementedException>([&] { visitElementType(r.code, r.bits, []<class T>() {}); }),
            r.message);
        EXPECT_FALSE(hasElementType(r.code, r.bits));
    }
}

TEST(DataTypes, BinaryDispatchNamesLeftFirst) {
    EXPECT_EQ(Binary::Go(Operand{INT, 8}, Operand{FLOAT, 64}, PairNames{}),
              std::string(typeid(signed char).name()) + "," + typeid(double).name());
    EXPECT_EQ(messageOf<YNotImplementedException>([] {
                  Binary::Go(Operand{FLOAT, 64}, Operand{UINT, 12}, PairNames{});
              }),
              "Missing implementation for type UINT of size 12");
    // Both operands are unsupported here and the message names the left, so the left is resolved
    // first.
    EXPECT_EQ(messageOf<YNotImplementedException>([] {
                  Binary::Go(Operand{INT, 12}, Operand{UINT, 12}, PairNames{});
              }),
              "Missing implementation for type INT of size 12");
}

TEST(DataTypes, ShortListRejectsLeftOutTypes) {
    using Floats = UnaryDispatcher<NameOf, const Operand, std::string, FloatElementTypes>;
    EXPECT_EQ(Floats::Go(Operand{FLOAT, 32}, NameOf{}), typeid(float).name());
    // INT 32 is in the full list; leaving it out of this one gives the same error as a size that
    // has no type at all.
    EXPECT_EQ(messageOf<YNotImplementedException>([] {
                  Floats::Go(Operand{INT, 32}, NameOf{});
              }),
              "Missing implementation for type INT of size 32");
    EXPECT_EQ(messageOf<YNotImplementedException>(
                  [] { visitElementType<IntegerElementTypes>(FLOAT, 32, []<class T>() {}); }),
              "Missing implementation for type FLOAT of size 32");
}
