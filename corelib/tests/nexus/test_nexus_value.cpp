// Values of data sets and attributes: numbers, arrays and text (heap form).
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include <halvren/YNeXusTree.h>
#include "nexus_support.h"

using namespace halvren;
using namespace halvren::nexus;
using namespace nexustest;

namespace {

// Gives each test a fresh tree. node() hands out a data set below /entry for writing, and
// bytesOf() shows the raw stored bytes, so tests can check padding and terminators that asType()
// hides.
class NeXusValue : public ::testing::Test {
protected:
    YNeXusData& node(const std::string& name = "v") { return tree.newPath("/entry/" + name, DATA).asData(); }
    std::string bytesOf(const YNeXusData& d) {
        const auto& v = d.data();
        // A value without a block has a null pointer, from which no std::string may be built.
        return v.cdata() ? std::string(v.cdata(), v.usedBytes()) : std::string();
    }
    YNeXusTree tree;
};

}  // namespace

TEST_F(NeXusValue, Strings) {
    YNeXusData& d = node();
    d.setValue(std::string("abc"));
    EXPECT_EQ(d.data().type(), datatypes::CHAR);
    // Text is one element whose width is its length plus a terminator: 3 + 1 bytes are 32 bits.
    // The shape therefore stays empty.
    EXPECT_EQ(d.data().typeBits(), 32u);
    EXPECT_TRUE(d.data().shape().empty());
    EXPECT_EQ(d.numberOfValues(), 1u);
    // The explicit length keeps the terminator in the expected bytes.
    EXPECT_EQ(bytesOf(d), std::string("abc\0", 4));
    std::string s;
    d.asType(s, 1);
    EXPECT_EQ(s, "abc");

    d.setValue(std::string());
    // An empty string still stores its terminator, so it differs from having no value at all.
    EXPECT_EQ(d.data().typeBits(), 8u);
    EXPECT_EQ(bytesOf(d), std::string(1, '\0'));
    d.asType(s, 1);
    EXPECT_EQ(s, "");

    const std::string three[] = {"a", "bcd", ""};
    // All elements get the width of the longest one: "bcd" plus terminator is 4 bytes, so three
    // strings take 12, with the shorter ones padded with zeros.
    d.setValue(three[0], 3);
    EXPECT_EQ(d.data().typeBits(), 32u);
    EXPECT_EQ(d.data().shape().size(), 1u);
    EXPECT_EQ(d.data().shape()[0], 3u);
    EXPECT_EQ(bytesOf(d), std::string("a\0\0\0bcd\0\0\0\0\0", 12));
    std::string back[3];
    d.asType(back[0], 3);
    EXPECT_EQ(back[1], "bcd");
    EXPECT_EQ(back[2], "");

    // With a count of 0 the type is set but nothing is stored. The shape is empty as for a scalar,
    // so only numberOfValues() tells the two apart.
    d.setValue(three[0], 0);
    EXPECT_EQ(d.data().typeBits(), 8u);
    EXPECT_FALSE(d.data().imageData().hasBlock());
    EXPECT_TRUE(d.data().shape().empty());
    EXPECT_EQ(d.numberOfValues(), 0u);
    // Asking for no elements is allowed even when there is no block.
    d.asType(s, 0);
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { d.asType(s, 1); }),
              "Too many elements from data() requested");

    // All 5 characters and the terminator are stored, 48 bits, but reading stops at the first zero
    // byte.
    d.setValue(std::string("ab\0cd", 5));
    EXPECT_EQ(d.data().typeBits(), 48u);
    d.asType(s, 1);
    EXPECT_EQ(s, "ab");

    // A full element has no terminator.
    auto& v = d.data();
    // The width is set before the resize so that the block has the four bytes written below. With
    // no terminator there, reading has to stop at the element width.
    v.setTypeBits(32);
    v.resizeScalar();
    std::memcpy(v.data(), "wxyz", 4);
    d.asType(s, 1);
    EXPECT_EQ(s, "wxyz");
}

TEST_F(NeXusValue, CharNumbers) {
    YNeXusData& d = node();
    // A single char is stored as one byte without a terminator, and still reads back as a string
    // of one character.
    d.setValue('x');
    EXPECT_EQ(d.data().type(), datatypes::CHAR);
    EXPECT_EQ(d.data().typeBits(), 8u);
    std::string s;
    d.asType(s, 1);
    EXPECT_EQ(s, "x");
    const char chars[] = {'p', '\0', 'q'};
    // An array of chars is three elements of one byte, not one text, so the zero in the middle
    // reads as an empty string.
    d.setValue(chars[0], 3);
    std::string back[3];
    d.asType(back[0], 3);
    EXPECT_EQ(back[0], "p");
    EXPECT_EQ(back[1], "");
    EXPECT_EQ(back[2], "q");
}

