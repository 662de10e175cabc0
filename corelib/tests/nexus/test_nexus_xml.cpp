// The XML form of a tree: format, reader rules, all-or-nothing reading, and
// checks of our text by independent parsers (python3 xml.etree, xmllint).
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>

#include <halvren/YNeXusTree.h>
#include "nexus_support.h"

using namespace halvren;
using namespace halvren::nexus;
using namespace nexustest;

namespace {
// Every text from toXml() must begin with this declaration; doc() puts the same line ahead of the
// hand-written bodies below.
const char* declaration = "<?xml version=\"1.0\"?>";

// A detector metadata tree of the kind the image metadata keeps.
YNeXusTree metadataTree() {
    YNeXusTree t;
    YNeXusGroup& entry = t.newPath("/entry", GROUP).asGroup();
    entry.addAttribute("NX_class", datatypes::CHAR, 8)->setValue(std::string("NXentry"));
    YNeXusGroup& det = t.newPath("/entry/instrument/detector", GROUP).asGroup();
    det.addDataset("x_pixel_size", datatypes::FLOAT, 32)->setValue(7.5e-05f);
    YNeXusData* energy = det.addDataset("threshold_energy", datatypes::FLOAT, 64);
    energy->setValue(4020.5);
    energy->addAttribute("units", datatypes::CHAR, 8)->setValue(std::string("eV"));
    // The last count does not fit in 32 bits, so a reader or writer that narrowed it would fail
    // the round trip.
    const long long counts[] = {-5, 0, 9000000000LL};
    // setValue() is given the first element and a count, so the values must lie one after another
    // in an array of at least that length.
    det.addDataset("counts", datatypes::INT, 64)->setValue(counts[0], 3);
    const bool flags[] = {true, false};
    det.addDataset("flags", datatypes::BOOL, 8)->setValue(flags[0], 2);
    // Markup characters, quotes and an empty string, to exercise escaping and empty entries. The
    // longest has 10 characters, so the list is read back with 11 bytes per string, 88 bits.
    const std::string names[] = {"module <1>", "", "a&b \"q\""};
    det.addDataset("modules", datatypes::CHAR, 8)->setValue(names[0], 3);
    const unsigned short mask[] = {0, 1, 2, 3, 4, 5};
    YNeXusData* m = det.addDataset("pixel_mask", datatypes::UINT, 16);
    // Assigning an image gives the data set two dimensions, 3 by 2, where setValue() with a count
    // gives one.
    m->data() = image::YHeapImage(mask, 3, 2);
    m->addAttribute("note", datatypes::CHAR, 8)->setValue(std::string("gaps=1"));
    return t;
}

// Puts each string in brackets and ends each number with a semicolon, so an empty string stays
// visible: the module names give [module <1>][][a&b "q"]. Numbers have six decimals, so 7.5e-05
// shows as 0.000075 and anything much smaller as 0.000000.
std::string valueText(const YNeXusTree& t, const std::string& path) {
    const auto& d = t.at(path).asAbstractData();
    if (d.data().type() == datatypes::CHAR) {
        std::vector<std::string> s(d.numberOfValues());
        // Without values there is no s[0] to refer to, hence the test; the result is then an empty
        // text.
        if (!s.empty()) d.asType(s[0], static_cast<std::uint32_t>(s.size()));
        std::string out;
        for (const auto& x : s) out += "[" + x + "]";
        return out;
    }
    // All types other than CHAR are compared as double, which holds integers exactly up to 2^53;
    // the largest count used here, 9000000000, is well below that.
    std::vector<double> v(d.numberOfValues());
    if (!v.empty()) d.asType(v[0], static_cast<std::uint32_t>(v.size()));
    std::string out;
    for (double x : v) out += std::to_string(x) + ";";
    return out;
}

// Paths, kinds, pixel types, widths, shapes and values of every node.
std::string describe(const YNeXusTree& t) {
    std::string out;
    std::vector<const YNeXusNode*> nodes{&t.root()};
    for (const auto* n : t.root().children(true)) nodes.push_back(n);
    // The loop appends to the vector it walks, so it must use an index and ask for size() on each
    // round; iterators would become invalid when the vector grows. Attributes therefore follow
    // after the root and its descendants.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        for (const auto* a : nodes[i]->attributes()) nodes.push_back(a);
    for (const auto* n : nodes) {
        // The kind is printed as its enum number; in the expected lines of ReaderRules, 1 is a
        // data set and 2 an attribute.
        out += n->path() + " " + std::to_string(n->type());
        if (n->type() != GROUP) {
            const auto& v = n->asAbstractData().data();
            out += " " + datatypes::typeStr(v.type()) + " " + std::to_string(v.typeBits()) + " [";
            // Each extent is followed by a comma, so a 2 by 3 value shows [2,3,] and a single
            // value without a shape shows [].
            for (unsigned e : v.shape()) out += std::to_string(e) + ",";
            out += "] " + valueText(t, n->path());
        }
        out += "\n";
    }
    return out;
}

// Reads into a new tree and lets the reader's exceptions through, so callers can also use it to
// test for errors.
YNeXusTree read(const std::string& xml) {
    YNeXusTree t;
    t.fromXml(xml);
    return t;
}

std::string doc(const std::string& body) { return std::string(declaration) + "\n" + body; }
}  // namespace

