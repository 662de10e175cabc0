/*
 * Checks that a rectangle's right and bottom edges follow from position and size, that setting an
 * edge shifts the whole rectangle, that equality looks at all four fields, and how intersection
 * treats overlapping, touching and disjoint pairs.
 */
#include <gtest/gtest.h>

#include <climits>

#include <yimage/YRect.h>

using halvren::imglib::YRect;

TEST(Rect, FieldsAndEdges) {
    const YRect r(1, 2, 3, 4);
    EXPECT_EQ(r.left(), 1);
    EXPECT_EQ(r.top(), 2);
    EXPECT_EQ(r.right(), 4);
    EXPECT_EQ(r.bottom(), 6);
    const YRect zero;
    EXPECT_EQ(zero, YRect(0, 0, 0, 0));

    YRect m(10, 20, 5, 5);
    // The width of 5 stays, so left becomes 30 - 5 = 25; setBottom(0) likewise gives top -5.
    m.setRight(30);
    EXPECT_EQ(m, YRect(25, 20, 5, 5));
    m.setBottom(0);
    EXPECT_EQ(m, YRect(25, -5, 5, 5));
    m.move(-25, 5);
    EXPECT_EQ(m, YRect(0, 0, 5, 5));
    m.setLeft(3);
    EXPECT_EQ(m.right(), 8);  // the size stays
}

TEST(Rect, Equality) {
    const YRect a(1, 2, 3, 4);
    EXPECT_TRUE(a == YRect(1, 2, 3, 4));
    for (int field = 0; field < 4; ++field) {
        YRect b = a;
        if (field == 0) b.setLeft(9);
        if (field == 1) b.setTop(9);
        if (field == 2) b.setWidth(9);
        if (field == 3) b.setHeight(9);
        EXPECT_TRUE(a != b) << field;
    }
}

TEST(Rect, Intersection) {
    struct Case {
        YRect a, b, expected;
    };
    // A gap gives the default rectangle, while a shared edge keeps its position with zero width.
    // In the last case the width is (INT_MAX + 5) - (INT_MAX - 2) = 7, although the right edge
    // does not fit an int.
    const Case cases[] = {
        {YRect(0, 0, 10, 10), YRect(5, 5, 10, 10), YRect(5, 5, 5, 5)},
        {YRect(0, 0, 10, 10), YRect(20, 0, 5, 5), YRect()},
        {YRect(0, 0, 10, 10), YRect(10, 0, 5, 5), YRect(10, 0, 0, 5)},  // touching edge
        {YRect(0, 0, 10, 10), YRect(0, 30, 5, 5), YRect()},
        {YRect(2, 3, 4, 5), YRect(2, 3, 4, 5), YRect(2, 3, 4, 5)},
        // near the integer limits nothing wraps
        {YRect(INT_MAX - 5, 0, 10, 10), YRect(INT_MAX - 2, 0, 10, 10), YRect(INT_MAX - 2, 0, 7, 10)},
    };
    for (const Case& c : cases) {
        const YRect r = c.a.intersection(c.b);
        EXPECT_EQ(r, c.expected) << r.left() << " " << r.top() << " " << r.width() << " " << r.height();
    }
}
