/*
 * Converts file names between raw bytes, a text form with one character per byte, and readable
 * text. The first two forms map onto each other through Latin-1 without loss, while shownText is
 * for display only, since its escapes are not turned back into bytes.
 */
#include "model/PathText.h"

#include <QFile>

namespace ostrel {

QByteArray pathBytes(const QString& text) { return text.toLatin1(); }

QString pathChars(const QByteArray& bytes) { return QString::fromLatin1(bytes); }

// The length is passed explicitly, so a NUL byte inside the name does not cut it short.
QString pathChars(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// With UTF-8 file names, U+00E9 becomes the two characters U+00C3 U+00A9.
QString pathCharsOfName(const QString& name) { return pathChars(QFile::encodeName(name)); }

namespace {

// The length of the valid UTF-8 sequence that starts at s[i], 0 when none
// does (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t utf8Length(const std::string& s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    // These bounds apply to the second byte only; E0 80 80 fails because 80 is below A0.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (s.size() - i < n) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

QString shownText(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    QString shown;
    shown.reserve(qsizetype(bytes.size()));
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t n = utf8Length(bytes, i);
        if (n == 0) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            shown += QLatin1String("\\x");
            shown += QLatin1Char(hex[c >> 4]);
            shown += QLatin1Char(hex[c & 15]);
            // Only one byte is skipped, so decoding resumes at the very next one.
            ++i;
            continue;
        }
        shown += QString::fromUtf8(bytes.data() + i, qsizetype(n));
        i += n;
    }
    return shown;
}

}  // namespace ostrel