TEST(NeXusXml, EmptyTree) {
    YNeXusTree t;
    const std::string xml = t.toXml();
    EXPECT_EQ(xml.substr(0, std::strlen(declaration)), declaration);
    // The search starts at 1 to step over the declaration's own opening bracket; no element may
    // follow it.
    EXPECT_EQ(xml.find('<', 1), std::string::npos);
    // size() counts the root, so an empty tree has size 1. The other size checks include it too.
    EXPECT_EQ(read(xml).size(), 1u);
}

TEST(NeXusXml, WrittenForm) {
    YNeXusTree t;
    // A single number goes into the value attribute, followed by a blank, with an empty shape.
    // Several numbers, as in /v, become the element's text instead.
    t.newPath("/s", DATA).asData().setValue(7);
    const double three[] = {1.5, -2, 1e-7};
    YNeXusData& v = t.newPath("/v", DATA).asData();
    v.setValue(three[0], 3);
    v.addAttribute("a", datatypes::INT, 32)->setValue(1);
    // One third has no short decimal form and shows the limit of six significant digits: it is
    // written, and later read back, as 0.333333.
    t.newPath("/z", ATTRIBUTE).asAttribute().setValue(1.0 / 3);
    // Bytes must come out as numbers, not as characters: 32 would otherwise be a blank and 0 would
    // end a C string.
    const unsigned char bytes[] = {0, 32, 255};
    t.newPath("/u", DATA).asData().setValue(bytes[0], 3);
    // A data set that was never given a value is written with type NONE, which the reader refuses.
    t.newPath("/n", DATA);
    const std::string xml = t.toXml();
    EXPECT_NE(xml.find("<s type=\"INT\" dataType=\"INT\" typeBits=\"32\" shape=\"\" value=\"7 \"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<v type=\"FLOAT\" dataType=\"FLOAT\" typeBits=\"64\" shape=\"3\">1.5 -2 1e-07 <a "),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<z type=\"FLOAT\" dataType=\"FLOAT\" typeBits=\"64\" shape=\"\" attribute=\"true\" "
                       "value=\"0.333333 \"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find(">0 32 255 <"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<n type=\"NONE\" dataType=\"NONE\" typeBits=\"0\" shape=\"\"/>"), std::string::npos)
        << xml;
    // Groups and data sets first, root attributes last.
    EXPECT_LT(xml.find("<v "), xml.find("<z "));
    // If the element on the left were missing, find() would give npos, the largest value, and the
    // comparison would fail as well.
    EXPECT_LT(xml.find("<u "), xml.find("<z "));

    // Cuts out the element of /n, from its opening bracket through its closing "/>", because the
    // reader would refuse the whole text for its type NONE.
    const std::string without =
        xml.substr(0, xml.find("<n ")) + xml.substr(xml.find("/>", xml.find("<n ")) + 2);
    YNeXusTree back = read(without);
    EXPECT_EQ(back.at("/s").asData().data().shape().size(), 0u);
    EXPECT_EQ(valueText(back, "/s"), "7.000000;");
    EXPECT_EQ(valueText(back, "/z"), "0.333333;");
    EXPECT_EQ(back.at("/z").type(), ATTRIBUTE);
    EXPECT_EQ(valueText(back, "/u"), "0.000000;32.000000;255.000000;");
    EXPECT_EQ(back.at("/v/a").type(), ATTRIBUTE);
    // The uncut text fails, so a tree holding a data set without a value can be written but not
    // read back.
    EXPECT_EQ(messageOf<YRuntimeException>([&] { read(xml); }), "Unknown type NONE");
}

