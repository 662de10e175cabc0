/*
 * Turns the text lines of a reference table into images, rectangles and numbers that tests can
 * compare. casesOf splits the table into Line objects and keeps those whose first token matches; a
 * caller then takes tokens from left to right through the cursor in each Line, so reads must
 * follow the order in which the fields were written. Pixels go through parseValue and storeValue
 * into an image, and loadValue brings them back as a Value for sameValue or show.
 */
#pragma once
// Reading the reference table written by algo_reference.py: one case per
// line, images as "img <type> <width> <height> <values>", values in decimal or
// as hexadecimal floats.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <halvren/YBasicImage.h>
#include <halvren/YDataTypes.h>
#include <yimage/YRect.h>

namespace algotest {

using halvren::datatypes::Type;
using halvren::image::YHeapImage;
using halvren::imglib::YRect;

struct TypeInfo {
    const char* name;
    Type type;
    unsigned bits;
    bool isFloat;
    bool isSigned;
};

// The table is static, so the returned reference stays valid after the call.
inline const TypeInfo& typeInfo(const std::string& name) {
    static const TypeInfo infos[] = {{"bool", halvren::datatypes::BOOL, 8, false, false},
                                     {"char", halvren::datatypes::CHAR, 8, false, true},
                                     {"i8", halvren::datatypes::INT, 8, false, true},
                                     {"i16", halvren::datatypes::INT, 16, false, true},
                                     {"i32", halvren::datatypes::INT, 32, false, true},
                                     {"i64", halvren::datatypes::INT, 64, false, true},
                                     {"u8", halvren::datatypes::UINT, 8, false, false},
                                     {"u16", halvren::datatypes::UINT, 16, false, false},
                                     {"u32", halvren::datatypes::UINT, 32, false, false},
                                     {"u64", halvren::datatypes::UINT, 64, false, false},
                                     {"f32", halvren::datatypes::FLOAT, 32, true, true},
                                     {"f64", halvren::datatypes::FLOAT, 64, true, true}};
    for (const TypeInfo& t : infos)
        if (name == t.name) return t;
    throw std::runtime_error("unknown type " + name);
}

// Type and width must both match: 8-bit CHAR and 8-bit INT agree in size and sign, yet resolve to
// "char" and "i8".
inline const TypeInfo& typeInfo(const YHeapImage& image) {
    for (const char* n :
         {"bool", "char", "i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64"}) {
        const TypeInfo& t = typeInfo(n);
        if (t.type == image.type() && t.bits == image.typeBits()) return t;
    }
    throw std::runtime_error("image of no known type");
}

// A value as the table writes it: an exact integer or a double.
struct Value {
    // Tells which of i and f holds the value. The 128 bits of i cover the i64 and u64 ranges
    // together, so 18446744073709551615 and -1 stay different.
    bool isFloat = false;
    __int128 i = 0;
    double f = 0.0;
};

inline Value parseValue(const TypeInfo& t, const std::string& s) {
    Value v;
    if (t.isFloat) {
        v.isFloat = true;
        // strtod takes hexadecimal floats as well as decimals: "0x1.8p1" gives 3.0.
        v.f = std::strtod(s.c_str(), nullptr);
    } else if (!s.empty() && s[0] == '-') {
        v.i = static_cast<__int128>(std::stoll(s));
    } else {
        // Unsigned parsing is needed for the upper half of u64, where stoll would throw. The width
        // of t is not checked here: "300" for u8 parses as 300 and is stored as 44.
        v.i = static_cast<__int128>(std::stoull(s));
    }
    return v;
}

// Stores v into element k of a buffer of type t (integers keep their low bits).
inline void storeValue(const TypeInfo& t, char* data, std::size_t k, const Value& v) {
    const unsigned bytes = t.bits / 8;
    if (t.isFloat) {
        if (t.bits == 32) {
            const float f = static_cast<float>(v.f);
            std::memcpy(data + k * 4, &f, 4);
        } else {
            std::memcpy(data + k * 8, &v.f, 8);
        }
        return;
    }
    const std::uint64_t bits = static_cast<std::uint64_t>(v.i);
    std::memcpy(data + k * bytes, &bits, bytes);  // little-endian low bytes
}

inline Value loadValue(const TypeInfo& t, const char* data, std::size_t k) {
    Value v;
    if (t.isFloat) {
        v.isFloat = true;
        if (t.bits == 32) {
            float f;
            std::memcpy(&f, data + k * 4, 4);
            v.f = f;
        } else {
            std::memcpy(&v.f, data + k * 8, 8);
        }
        return v;
    }
    const unsigned bytes = t.bits / 8;
    std::uint64_t bits = 0;
    std::memcpy(&bits, data + k * bytes, bytes);
    // Copies the sign bit into the upper bits. For i8 the byte 0xFE has bit 7 set, becomes
    // 0xFFFFFFFFFFFFFFFE and reads as -2. Eight-byte values are left out because shifting by 64 is
    // undefined.
    if (t.isSigned && bytes < 8 && (bits >> (t.bits - 1)) & 1) bits |= ~std::uint64_t(0) << t.bits;
    v.i = t.isSigned ? static_cast<__int128>(static_cast<std::int64_t>(bits)) : static_cast<__int128>(bits);
    return v;
}

// Equal values; NaN equals NaN, -0.0 equals 0.0.
inline bool sameValue(const Value& a, const Value& b) {
    // An integer and a float never match, not even 1 and 1.0.
    if (a.isFloat != b.isFloat) return false;
    if (a.isFloat) return (std::isnan(a.f) && std::isnan(b.f)) || a.f == b.f;
    return a.i == b.i;
}

inline std::string show(const Value& v) {
    std::ostringstream s;
    if (v.isFloat) {
        s << v.f;
    } else {
        const bool neg = v.i < 0;
        // Streams have no operator for __int128, so the digits are built by hand. Negating after
        // the cast to unsigned keeps even the smallest value from overflowing.
        unsigned __int128 u =
            neg ? -static_cast<unsigned __int128>(v.i) : static_cast<unsigned __int128>(v.i);
        std::string d;
        // Digits come out lowest first and are put in front: 20 gives "0", then "20". The test at
        // the end lets zero still print one digit.
        do {
            d.insert(d.begin(), char('0' + int(u % 10)));
            u /= 10;
        } while (u);
        s << (neg ? "-" : "") << d;
    }
    return s.str();
}

class Line {
public:
    Line(int number, const std::string& text) : _number(number) {
        std::istringstream in(text);
        std::string t;
        while (in >> t) _tokens.push_back(t);
    }
    int number() const { return _number; }
    bool done() const { return _pos >= _tokens.size(); }
    // Moves the cursor on by one token; the reference points into _tokens and lasts as long as
    // that vector is unchanged.
    const std::string& next() {
        if (done()) throw std::runtime_error("line " + std::to_string(_number) + " ends early");
        return _tokens[_pos++];
    }
    // Leaves the cursor in place and throws std::out_of_range at the end of the line, so check
    // done() first.
    const std::string& peek() const { return _tokens.at(_pos); }
    long long nextInt() { return std::stoll(next()); }
    double nextDouble() { return std::strtod(next().c_str(), nullptr); }

