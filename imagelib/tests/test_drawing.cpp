/*
 * Checks how drawing primitives keep their values and how a list packs them. The list stores
 * elements of different sizes one after another in a byte array and finds them through a table of
 * 4-byte offsets, so memsize() is the sum of both. Elements come back as base references, and each
 * test downcasts to the kind it pushed at that index.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include <halvren/YException.h>
#include <yimage/YDrawingEllipse.h>
#include <yimage/YDrawingLine.h>
#include <yimage/YDrawingList.h>
#include <yimage/YDrawingPixel.h>
#include <yimage/YDrawingString.h>

using namespace halvren::imglib;
using List = YDrawingList<std::allocator<char>>;

TEST(Drawing, Primitives) {
    // The arguments go in pairs by axis, not by point: 1 and 2 are the x values, 3 and 4 the y
    // values.
    const YDrawingLine line(1, 2, 3, 4, 10, 20, 30);
    EXPECT_EQ(line.type(), YDrawingPrimitive::LINE);
    EXPECT_EQ(line.xBegin(), 1);
    EXPECT_EQ(line.xEnd(), 2);
    EXPECT_EQ(line.yBegin(), 3);
    EXPECT_EQ(line.yEnd(), 4);
    std::uint8_t r, g, b, a;
    line.color(r, g, b, a);
    EXPECT_EQ(r + g + b, 60);
    EXPECT_EQ(a, 255);

    YDrawingString s(1, 2, std::string(300, 'x'), 1, 2, 3, 4);
    // Text is cut to its first 256 characters.
    EXPECT_EQ(s.text(), std::string(256, 'x'));
    s.setText("");
    EXPECT_EQ(s.text(), "");
    // The explicit length 3 keeps the embedded zero byte; without it the string would end after
    // "a".
    s.setText(std::string("a\0b", 3));
    EXPECT_EQ(s.text(), std::string("a\0b", 3));
}

TEST(Drawing, EmptyListAndRange) {
    List list;
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.memsize(), 0u);
    try {
        (void)list[0];
        FAIL() << "no exception";
    } catch (const halvren::YOutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "Error: Access to YDrawingList is out of range");
    }
}

TEST(Drawing, AppendLayoutAndGrowth) {
    List list;
    list.pushBack(YDrawingPixel(1.5, 2.5, 255, 0, 0));
    EXPECT_EQ(list.size(), 1u);
    // 1024 bytes of array plus 10 table entries of 4 bytes.
    EXPECT_EQ(list.memsize(), 1064u);
    EXPECT_EQ(list._offset(0), 0);
    list.pushBack(YDrawingLine(0, 1, 2, 3, 0, 255, 0));
    list.pushBack(YDrawingString(4, 5, "label", 0, 0, 255, 128));
    EXPECT_EQ(list._offset(1), 24);
    EXPECT_EQ(list._offset(2), 64);
    EXPECT_TRUE(list._isWellFormed());

    const auto& s = static_cast<const YDrawingString&>(list[2]);
    EXPECT_EQ(s.type(), YDrawingPrimitive::STRING);
    EXPECT_EQ(s.text(), "label");
    EXPECT_EQ(s.alpha(), 128);
    EXPECT_EQ(static_cast<const YDrawingPixel&>(list[0]).y(), 2.5);

    // A kind that is none of the four changes nothing.
    list.pushBack(YDrawingPrimitive(static_cast<YDrawingPrimitive::Type>(7), 1, 2, 3));
    EXPECT_EQ(list.size(), 3u);

    // Five texts of 288 bytes: the array grows 1024 -> 1332 -> 1732.
    List texts;
    for (int i = 0; i < 5; ++i) {
        texts.pushBack(YDrawingString(i, i, "t", 1, 1, 1));
        const std::uint64_t array = texts.memsize() - 40;  // table of 10 entries
        // Three texts need 864 bytes and fit in 1024; the fourth needs 1152 and the fifth 1440,
        // each more than the array then holds.
        EXPECT_EQ(array, i < 3 ? 1024u : (i == 3 ? 1332u : 1732u)) << i;
    }
    // The offset table grows 10 -> 13 -> 17.
    List many;
    for (int i = 0; i < 14; ++i) many.pushBack(YDrawingPixel(i, i, 0, 0, 0));
    // 14 pixels of 24 bytes need 336, so only the table has grown.
    EXPECT_EQ(many.memsize(), 1024u + 4 * 17);
    for (std::uint32_t i = 0; i < 14; ++i) EXPECT_EQ(static_cast<const YDrawingPixel&>(many[i]).x(), i);

    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.memsize(), 0u);
}

TEST(Drawing, CopyMoveAssign) {
    List a;
    a.pushBack(YDrawingEllipse(1, 2, 3, 4, 0.5, 9, 9, 9));
    a.pushBack(YDrawingString(0, 0, "abc", 1, 1, 1));
    List b(a);
    static_cast<YDrawingEllipse&>(b[0]).setRx(7);
    EXPECT_EQ(static_cast<const YDrawingEllipse&>(a[0]).rx(), 3);  // the copy owns its arrays
    EXPECT_EQ(b.memsize(), a.memsize());

    List c(std::move(b));
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.memsize(), 0u);
    EXPECT_EQ(static_cast<const YDrawingString&>(c[1]).text(), "abc");

    List d;
    // The target already holds an element, which the assignment must replace, not extend.
    d.pushBack(YDrawingPixel(0, 0, 0, 0, 0));
    d = a;
    EXPECT_EQ(d.size(), 2u);
    EXPECT_EQ(static_cast<const YDrawingEllipse&>(d[0]).rotation(), 0.5);
    d.swap(c);
    EXPECT_EQ(static_cast<const YDrawingEllipse&>(c[0]).rx(), 3);
    EXPECT_EQ(static_cast<const YDrawingEllipse&>(d[0]).rx(), 7);
}

// The heap form is the default argument: YDrawingList<> names it.
TEST(Drawing, HeapFormIsTheDefault) {
    static_assert(std::is_same_v<YDrawingList<>, YDrawingList<std::allocator<char>>>);
    YDrawingList<> list;
    list.pushBack(YDrawingLine(0, 3, 0, 4, 1, 2, 3));
    List copy(list);
    EXPECT_EQ(copy.size(), 1u);
}
