#pragma once
// Sizes computed from shapes, headers, files and network replies: products
// and sums in 64 unsigned bits that report an overflow instead of wrapping. Every size
// that comes from outside the program goes through these functions.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>

#include <halvren/YException.h>

namespace halvren {

// a x b, or nothing when the product does not fit in 64 bits.
[[nodiscard]] inline std::optional<std::uint64_t> checkedMul(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t product;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

// a + b, or nothing when the sum does not fit in 64 bits.
[[nodiscard]] inline std::optional<std::uint64_t> checkedAdd(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

// init x the product of the integers in [first, last), or nothing when it does
// not fit in 64 bits or a factor is negative. A zero factor gives 0 whatever
// the other factors are: an extent of 0 is an empty shape, never an overflow.
template <class It>
[[nodiscard]] std::optional<std::uint64_t> checkedProduct(It first, It last,
                                                          std::uint64_t init = 1) noexcept {
    std::uint64_t product = init;
    bool overflow = false;
    for (; first != last; ++first) {
        const auto factor = *first;
        if constexpr (std::is_signed_v<std::decay_t<decltype(factor)>>) {
            if (factor < 0) return std::nullopt;
        }
        if (factor == 0) return 0;
        overflow |= __builtin_mul_overflow(product, std::uint64_t(factor), &product);
    }
    if (overflow) return std::nullopt;
    return product;
}

[[nodiscard]] inline std::optional<std::uint64_t> checkedProduct(
    std::initializer_list<std::uint64_t> factors) noexcept {
    return checkedProduct(factors.begin(), factors.end());
}

// The product of factors; throws E ("<what>: a x b x c does not fit in 64
// bits") when it overflows.
template <class E = YOutOfRangeException>
std::uint64_t sizeProduct(std::initializer_list<std::uint64_t> factors, const std::string& what) {
    static_assert(std::is_base_of_v<YException, E>, "sizeProduct throws a YException");
    if (const auto product = checkedProduct(factors)) return *product;
    std::string text;
    for (const std::uint64_t f : factors) text += (text.empty() ? "" : " x ") + std::to_string(f);
    throw E(what + ": " + text + " does not fit in 64 bits");
}

}  // namespace halvren