    // "img <type> <w> <h> <values>"; "nomask" gives nothing.
    std::optional<YHeapImage> image() {
        const std::string tag = next();
        if (tag == "nomask") return std::nullopt;
        if (tag != "img") throw std::runtime_error("expected an image on line " + std::to_string(_number));
        const TypeInfo& t = typeInfo(next());
        // Declarators in one declaration are evaluated in order, so w takes its token before h.
        const unsigned w = static_cast<unsigned>(nextInt()), h = static_cast<unsigned>(nextInt());
        YHeapImage image({w, h}, std::allocator<char>(), t.type, t.bits);
        for (std::size_t k = 0; k < std::size_t(w) * h; ++k)
            storeValue(t, image.data(), k, parseValue(t, next()));
        return image;
    }
    // "norect" or "rect l t w h".
    std::optional<YRect> rect() {
        const std::string tag = next();
        if (tag == "norect") return std::nullopt;
        // The tokens are read into variables first because the order in which call arguments are
        // evaluated is unspecified.
        const int l = int(nextInt()), t = int(nextInt()), w = int(nextInt()), h = int(nextInt());
        return YRect(l, t, w, h);
    }

private:
    int _number;
    std::vector<std::string> _tokens;
    std::size_t _pos = 0;
};

// The lines of one kind, its tag consumed.
inline std::vector<Line> casesOf(const std::string& kind) {
    std::ifstream in(ALGO_REFERENCE_TABLE);
    if (!in) throw std::runtime_error("cannot read " ALGO_REFERENCE_TABLE);
    std::vector<Line> lines;
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        // Counts every line, blank and unmatched ones too, so the numbers in error messages match
        // the file.
        ++number;
        Line line(number, text);
        if (!line.done() && line.peek() == kind) {
            // Drops the kind, so the caller's first next() gives the first field. A kind that
            // matches no line yields an empty vector, not an error.
            line.next();
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace algotest
