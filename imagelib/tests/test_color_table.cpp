// Colour tables and the random generator of the image library.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <yimage/YColorTable.h>
#include <yimage/YMersenneTwister.h>

using halvren::imglib::YColorTable;
using halvren::imglib::YMersenneTwister;

TEST(ColorTable, BuiltInRampsAtEndsAndMidpoints) {
    // index counts within the part that log selects, and colour is ARGB with full alpha.
    struct Case {
        const YColorTable* table;
        bool log;
        int index;
        std::uint32_t colour;
    };
    const YColorTable& hdr = YColorTable::hdr();
    const YColorTable& grey = YColorTable::grey();
    const YColorTable& heat = YColorTable::heat();
    const YColorTable& rainbow = YColorTable::rainbow();
    // Heat joins three ramps of 256 entries, each starting at 0 for its channel, so entries 255
    // and 256 are the same red and entry 383 has green 383 - 256 = 127 = 0x7f. Rainbow changes one
    // channel over 600 entries. Exact arithmetic would give 119, 34 and 17 at entries 920, 1280
    // and 2440, but the table holds 0x76, 0x21 and 0x10, one less each, so a rewrite in integer
    // arithmetic would fail here.
    const Case cases[] = {
        {&grey, false, 0, 0xffffffffu},       {&grey, false, 128, 0xff7f7f7fu},
        {&grey, false, 255, 0xff000000u},     {&heat, false, 0, 0xff000000u},
        {&heat, false, 255, 0xffff0000u},     {&heat, false, 256, 0xffff0000u},
        {&heat, false, 383, 0xffff7f00u},     {&heat, false, 512, 0xffffff00u},
        {&heat, false, 767, 0xffffffffu},     {&hdr, false, 0, 0xffffffffu},
        {&hdr, false, 255, 0xff000000u},      {&hdr, true, 0, 0xff000000u},
        {&hdr, true, 384, 0xffff8000u},       {&hdr, true, 767, 0xffffffffu},
        {&rainbow, false, 0, 0xffff0000u},    {&rainbow, false, 300, 0xffff7f00u},
        {&rainbow, false, 600, 0xffffff00u},  {&rainbow, false, 920, 0xff76ff00u},
        {&rainbow, false, 1200, 0xff00ff00u}, {&rainbow, false, 1280, 0xff00ff21u},
        {&rainbow, false, 1400, 0xff00ff55u}, {&rainbow, false, 1800, 0xff00ffffu},
        {&rainbow, false, 2400, 0xff0000ffu}, {&rainbow, false, 2440, 0xff1000ffu},
        {&rainbow, false, 2800, 0xffaa00ffu},
    };
    for (const Case& c : cases) {
        const std::uint32_t* data = c.log ? c.table->logData() : c.table->linData();
        // Stops before the null pointer of a missing logarithmic part could be read.
        ASSERT_NE(data, nullptr) << c.table->identifier();
        EXPECT_EQ(data[c.index], c.colour) << c.table->identifier() << (c.log ? " log " : " lin ") << c.index;
    }
}

TEST(ColorTable, BuiltInSizesNamesAndSpecialColours) {
    struct Case {
        const YColorTable* table;
        const char* name;
        int lin, log;
        std::uint32_t defective, saturated;
    };
    // Rainbow has 2801 entries: four stretches of 600, one of 400 and the closing entry.
    const Case cases[] = {
        {&YColorTable::hdr(), "High Dynamic Range", 256, 768, 0xff408000u, 0xff0000ffu},
        {&YColorTable::grey(), "Grey Scale", 256, 0, 0xff408000u, 0xff0000ffu},
        {&YColorTable::heat(), "Heat", 768, 0, 0xff408000u, 0xff0000ffu},
        {&YColorTable::rainbow(), "Rainbow", 2801, 0, 0xff000000u, 0xffffffffu},
    };
    for (const Case& c : cases) {
        // A twin differs from its table in order alone, so name, sizes and special colours are
        // checked on both.
        for (const YColorTable* t : {c.table, c.table->inverseTable()}) {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->identifier(), c.name);
            EXPECT_EQ(t->linDataSize(), c.lin);
            EXPECT_EQ(t->logDataSize(), c.log);
            EXPECT_EQ(t->logData() == nullptr, c.log == 0) << c.name;
            EXPECT_EQ(t->defectiveColor(), c.defective);
            EXPECT_EQ(t->saturatedColor(), c.saturated);
        }
        EXPECT_FALSE(c.table->inverse());
        EXPECT_TRUE(c.table->inverseTable()->inverse());
        // Compared by address: the twin of a twin is the first table itself, not a further copy.
        EXPECT_EQ(c.table->inverseTable()->inverseTable(), c.table);
    }
    EXPECT_EQ(&YColorTable::hdr(), &YColorTable::_hdrTable);
    // Tables built from the same data still own their own copies.
    EXPECT_NE(YColorTable::hdr().linData(), YColorTable::grey().linData());
}