TEST_F(NeXusValue, NumbersAndConversion) {
    YNeXusData& d = node();
    d.setValue(7);
    float f = 0;
    d.asType(f, 1);
    EXPECT_EQ(f, 7.0f);
    float two[2] = {-1, -1};
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { d.asType(two[0], 2); }),
              "Too many elements from data() requested");
    // The count is checked before anything is written, so the target keeps its old content.
    EXPECT_EQ(two[0], -1.0f);
    std::string s;
    EXPECT_EQ(messageOf<YRuntimeException>([&] { d.asType(s, 1); }), "No string type");

    const int mixed[] = {0, 5, -1};
    d.setValue(mixed[0], 3);
    // Each start value is the opposite of the expected one, so an element left unwritten would be
    // noticed. Any nonzero number, also -1, gives true.
    bool b[3] = {true, false, false};
    d.asType(b[0], 3);
    EXPECT_FALSE(b[0]);
    EXPECT_TRUE(b[1]);
    EXPECT_TRUE(b[2]);

    const double none[1] = {0};
    // Even with no elements the value takes its type and width from the argument.
    d.setValue(none[0], 0);
    EXPECT_EQ(d.data().type(), datatypes::FLOAT);
    EXPECT_EQ(d.data().typeBits(), 64u);
    EXPECT_EQ(d.numberOfValues(), 0u);
    EXPECT_FALSE(d.data().imageData().hasBlock());

    // The largest 64-bit number would not survive a detour through double, which holds only 53
    // significant bits. For the same reason only the second element is compared as a double below.
    const unsigned long long big[] = {std::numeric_limits<unsigned long long>::max(), 1};
    d.setValue(big[0], 2);
    unsigned long long bigBack[2];
    d.asType(bigBack[0], 2);
    EXPECT_EQ(bigBack[0], big[0]);
    double asDouble[2];
    d.asType(asDouble[0], 2);
    EXPECT_EQ(asDouble[1], 1.0);

    d.setValue(std::string("abc"));
    int i = -3;
    EXPECT_EQ(messageOf<YNotImplementedException>([&] { d.asType(i, 1); }),
              "Missing implementation for type CHAR of size 32");
    EXPECT_EQ(i, -3);
    // An empty string is a CHAR of 8 bits, the same form as a single char, so it converts as a
    // number: its zero byte gives 0. The 32 bits of "abc" have no such conversion.
    d.setValue(std::string());
    d.asType(i, 1);
    EXPECT_EQ(i, 0);
}

TEST_F(NeXusValue, NoneValue) {
    YNeXusData& d = node();
    int i = 0;
    std::string s;
    // A data set that was never given a value has the type NONE.
    EXPECT_EQ(messageOf<YRuntimeException>([&] { d.asType(i, 1); }), "No conversion from NONE to INT");
    short sh = 0;
    // The message names only the kind of number and not its size, so short is reported as INT as
    // well.
    EXPECT_EQ(messageOf<YRuntimeException>([&] { d.asType(sh, 1); }), "No conversion from NONE to INT");
    EXPECT_EQ(messageOf<YRuntimeException>([&] { d.asType(s, 1); }), "No string type");
    EXPECT_EQ(d.numberOfValues(), 0u);
}

TEST_F(NeXusValue, SetValueOnSharedBytesLeavesTheCopy) {
    const short values[] = {1, 2};
    node().setValue(values[0], 2);
    // A node copied out of the tree shares the pixel block, which makes it a further holder that
    // the write below must not disturb.
    YNeXusData handle(tree.at("/entry/v").asData());
    const YNeXusTree copy(tree);
    // tree unshares on this access; the copy keeps the former hierarchy.
    YNeXusData& d = tree.at("/entry/v").asData();
    EXPECT_EQ(d.data().cdata(), copy.at("/entry/v").asData().data().cdata());
    // Writes the single value 2. Done in the shared block, it would overwrite the leading 1 that
    // the copy is checked for.
    d.setValue(values[1], 1);
    short back[2];
    handle.asType(back[0], 2);
    EXPECT_EQ(back[1], 2);
    copy.at("/entry/v").asData().asType(back[0], 2);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], 2);
    EXPECT_EQ(d.numberOfValues(), 1u);
}

TEST_F(NeXusValue, CreationByGroupsAndAttributes) {
    // A path without a leading slash is taken from the root as well, as the full path of the data
    // set below shows.
    YNeXusGroup& entry = tree.newPath("entry", GROUP).asGroup();
    EXPECT_EQ(entry.name(), "entry");
    // Sets type and width only; no block exists until a value is written.
    YNeXusData* data = entry.addDataset("data", datatypes::INT, 32);
    EXPECT_EQ(data->path(), "/entry/data");
    EXPECT_EQ(data->data().type(), datatypes::INT);
    EXPECT_EQ(data->data().typeBits(), 32u);
    EXPECT_EQ(data->data().filter(), image::YCompression::NONE);
    EXPECT_FALSE(data->data().imageData().hasBlock());
    EXPECT_EQ(data->numberOfValues(), 0u);
    YNeXusAttribute* a = data->addAttribute("units", datatypes::CHAR, 8);
    EXPECT_EQ(&data->attribute("units"), a);
    EXPECT_EQ(pathsOf(data->attributes()), std::vector<std::string>{"/entry/data/units"});
    EXPECT_EQ(data->attr_begin()->name(), "units");
    YNeXusAttribute* ga = entry.addAttribute("NX_class", datatypes::CHAR, 8);
    EXPECT_EQ(&entry.attribute("NX_class"), ga);
    // The name exists here but belongs to a data set, so the message differs from the one for a
    // name that is missing altogether.
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { entry.attribute("data"); }), "No attribute data");
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { data->attribute("nope"); }), "No child nope");
}
