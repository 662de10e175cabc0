#pragma once
// Pixel types: a type code and a bit width, and the twelve element types the
// pair can name.

#include <cstdint>
#include <string>
#include <type_traits>

#include <halvren/YExport.h>

namespace halvren::datatypes {

enum Type : std::int32_t { NONE = 0, BOOL = 1, CHAR = 2, UINT = 3, INT = 4, FLOAT = 5 };

// "NONE" ... "FLOAT"; any other code throws YNotImplementedException "Unknown data type".
HALVREN_EXPORT std::string typeStr(Type type);

// "Missing implementation for type " + typeStr(type) + " of size " + bits.
[[noreturn]] HALVREN_EXPORT void throwMissingImplementation(Type type, std::uint32_t bits);

// The element types in dispatch order. One list feeds the dispatch type lists
// and the explicit instantiation files alike.
// clang-format off
#define Y_INTEGER_TYPES(X) \
    X(bool) X(char) X(signed char) X(short) X(int) X(long long) \
    X(unsigned char) X(unsigned short) X(unsigned int) X(unsigned long long)
// clang-format on
#define Y_FLOAT_TYPES(X) X(float) X(double)
#define Y_ALL_TYPES(X) Y_INTEGER_TYPES(X) Y_FLOAT_TYPES(X)

template <class T>
struct YElement {
    static constexpr bool valid = false;
};

#define Y_ELEMENT(T, CODE, BITS)                    \
    template <>                                     \
    struct YElement<T> {                            \
        static constexpr bool valid = true;         \
        static constexpr Type type = CODE;          \
        static constexpr std::uint32_t bits = BITS; \
    };
Y_ELEMENT(bool, BOOL, 8)
Y_ELEMENT(char, CHAR, 8)
Y_ELEMENT(signed char, INT, 8)
Y_ELEMENT(short, INT, 16)
Y_ELEMENT(int, INT, 32)
Y_ELEMENT(long long, INT, 64)
Y_ELEMENT(unsigned char, UINT, 8)
Y_ELEMENT(unsigned short, UINT, 16)
Y_ELEMENT(unsigned int, UINT, 32)
Y_ELEMENT(unsigned long long, UINT, 64)
Y_ELEMENT(float, FLOAT, 32)
Y_ELEMENT(double, FLOAT, 64)
#undef Y_ELEMENT

template <class T>
inline constexpr bool isElementType = YElement<T>::valid;

// How pixels of an element type are read and written in a buffer. A BOOL pixel
// is a byte that counts by its unsigned value, and CHAR is signed everywhere,
// whatever the platform's plain char is.
template <class T>
struct YStorageOf {
    using type = T;
};
template <>
struct YStorageOf<bool> {
    using type = std::uint8_t;
};
template <>
struct YStorageOf<char> {
    using type = signed char;
};
template <class T>
using YStorage = typename YStorageOf<T>::type;

// Ordered list of element types for the dispatchers.
template <class... Ts>
struct YTypeList {};

namespace detail {
template <class... A, class... B>
YTypeList<A..., B...> operator+(YTypeList<A...>, YTypeList<B...>);
template <class T>
using YKeepNonVoid = std::conditional_t<std::is_void_v<T>, YTypeList<>, YTypeList<T>>;
template <class... Ts>
struct YWithoutVoid {
    using type = decltype((YTypeList<>{} + ... + YKeepNonVoid<Ts>{}));
};
}  // namespace detail

#define Y_TYPE_WITH_COMMA(T) T,
using AllElementTypes = detail::YWithoutVoid<Y_ALL_TYPES(Y_TYPE_WITH_COMMA) void>::type;
using IntegerElementTypes = detail::YWithoutVoid<Y_INTEGER_TYPES(Y_TYPE_WITH_COMMA) void>::type;
using FloatElementTypes = detail::YWithoutVoid<Y_FLOAT_TYPES(Y_TYPE_WITH_COMMA) void>::type;
#undef Y_TYPE_WITH_COMMA

// (code, bits) of an element type, and whether a run-time pair names one.
HALVREN_EXPORT bool hasElementType(Type type, std::uint32_t bits) noexcept;

}  // namespace halvren::datatypes
