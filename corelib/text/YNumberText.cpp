/*
 * Reads and writes numbers with std::from_chars and std::to_chars, which ignore the process
 * locale. Reading reports failure in the returned result, while floating-point writing throws. The
 * writers append to the caller's string, and formatNumber is appendNumber on an empty one. No
 * state is kept between calls.
 */
#include <halvren/YNumberText.h>

#include <cmath>
#include <type_traits>
#include <vector>

#include <halvren/YException.h>

namespace halvren::text {

template <class T>
std::from_chars_result numberAt(const char* first, const char* last, T& value) noexcept {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
    const char* p = first;
    // std::from_chars takes no "+"; strtod and stream extraction do, but not
    // before another sign.
    if (p < last && *p == '+') {
        // Without this test "+-5" would read as -5, since from_chars accepts a minus once the plus
        // is skipped.
        if (p + 1 == last || p[1] == '+' || p[1] == '-') return {first, std::errc::invalid_argument};
        ++p;
    }
    std::from_chars_result r;
    if constexpr (std::is_floating_point_v<T>)
        r = std::from_chars(p, last, value, std::chars_format::general);
    else
        r = std::from_chars(p, last, value, 10);
    // from_chars reports failure at p, which for "+x" is already past the plus; callers expect
    // first.
    if (r.ec == std::errc::invalid_argument) r.ptr = first;
    return r;
}

// The header only declares the template, so a type missing from this list, such as plain char,
// fails at link time.
#define Y_NUMBER_AT(T) \
    template HALVREN_EXPORT std::from_chars_result numberAt<T>(const char*, const char*, T&) noexcept;
Y_NUMBER_AT(signed char)
Y_NUMBER_AT(unsigned char)
Y_NUMBER_AT(short)
Y_NUMBER_AT(unsigned short)
Y_NUMBER_AT(int)
Y_NUMBER_AT(unsigned int)
Y_NUMBER_AT(long)
Y_NUMBER_AT(unsigned long)
Y_NUMBER_AT(long long)
Y_NUMBER_AT(unsigned long long)
Y_NUMBER_AT(float)
Y_NUMBER_AT(double)
#undef Y_NUMBER_AT

void appendNumber(std::string& out, double v, char conversion, int precision) {
    std::chars_format format;
    switch (conversion) {
        case 'g':
            format = std::chars_format::general;
            break;
        case 'e':
            format = std::chars_format::scientific;
            break;
        case 'f':
            format = std::chars_format::fixed;
            break;
        default:
            throw YBadParameterException(std::string("formatNumber: unknown conversion '") + conversion +
                                         "', expected 'g', 'e' or 'f'");
    }
    // Must precede the cast below, where a negative precision would wrap to a huge size.
    if (precision < 0) precision = 6;
    // Room for the longest "%f" of a double (309 integer digits), the sign,
    // point and exponent.
    const std::size_t room = 330 + static_cast<std::size_t>(precision);
    char small[128];
    std::vector<char> large;
    char* buffer = small;
    if (room > sizeof small) {
        large.resize(room);
        buffer = large.data();
    }
    const std::size_t size = room > sizeof small ? room : sizeof small;
    const auto r = std::to_chars(buffer, buffer + size, v, format, precision);
    // Thrown before the append, so out is unchanged on failure.
    if (r.ec != std::errc()) throw YRuntimeException("formatNumber: no room for the number");
    // to_chars writes no terminating null; r.ptr marks the end.
    out.append(buffer, r.ptr);
}

std::string formatNumber(double v, char conversion, int precision) {
    std::string out;
    appendNumber(out, v, conversion, precision);
    return out;
}

void appendInteger(std::string& out, long long v) {
    // The longest value, -9223372036854775808, takes 20 characters, so the result needs no error
    // check.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, r.ptr);
}

void appendInteger(std::string& out, unsigned long long v) {
    // The largest value, 18446744073709551615, has 20 digits.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, r.ptr);
}

}  // namespace halvren::text
