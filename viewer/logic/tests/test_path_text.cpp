// File names as the viewer carries them (one character a byte) and as it
// shows them (UTF-8 decoded, other bytes as \xNN).

#include <gtest/gtest.h>

#include <string>

#include "model/PathText.h"

using namespace ostrel;

TEST(PathText, EveryByteRoundTrips) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += char(c);
    const QString chars = pathChars(all);
    EXPECT_EQ(chars.size(), 255);
    EXPECT_EQ(pathBytes(chars).toStdString(), all);
    EXPECT_EQ(pathCharsOfName(QString::fromUtf8("/d/M\xc3\xa4rz")), pathChars(std::string("/d/M\xc3\xa4rz")));
}

// Valid sequences of each length decode; every byte outside a valid
// sequence shows by itself (overlong forms, surrogates, beyond U+10FFFF,
// a lone continuation byte, a cut sequence).
TEST(PathText, ShownTextDecodesUtf8AndShowsOtherBytes) {
    const std::pair<std::string, QString> cases[] = {
        {"/data/a.cbf", QStringLiteral("/data/a.cbf")},
        {"/M\xc3\xa4rz/\xe2\x82\xac\xf0\x9f\x98\x80",
         QString::fromUtf8("/M\xc3\xa4rz/\xe2\x82\xac\xf0\x9f\x98\x80")},
        {"bytes\xff\xfe/", QStringLiteral("bytes\\xff\\xfe/")},
        {"\xc0\x80", QStringLiteral("\\xc0\\x80")},
        {"\xed\xa0\x80", QStringLiteral("\\xed\\xa0\\x80")},
        {"\xf4\x90\x80\x80", QStringLiteral("\\xf4\\x90\\x80\\x80")},
        {"\x80"
         "a",
         QStringLiteral("\\x80a")},
        {"\xe2\x82"
         "a\xe2\x82",
         QStringLiteral("\\xe2\\x82a\\xe2\\x82")},
        {"\xc3\xa4\xc3", QString::fromUtf8("\xc3\xa4") + QStringLiteral("\\xc3")},
    };
    for (const auto& [bytes, shown] : cases) EXPECT_EQ(shownText(bytes), shown) << bytes;
}