TEST(ColorTable, TwinReversesEachPart) {
    const YColorTable& hdr = YColorTable::hdr();
    const YColorTable* twin = hdr.inverseTable();
    EXPECT_EQ(twin->linData()[0], 0xff000000u);
    EXPECT_EQ(twin->linData()[255], 0xffffffffu);
    EXPECT_EQ(twin->logData()[0], 0xffffffffu);
    EXPECT_EQ(twin->logData()[767], 0xff000000u);
    // Each part is reversed on its own, entry k against n - 1 - k, and the parts do not change
    // places. The ends still meet in one colour: black in hdr, white in its twin.
    for (int k = 0; k < 256; ++k) ASSERT_EQ(twin->linData()[k], hdr.linData()[255 - k]);
    for (int k = 0; k < 768; ++k) ASSERT_EQ(twin->logData()[k], hdr.logData()[767 - k]);
}

TEST(ColorTable, ConstructionCopiesAndEquality) {
    std::vector<std::uint32_t> lin = {1, 2, 3}, log = {7, 8};
    YColorTable t(3, lin.data(), 2, log.data(), 10, 11, "t");
    lin[0] = 99;  // the table keeps its own copy
    EXPECT_EQ(t.linData()[0], 1u);
    EXPECT_EQ(t.inverseTable()->linData()[0], 3u);
    EXPECT_EQ(t.inverseTable()->logData()[0], 8u);

    // Equal by name and entries only; a palindrome equals its twin.
    const std::uint32_t pal[] = {5, 6, 5};
    // a and b differ only in the special colours, a and c only in the name.
    YColorTable a(3, pal, 0, nullptr, 1, 2, "p"), b(3, pal, 0, nullptr, 3, 4, "p"),
        c(3, pal, 0, nullptr, 1, 2, "q");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    // 5, 6, 5 reads the same backwards, so this holds only while the inverse flag stays out of the
    // comparison. 1, 2, 3 against 3, 2, 1 fails below.
    EXPECT_TRUE(a == *a.inverseTable());
    EXPECT_FALSE(t == *t.inverseTable());

    // The copy of a twin is a table of its own, in the twin's order.
    YColorTable copy(*t.inverseTable());
    // The copy takes 3, 2, 1 as its forward order and gets a new twin with 1, 2, 3. Its twin must
    // point back to the copy; a link taken over from t would tie it to the lifetime of t.
    EXPECT_FALSE(copy.inverse());
    EXPECT_EQ(copy.linData()[0], 3u);
    EXPECT_EQ(copy.inverseTable()->linData()[0], 1u);
    EXPECT_EQ(copy.inverseTable()->inverseTable(), &copy);
    EXPECT_NE(copy.linData(), t.inverseTable()->linData());

    // A default table has no twin, so inverseTable() can be null and needs a check before use.
    const YColorTable empty;
    EXPECT_EQ(empty.linDataSize(), 0);
    EXPECT_EQ(empty.linData(), nullptr);
    EXPECT_EQ(empty.inverseTable(), nullptr);
    EXPECT_TRUE(empty.identifier().empty());
    EXPECT_FALSE(empty.inverse());
}

TEST(MersenneTwister, SameStreamAsStandardGenerator) {
    // 1000000 is also the seed with which the contrast tests repeat the draws. The generator
    // renews its state every 624 values, so 5000 values pass through several renewals.
    for (unsigned seed : {0u, 1u, 5489u, 1000000u, 4294967295u}) {
        YMersenneTwister ours(seed);
        std::mt19937 reference(seed);
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ(ours.rand(), reference()) << "seed " << seed << " value " << i;
    }
    // The published check value: the 10000th value for the default seed.
    YMersenneTwister g(5489u);
    std::uint32_t v = 0;
    for (int i = 0; i < 10000; ++i) v = g.rand();
    EXPECT_EQ(v, 4123659995u);
}

TEST(MersenneTwister, CopyContinuesTheStream) {
    // 700 draws leave the position inside the second block of 624, so the copy must carry the
    // position as well as the state. The next 1000 draws cross another renewal, and a state shared
    // by both objects would make the paired values differ.
    YMersenneTwister a(42);
    for (int i = 0; i < 700; ++i) a.rand();
    YMersenneTwister b = a;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.rand(), b.rand());
}
