/*
 * Converts between raw element buffers and number text, and limits what a document may allocate.
 * The public functions pick the C++ element type at run time through withNumberType, which then
 * runs writeAs or readAs for that type. Reading goes through readOne, which moves a cursor over
 * the text and stops at the first word that does not fit. Both directions rely on the helpers of
 * YNumberText.h and on the fixed character tests below.
 */
#include <string_view>
#include <type_traits>

#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <halvren/YNumberText.h>
#include "YNeXusXml_p.h"

namespace halvren::nexus::detail {

namespace {

bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Spelled out because std::isalpha follows the process locale, which would let the accepted names
// change with it.
bool isAsciiLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One number of type T at p, as a stream extraction in the C locale would
// take it: leading white space skipped, an optional sign, then the longest
// number.
template <class T>
bool readOne(const char*& p, const char* end, T& value) noexcept {
    // readNumber moves the start of rest past what it took. p follows only on success, so after a
    // failure it still points before the bad word.
    std::string_view rest(p, static_cast<std::size_t>(end - p));
    if constexpr (std::is_same_v<T, bool>) {
        // A BOOL is read as an integer and accepted when it is 0 or 1; "2" fails and is not taken
        // as true.
        long v = 0;
        if (!text::readNumber(rest, v) || (v != 0 && v != 1)) return false;
        value = v != 0;
    } else {
        if (!text::readNumber(rest, value)) return false;
    }
    p = rest.data();
    return true;
}

// The trailing blank after each number separates it from the next, so blocks can be appended
// without extra care. Floating point keeps 6 significant digits: 0.123456789 is written as
// 0.123457.
template <class T>
void writeAs(std::string& out, const char* bytes, std::uint64_t n) {
    const auto* in = reinterpret_cast<const datatypes::YStorage<T>*>(bytes);
    for (std::uint64_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<T, bool>) {
            out.append(in[i] ? "1 " : "0 ", 2);
        } else {
            if constexpr (std::is_floating_point_v<T>)
                text::appendNumber(out, double(in[i]), 'g', 6);
            else
                text::appendInteger(out, in[i]);
            out += ' ';
        }
    }
}

template <class T>
void readAs(std::string_view text, char* bytes, std::uint64_t n) {
    auto* out = reinterpret_cast<datatypes::YStorage<T>*>(bytes);
    const char* p = text.data();
    const char* end = p + text.size();
    for (std::uint64_t i = 0; i < n; ++i) {
        T value;
        // Elements from the first bad word on keep what they held, so the caller has to fill the
        // buffer beforehand.
        if (!readOne(p, end, value)) return;
        out[i] = static_cast<datatypes::YStorage<T>>(value);
    }
}

// Calls f.template operator()<T>() for the element type of a number form:
// every element type but CHAR, which is text.
template <class F>
void withNumberType(datatypes::Type type, std::uint32_t bits, F&& f) {
    if (type == datatypes::CHAR) datatypes::throwMissingImplementation(type, bits);
    datatypes::visitElementType(type, bits, [&]<class T>() {
        // The char case is cut out at compile time, so that writeAs and readAs are not built for a
        // type without number form.
        if constexpr (!std::is_same_v<T, char>) f.template operator()<T>();
    });
}

}  // namespace

// Counts the places where a word begins, that is a non-space after a space or at the start: "  1
// 22" gives 2.
std::uint32_t countWords(std::string_view text) noexcept {
    std::uint32_t words = 0;
    bool inWord = false;
    for (char c : text) {
        const bool space = isSpace(c);
        words += !space && !inWord;
        inWord = !space;
    }
    return words;
}

bool isXmlName(std::string_view name) noexcept {
    // The rule of the XML reader: a letter, "_", ":" or any non-ASCII byte
    // first, then also digits, "." and "-".
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool start = static_cast<unsigned char>(c) >= 0x80 || isAsciiLetter(c) || c == '_' || c == ':';
        const bool inner = start || (c >= '0' && c <= '9') || c == '.' || c == '-';
        // "a-1" passes, while "1a" fails on its first character and "a b" on the blank.
        if (!(i == 0 ? start : inner)) return false;
    }
    return true;
}

bool hasNumberForm(datatypes::Type type, std::uint32_t bits) noexcept {
    return type != datatypes::CHAR && datatypes::hasElementType(type, bits);
}

void writeNumbers(std::string& out, datatypes::Type type, std::uint32_t bits, const char* bytes,
                  std::uint64_t n) {
    withNumberType(type, bits, [&]<class T>() { writeAs<T>(out, bytes, n); });
}

void readNumbers(std::string_view text, datatypes::Type type, std::uint32_t bits, char* bytes,
                 std::uint64_t n) {
    withNumberType(type, bits, [&]<class T>() { readAs<T>(text, bytes, n); });
}

// A text of 1000 characters gives 66536 elements and 16785216 bytes. The length is widened to 64
// bits before it is multiplied.
XmlBudget::XmlBudget(std::size_t textLength) noexcept
    : _elements(65536 + std::uint64_t(textLength)),
      _bytes((std::uint64_t(16) << 20) + 8 * std::uint64_t(textLength)) {}

// Both limits are tested before either is lowered, so a refused value takes nothing and the
// subtractions cannot wrap.
void XmlBudget::take(std::string_view name, std::uint64_t n, std::uint64_t bytes) {
    if (n > _elements || bytes > _bytes)
        throw YOutOfRangeException("NeXus error: the value of " + std::string(name) + " (" +
                                   std::to_string(n) + " elements, " + std::to_string(bytes) +
                                   " bytes) is larger than the document accounts for");
    _elements -= n;
    _bytes -= bytes;
}

// "4 5 x 6" gives 4 and 5; the rest is dropped without an error.
std::vector<std::int32_t> readIntegers(std::string_view text) {
    std::vector<std::int32_t> values;
    const char* p = text.data();
    const char* end = p + text.size();
    std::int32_t v;
    while (readOne(p, end, v)) values.push_back(v);
    return values;
}

}  // namespace halvren::nexus::detail
