// Numbers as text: the writer against printf and the reader against strtod
// and strtoll, both in the C locale, then the same calls under a locale with
// a decimal comma.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YNumberText.h>

using namespace halvren;

namespace {

const double kValues[] = {0.0,
                          -0.0,
                          1.0,
                          -1.5,
                          0.1,
                          1220.88,
                          123456.0,
                          1234567.0,
                          1e-5,
                          0.0001,
                          9.9999995,
                          999999.5,
                          3.14159265358979,
                          1.0 / 3,
                          2.5e-310,
                          DBL_MAX,
                          -DBL_MIN,
                          6.02214076e23,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN()};

std::string printfOf(double v, char conversion, int precision) {
    const char format[] = {'%', '.', '*', conversion, '\0'};
    std::vector<char> text(512);
    std::snprintf(text.data(), text.size(), format, precision, v);
    return text.data();
}

// Every form the libraries write, for every value.
std::vector<std::string> allForms() {
    std::vector<std::string> out;
    for (double v : kValues)
        for (char c : {'g', 'e', 'f'})
            for (int p : {0, 1, 3, 6, 16, 17}) out.push_back(text::formatNumber(v, c, p));
    return out;
}

// Sets the C and the C++ global locale to one with a decimal comma for its
// lifetime; skips the test when the system lacks it.
struct CommaLocale {
    std::locale previous;
    bool ok = false;
    CommaLocale() {
        try {
            previous = std::locale::global(std::locale("de_DE.UTF-8"));
            ok = true;
        } catch (const std::runtime_error&) {
        }
    }
    ~CommaLocale() {
        if (!ok) return;
        std::locale::global(previous);
        std::setlocale(LC_ALL, "C");
    }
};

}  // namespace

TEST(NumberText, WritesAsPrintfInTheCLocale) {
    for (double v : kValues)
        for (char c : {'g', 'e', 'f'})
            for (int p : {0, 1, 3, 6, 16, 17})
                EXPECT_EQ(text::formatNumber(v, c, p), printfOf(v, c, p)) << c << " " << p << " " << v;
    EXPECT_EQ(text::formatNumber(1220.88), "1220.88");
    EXPECT_EQ(text::formatNumber(0.5, 'g', -1), "0.5");
    std::string out = "x=";
    text::appendNumber(out, 2.5, 'f', 2);
    out += ' ';
    text::appendInteger(out, -42);
    out += ' ';
    text::appendInteger(out, std::numeric_limits<unsigned long long>::max());
    EXPECT_EQ(out, "x=2.50 -42 18446744073709551615");
    EXPECT_THROW(text::formatNumber(1.0, 'd'), YBadParameterException);
}

TEST(NumberText, ReadsAsStrtodAndStrtoll) {
    // Texts strtod reads in full; the same value and the same length.
    for (const char* s : {"0", "-0", "1.5", "+2.25", ".5", "5.", "1e3", "1E-3", "-1.25e+02", "1220.88", "inf",
                          "-Infinity", "NAN", "3.4028235e38", "1e-320", "007"}) {
        char* end;
        const double expected = std::strtod(s, &end);
        double d = -7;
        const auto r = text::numberAt(s, s + std::strlen(s), d);
        ASSERT_EQ(r.ec, std::errc()) << s;
        EXPECT_EQ(r.ptr, end) << s;
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(d)) << s;
        else
            EXPECT_EQ(d, expected) << s;
    }
    // Floats are rounded once, as strtof does.
    EXPECT_EQ(text::parseNumber<float>("0.1"), std::strtof("0.1", nullptr));
    EXPECT_EQ(text::parseNumber<float>("16777217"), 16777216.0f);
    // Integers: the stop and the range.
    struct IntCase {
        const char* text;
        std::optional<int> value;
    };
    for (const IntCase& c : std::vector<IntCase>{{"12", 12},
                                                 {"+12", 12},
                                                 {" \t-12 \r\n", -12},
                                                 {"2147483647", 2147483647},
                                                 {"2147483648", std::nullopt},
                                                 {"+-1", std::nullopt},
                                                 {"++1", std::nullopt},
                                                 {"+", std::nullopt},
                                                 {"1.5", std::nullopt},
                                                 {"12 13", std::nullopt},
                                                 {"", std::nullopt},
                                                 {"0x10", std::nullopt}})
        EXPECT_EQ(text::parseNumber<int>(c.text), c.value) << c.text;
    EXPECT_EQ(text::parseNumber<unsigned>("-1"), std::nullopt);
    EXPECT_EQ(text::parseNumber<std::uint64_t>("18446744073709551615"), 18446744073709551615ull);

    // readNumber takes the numbers of a line one by one and leaves the rest.
    std::string_view line = "  8.5\t0.98 12e1 x 4";
    double a, b, c, d;
    ASSERT_TRUE(text::readNumber(line, a) && text::readNumber(line, b) && text::readNumber(line, c));
    EXPECT_EQ(std::vector<double>({a, b, c}), std::vector<double>({8.5, 0.98, 120.0}));
    EXPECT_FALSE(text::readNumber(line, d));
    EXPECT_EQ(line, " x 4");
    // A number out of range is not read, and nothing is consumed.
    std::string_view big = "1e999 2";
    EXPECT_FALSE(text::readNumber(big, d));
    EXPECT_EQ(big, "1e999 2");
}

TEST(NumberText, TheSameUnderACommaLocale) {
    const std::vector<std::string> forms = allForms();
    CommaLocale comma;
    if (!comma.ok) GTEST_SKIP() << "locale de_DE.UTF-8 missing: run scripts/setup.sh as root";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5");  // the locale is in effect
    EXPECT_EQ(allForms(), forms);
    EXPECT_EQ(text::parseNumber<double>("1220.88"), 1220.88);
    EXPECT_EQ(text::parseNumber<double>("1220,88"), std::nullopt);
    EXPECT_EQ(text::parseNumber<int>("1.220"), std::nullopt);
}