// Works because metadataTree() holds only floating-point values that six significant digits carry,
// such as 4020.5. A double such as 1234.5678 would come back as 1234.57 and break the comparison,
// so choose new test values with that in mind.
TEST(NeXusXml, RoundTrip) {
    const YNeXusTree t = metadataTree();
    const YNeXusTree back = read(t.toXml());
    std::string expected = describe(t);
    // Floating-point values come back with 6 significant digits; text lists
    // with the width of their longest string plus one.
    EXPECT_EQ(describe(back), expected);
    // Writing what was read must give the same text again, which also covers the order of the
    // elements and the spelling of the numbers.
    EXPECT_EQ(back.toXml(), t.toXml());
}

TEST(NeXusXml, ReaderRules) {
    // Types and widths: an element without a type is CHAR, and its width is the longest string
    // plus a terminating zero, so "abc" takes 4 bytes or 32 bits. INT and UINT default to 32 bits,
    // BOOL to 8. Only the attribute values "true" and "1" make an attribute; "yes" leaves a data
    // set.
    struct Case {
        // Shapes: the words in the text decide when they disagree with the shape, so four numbers
        // under "2 3" become [4,] and two under "3" become [2,]. Strings differ: two entries under
        // "4" keep four elements, the rest empty. Width and height together win over the shape,
        // but width alone is ignored. Reading a shape stops at the first word that is no number,
        // so "3 x 4" is [3,].
        const char* body;
        // Numbers: parsing stops at the first character that does not fit and leaves the remaining
        // elements zero. "+5 -6 7x 8" has four words and so four elements, but the x ends the
        // parsing after 7, and 8 is never stored. A minus sign stops an unsigned list in the same
        // way.
        const char* path;
        const char* expected;  // describe() line of the node
    } cases[] = {
        {"<t value=\"abc\"/>", "/t", "/t 1 CHAR 32 [] [abc]"},
        {"<t type=\"INT\" shape=\"2 3\">1 2 3 4</t>", "/t",
         "/t 1 INT 32 [4,] 1.000000;2.000000;3.000000;4.000000;"},
        {"<t type=\"INT\" typeBits=\"8\" shape=\"2 3\">1 2 3 4 5 6</t>", "/t",
         "/t 1 INT 8 [2,3,] "
         "1.000000;2.000000;3.000000;4.000000;5.000000;6.000000;"},
        {"<t type=\"UINT\" width=\"100\" height=\"50\" shape=\"3\"/>", "/t", nullptr},
        {"<t type=\"UINT\" width=\"4\" shape=\"3\"/>", "/t", "/t 1 UINT 32 [3,] 0.000000;0.000000;0.000000;"},
        {"<t type=\"BOOL\" shape=\"3\">1 0 1</t>", "/t", "/t 1 BOOL 8 [3,] 1.000000;0.000000;1.000000;"},
        {"<t type=\"INT\" shape=\"4\">+5 -6 7x 8</t>", "/t",
         "/t 1 INT 32 [4,] 5.000000;-6.000000;7.000000;0.000000;"},
        {"<t type=\"UINT\" shape=\"2\">1 -1</t>", "/t", "/t 1 UINT 32 [2,] 1.000000;0.000000;"},
        {"<t type=\"INT\" shape=\"3\">1 2</t>", "/t", "/t 1 INT 32 [2,] 1.000000;2.000000;"},
        {"<t type=\"INT\" shape=\"3 x 4\"/>", "/t", "/t 1 INT 32 [3,] 0.000000;0.000000;0.000000;"},
        {"<t shape=\"4\"><entry>ab</entry><entry/></t>", "/t", "/t 1 CHAR 24 [4,] [ab][][][]"},
        {"<t attribute=\"1\" value=\"x\"/>", "/t", "/t 2 CHAR 16 [] [x]"},
        {"<t attribute=\"yes\" value=\"x\"/>", "/t", "/t 1 CHAR 16 [] [x]"},
        {"<g type=\"GROUP\"><t type=\"FLOAT\" typeBits=\"64\" attribute=\"true\" value=\"inf\"/></g>", "/g/t",
         "/g/t 2 FLOAT 64 [] inf;"},
        {"<d type=\"INT\" value=\"1\"><plain type=\"INT\" value=\"2\"/><a attribute=\"true\" type=\"INT\" "
         "value=\"3\"/></d>",
         "/d/a", "/d/a 2 INT 32 [] 3.000000;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        YNeXusTree t = read(doc(c.body));
        // A null expectation marks the case with width and height. Only its shape is compared,
        // since its line would list 5000 zeros.
        if (!c.expected) {
            const auto& shape = t.at(c.path).asData().data().shape();
            ASSERT_EQ(shape.size(), 2u);
            EXPECT_EQ(shape[0], 100u);
            EXPECT_EQ(shape[1], 50u);
            continue;
        }
        const std::string all = describe(t);
        // The blank after the path keeps a longer path that starts the same from matching. If the
        // node is absent, find() gives npos and substr() throws, which fails the test.
        const std::string line = all.substr(all.find(std::string(c.path) + " "));
        EXPECT_EQ(line.substr(0, line.find('\n')), c.expected);
    }
    // An unsupported pair without a value is accepted.
    EXPECT_EQ(read(doc("<t type=\"FLOAT\" typeBits=\"16\"/>")).at("/t").asData().data().typeBits(), 16u);
    // A plain element inside a data set is no node.
    EXPECT_EQ(read(doc("<d type=\"INT\" value=\"1\"><plain type=\"INT\" value=\"2\"/></d>")).size(), 2u);
    // A CHAR attribute's entries are its strings, not children.
    YNeXusTree t =
        read(doc("<g type=\"GROUP\"><a attribute=\"true\"><entry>x</entry><entry>yz</entry></a></g>"));
    EXPECT_EQ(valueText(t, "/g/a"), "[x][yz]");
    // The root, g and a; had the two entries become nodes, the size would be 5.
    EXPECT_EQ(t.size(), 3u);
}

TEST(NeXusXml, ReaderErrors) {
    // The messages are compared whole. FLOAT of 16 bits fails here only because it has a value;
    // ReaderRules accepts it without one. The last case multiplies to about 2^66 bits, more than a
    // 64-bit count can hold, and must still be refused.
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"<t type=\"NONE\"/>", "Unknown type NONE"},
        {"<t type=\"int\"/>", "Unknown type int"},
        {"<t type=\"FLOAT\" typeBits=\"16\" value=\"1\"/>",
         "Missing implementation for type FLOAT of size 16"},
        {"<d type=\"INT\"><g type=\"GROUP\"/></d>", "NeXus error: DATA must not have subgroup"},
        {"<a attribute=\"true\" type=\"INT\" value=\"1\"><b/></a>",
         "NeXus error: ATTRIBUTE must not have child elements"},
        {"<a attribute=\"true\" value=\"v\"><entry>x</entry></a>",
         "NeXus error: ATTRIBUTE must not have child elements"},
        {"<t type=\"INT\" shape=\"2 -3\"/>", "NeXus error: negative extent in the shape of t"},
        {"<t type=\"INT\" width=\"-1\" height=\"2\"/>", "NeXus error: negative extent in the shape of t"},
        {"<t type=\"INT\" shape=\"65536 65536\"/>",
         "Image of 65536 x 65536 pixels at 32 bits reaches the limit of 2^32 bits of pixel data"},
        {"<t type=\"INT\" typeBits=\"-1\"/>", "NeXus error: negative typeBits of t"},
        {"<t shape=\"2147483647 2147483647\" value=\"x\"/>",
         "Image of 2147483647 x 2147483647 pixels at 16 bits reaches the limit of 2^32 bits of pixel data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        YNeXusTree t;
        EXPECT_EQ(messageOf<YException>([&] { t.fromXml(doc(c.body)); }), c.message);
        // Only the root is left, so nothing of the refused document reached the tree.
        EXPECT_EQ(t.size(), 1u);
    }
}

