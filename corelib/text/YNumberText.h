#pragma once
// Numbers as text in the forms of the C locale, whatever locale the process
// runs in: a program that calls setlocale(LC_ALL, "") or sets a global C++
// locale with a decimal comma reads and writes the same files, headers,
// tables and messages as any other. Every number the libraries read from or
// write into text goes through these functions.

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include <halvren/YExport.h>

namespace halvren::text {

// The number of type T (an integer type other than bool and char, float or
// double) that starts exactly at first: an optional sign ("+" not followed by
// another sign; "-" only for signed and floating types), then decimal digits;
// floating point also takes a fraction, an exponent, "inf", "infinity" and
// "nan" in any case. No white space is skipped and hexadecimal forms are not
// read. As std::from_chars: ptr is past the number, ec is
// std::errc::invalid_argument (ptr == first) when none starts at first and
// std::errc::result_out_of_range when it does not fit T; value changes only
// on success.
template <class T>
HALVREN_EXPORT std::from_chars_result numberAt(const char* first, const char* last, T& value) noexcept;

// Skips white space (blank, tab, line feed, vertical tab, form feed, carriage
// return), then reads a number as numberAt does and removes both from the
// front of text. On failure text and value stay as they were.
template <class T>
bool readNumber(std::string_view& text, T& value) noexcept {
    std::string_view rest = text;
    while (!rest.empty() && (rest.front() == ' ' || (rest.front() >= '\t' && rest.front() <= '\r')))
        rest.remove_prefix(1);
    const char* first = rest.data();
    const auto r = numberAt(first, first + rest.size(), value);
    if (r.ec != std::errc()) return false;
    text = rest.substr(static_cast<std::size_t>(r.ptr - first));
    return true;
}

// The whole text as one number, white space allowed around it; none when
// anything else is left or the number does not fit T.
template <class T>
std::optional<T> parseNumber(std::string_view text) noexcept {
    T value;
    if (!readNumber(text, value)) return std::nullopt;
    while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r')))
        text.remove_prefix(1);
    if (!text.empty()) return std::nullopt;
    return value;
}

// v as printf("%.*g", precision, v) writes it in the C locale ('g'; 'e' and
// 'f' likewise); a negative precision counts as 6, as printf takes it. Other
// conversions throw YBadParameterException.
HALVREN_EXPORT std::string formatNumber(double v, char conversion = 'g', int precision = 6);
HALVREN_EXPORT void appendNumber(std::string& out, double v, char conversion = 'g', int precision = 6);

// An integer in decimal, as printf("%d") writes it.
HALVREN_EXPORT void appendInteger(std::string& out, long long v);
HALVREN_EXPORT void appendInteger(std::string& out, unsigned long long v);
template <std::integral T>
void appendInteger(std::string& out, T v) {
    if constexpr (std::is_signed_v<T>)
        appendInteger(out, static_cast<long long>(v));
    else
        appendInteger(out, static_cast<unsigned long long>(v));
}

}  // namespace halvren::text