// What a document makes the reader allocate is accounted for by its text:
// values given by their shape alone share a fixed allowance, and no element
// type is wider than 64 bits.
TEST(NeXusXml, ValuesAreBoundedByTheText) {
    const std::string tooLarge = "is larger than the document accounts for";
    // The sizes in the messages follow from the shape: 8388608 INT elements of 4 bytes are
    // 33554432 bytes, and 4096 strings of 5000 characters plus a zero are 4096 * 5001 = 20484096
    // bytes. In the case with a and b the message names b, so the shared allowance covers the
    // first 60000 bytes but not both lots.
    struct Case {
        std::string body;
        const char* message;  // a part of the YOutOfRangeException's text
    } cases[] = {
        {"<d type=\"INT\" shape=\"8388608\"/>", "the value of d (8388608 elements, 33554432 bytes)"},
        {"<c shape=\"1048576\"/>", "the value of c (1048576 elements, 1048576 bytes)"},
        {"<c shape=\"4096\"><entry>" + std::string(5000, 'x') + "</entry><entry/></c>",
         "the value of c (4096 elements, 20484096 bytes)"},
        {"<a type=\"UINT\" typeBits=\"8\" shape=\"60000\"/><b type=\"UINT\" typeBits=\"8\" shape=\"60000\"/>",
         "the value of b (60000 elements"},
        {"<d type=\"INT\" typeBits=\"72\"/>", "NeXus error: typeBits of d above 64"},
        {"<d type=\"FLOAT\" typeBits=\"2147483647\" shape=\"1\"/>", "NeXus error: typeBits of d above 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Starts from a filled tree, so that a read which fails after clearing the old content
        // would be noticed.
        YNeXusTree t = metadataTree();
        const std::string before = describe(t);
        const std::string message = messageOf<YOutOfRangeException>([&] { t.fromXml(doc(c.body)); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(describe(t), before);
    }
    // Values the text holds take what they need, beyond the allowance.
    std::string numbers;
    // Each number takes two characters of text but 8 bytes as a 64-bit value, so 400000 characters
    // account for 1600000 bytes.
    for (int i = 0; i < 200000; ++i) numbers += std::to_string(i % 7) + " ";
    const YNeXusTree t = read(doc("<v type=\"INT\" typeBits=\"64\" shape=\"200000\">" + numbers + "</v>"));
    EXPECT_EQ(t.at("/v").asData().data().size(), 200000u);
    // The shapes of the inputs that once took gigabytes or seconds are refused.
    for (const char* name :
         {"char_shape_without_strings.xml", "int_shapes_without_values.xml", "type_bits_beyond_64.xml"}) {
        SCOPED_TRACE(name);
        std::ifstream file(std::string(HALVREN_NEXUS_DATA_DIR) + "/" + name);
        // The extra parentheses around the first iterator keep the line from being parsed as a
        // function declaration.
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A file that cannot be opened gives an empty text, which would then fail for a reason
        // other than the one tested.
        ASSERT_FALSE(text.empty());
        YNeXusTree u;
        EXPECT_NE(messageOf<YOutOfRangeException>([&] { u.fromXml(text); }).find("NeXus error: "),
                  std::string::npos);
        EXPECT_EQ(u.size(), 1u);
    }
}

TEST(NeXusXml, FailedReadLeavesTheTreeUnchanged) {
    YNeXusTree t = metadataTree();
    const std::string before = t.toXml();
    const std::string description = describe(t);
    // The copy shares its nodes with t. The last check looks for the copy's root in t by address,
    // so it fails if a refused read gave t nodes of its own, even with equal content.
    YNeXusTree shared(t);
    const std::string broken[] = {
        "<entry type=\"GROUP\"><x>",
        "not xml at all",
        "<entry type=\"GROUP\"></entry2>",
        doc("<entry type=\"GROUP\"><a type=\"INT\" value=\"1\"/><b type=\"QUAD\"/></entry>"),
        doc("<entry type=\"GROUP\"/><late type=\"INT\"><g type=\"GROUP\"/></late>"),
    };
    // The last two texts are well-formed and begin with acceptable elements; the error comes only
    // after part of the document has been read.
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        const std::string message = messageOf<YException>([&] { t.fromXml(text); });
        EXPECT_NE(message, "<no exception>");
        EXPECT_EQ(describe(t), description);
        EXPECT_EQ(t.toXml(), before);
    }
    EXPECT_THROW(t.fromXml("<a>"), YRuntimeException);
    // rfind() with position 0 can match only at the start, so this tests the prefix and leaves the
    // parser's own wording open.
    EXPECT_EQ(messageOf<YRuntimeException>([&] {
                  t.fromXml("<a>");
              }).rfind("NeXus error: the text is not well-formed XML: ", 0),
              0u);
    // The tree still shares its hierarchy: nothing was unshared on failure.
    EXPECT_TRUE(t.contains(&static_cast<const YNeXusTree&>(shared).root()));
}

TEST(NeXusXml, ValuesAreZeroFilled) {
    YNeXusTree t =
        read(doc("<m type=\"UINT\" shape=\"4000\"/><t shape=\"3\" value=\"x\"/><p type=\"INT\" "
                 "shape=\"5\">1 2 3 4 oops</p>"));
    const auto& m = t.at("/m").asData().data();
    ASSERT_EQ(m.size(), 4000u);
    // UINT without typeBits has 32 bits, which is what makes this cast fit.
    const auto* p = reinterpret_cast<const unsigned*>(m.cdata());
    for (unsigned i = 0; i < 4000; ++i) ASSERT_EQ(p[i], 0u) << i;
    // Three strings of 2 bytes each: "x" with its zero, then two empty strings that must be zero
    // throughout.
    EXPECT_EQ(std::string(t.at("/t").asData().data().cdata(), 6), std::string("x\0\0\0\0\0", 6));
    // The word "oops" counts as the fifth element but yields no number, so its place keeps the
    // zero.
    EXPECT_EQ(valueText(t, "/p"), "1.000000;2.000000;3.000000;4.000000;0.000000;");
}

TEST(NeXusXml, NamesThatAreNoXmlNamesAreRefused) {
    YNeXusTree t;
    // The tree itself accepts such names; they are refused only on writing. A blank is not allowed
    // in an XML name, nor is a digit at its start, while "_x-1.y" is legal.
    t.newPath("/a b", GROUP);
    EXPECT_EQ(messageOf<YRuntimeException>([&] { t.toXml(); }),
              "Node name cannot be written as an XML element name: a b");
    YNeXusTree u;
    u.newPath("/1st", DATA).asData().setValue(1);
    EXPECT_THROW(u.toXml(), YRuntimeException);
    YNeXusTree v;
    v.newPath("/_x-1.y", DATA).asData().setValue(1);
    EXPECT_EQ(read(v.toXml()).size(), 2u);
}

TEST(NeXusXml, NumbersIgnoreTheProcessLocale) {
    // A locale that groups thousands and writes a decimal comma.
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale takes over the new facet and deletes it with its last user. Under this locale a
    // plain stream would write 1234567 as 1.234.567 and 1234.5 as 1.234,5.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
    std::setlocale(LC_ALL, "C.UTF-8");
    YNeXusTree t;
    t.newPath("/f", DATA).asData().setValue(1234.5);
    t.newPath("/i", DATA).asData().setValue(1234567);
    const std::string xml = t.toXml();
    YNeXusTree back = read(xml);
    // The locale is put back before the checks, so that they and later tests do not format numbers
    // with it.
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
    EXPECT_NE(xml.find("value=\"1234.5 \""), std::string::npos) << xml;
    EXPECT_NE(xml.find("value=\"1234567 \""), std::string::npos) << xml;
    EXPECT_EQ(valueText(back, "/f"), "1234.500000;");
}

TEST(NeXusXml, IndependentParsersReadOurText) {
    const YNeXusTree t = metadataTree();
    const std::string xml = t.toXml();
    int code = -1;
    // xmllint is optional: without it this part is skipped, whereas python3 is required below.
    if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
        runOnText("xmllint --noout", xml, code);
        EXPECT_EQ(code, 0);
    }
    // python3's own XML parser sees the same elements, attributes and values.
    const char* script =
        "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "for e in r.iter():\n"
        "    a = e.attrib\n"
        "    print(e.tag, a.get('type'), a.get('typeBits'), repr(a.get('shape')), repr(a.get('value')),"
        " repr((e.text or '').strip()[:40]), a.get('attribute'))\"";
    const std::string out = runOnText(script, xml, code);
    EXPECT_EQ(code, 0) << out;
    // The widths show the rule for strings: "gaps=1" has 6 characters and a zero, so 56 bits.
    // Children come in order of name, not in the order they were added, and attributes follow the
    // child elements, which puts NX_class last. Inside modules, "entry" is a string of the list,
    // not the group of that name.
    EXPECT_EQ(out,
              "entry GROUP None None None '' None\n"
              "instrument GROUP None None None '' None\n"
              "detector GROUP None None None '' None\n"
              "counts INT 64 '3' None '-5 0 9000000000' None\n"
              "flags BOOL 8 '2' None '1 0' None\n"
              "modules CHAR 88 '3' None '' None\n"
              "entry None None None None 'module <1>' None\n"
              "entry None None None None '' None\n"
              "entry None None None None 'a&b \"q\"' None\n"
              "pixel_mask UINT 16 '3 2' None '0 1 2 3 4 5' None\n"
              "note CHAR 56 '' 'gaps=1' '' true\n"
              "threshold_energy FLOAT 64 '' '4020.5 ' '' None\n"
              "units CHAR 24 '' 'eV' '' true\n"
              "x_pixel_size FLOAT 32 '' '7.5e-05 ' '' None\n"
              "NX_class CHAR 64 '' 'NXentry' '' true\n");

    // Several top-level elements (a root with several children) form a
    // sequence of well-formed elements.
    YNeXusTree two;
    two.newPath("/a", DATA).asData().setValue(1);
    two.newPath("/b", ATTRIBUTE).asAttribute().setValue(std::string("x<y"));
    std::string body = two.toXml();
    // A parser wants exactly one top-level element and allows a declaration only at the very
    // start, so the declaration is cut off before the wrapper goes round.
    body = "<wrap>" + body.substr(body.find("?>") + 2) + "</wrap>";
    const std::string wrapped = runOnText(
        "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E\n"
        "print([(e.tag, e.get('value')) for e in E.parse(sys.argv[1]).getroot()])\"",
        body, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(wrapped, "[('a', '1 '), ('b', 'x<y')]\n");
}

TEST(NeXusXml, ReadsTextWrittenByPython) {
    int code = -1;
    // ElementTree escapes the ampersand itself, so the "&amp;" in the script is literal text and
    // must come back as those five characters. The result carries no XML declaration, which the
    // reader has to accept.
    const std::string xml = runOnText(
        "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E\n"
        "e = E.Element('entry', type='GROUP')\n"
        "d = E.SubElement(e, 'data', type='FLOAT', typeBits='64', shape='2 2')\n"
        "d.text = ' '.join(repr(x) for x in (0.5, -1e300, 3.25, 1e-320))\n"
        "E.SubElement(d, 'units', attribute='true', value='counts &amp; more')\n"
        "n = E.SubElement(e, 'names', shape='2')\n"
        "E.SubElement(n, 'entry').text = '\\u00e4\\u00f6'\n"
        "E.SubElement(n, 'entry').text = 'b'\n"
        "sys.stdout.write(E.tostring(e, encoding='unicode'))\" /dev/null",
        "", code);
    ASSERT_EQ(code, 0) << xml;
    YNeXusTree t = read(xml);
    double v[4];
    t.at("/entry/data").asData().asType(v[0], 4);
    EXPECT_EQ(v[0], 0.5);
    EXPECT_EQ(v[1], -1e300);
    // This value is below the normal range of double; a parser that took it for an underflow would
    // lose it. Python's repr() writes enough digits for exact comparison.
    EXPECT_EQ(v[3], 1e-320);
    std::string units, names[2];
    t.at("/entry/data/units").asAttribute().asType(units, 1);
    EXPECT_EQ(units, "counts &amp; more");
    t.at("/entry/names").asData().asType(names[0], 2);
    EXPECT_EQ(names[0], "\xc3\xa4\xc3\xb6");
    // The width counts bytes, not characters: the two umlauts take 4 bytes in UTF-8, and with the
    // zero that is 5 bytes or 40 bits.
    EXPECT_EQ(t.at("/entry/names").asData().data().typeBits(), 40u);
}
