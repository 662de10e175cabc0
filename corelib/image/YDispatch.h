#pragma once
// Run-time pixel type to compile-time element type. visitElementType is the one
// place where a (type, bits) pair becomes a C++ type: it calls a generic lambda
// with the element type the pair names,
//
//     visitElementType(type, bits, [&]<class T>() { ... });
//
// and throws the missing-implementation exception for a pair its type list
// does not admit. UnaryDispatcher and BinaryDispatcher walk the same visitor
// for functors whose member template fire<T> (or fire<TL, TR>) holds the typed
// code.
//
// Include this only where a dispatch is made (a .cpp), never from a widely
// included header.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include <halvren/YDataTypes.h>

namespace halvren::datatypes {

namespace detail {
template <std::size_t I, class T, class... Rest>
struct YTypeAt : YTypeAt<I - 1, Rest...> {};
template <class T, class... Rest>
struct YTypeAt<0, T, Rest...> {
    using type = T;
};

// One function per visit: the position of the pair in the list, then a switch
// on it, so that a dispatch compiles to a jump table and not to a chain of
// functions.
template <class R, class... Ts, class F>
R visitIn(YTypeList<Ts...>, Type type, std::uint32_t bits, F&& f) {
    static_assert(sizeof...(Ts) <= 16, "visitElementType: a type list of at most 16 element types");
    std::size_t index = 0;
    (void)(((type == YElement<Ts>::type && bits == YElement<Ts>::bits) || (++index, false)) || ...);
    switch (index) {
#define Y_VISIT_CASE(I)                                                                                    \
    case I:                                                                                                \
        if constexpr (I < sizeof...(Ts)) return f.template operator()<typename YTypeAt<I, Ts...>::type>(); \
        break
        Y_VISIT_CASE(0);
        Y_VISIT_CASE(1);
        Y_VISIT_CASE(2);
        Y_VISIT_CASE(3);
        Y_VISIT_CASE(4);
        Y_VISIT_CASE(5);
        Y_VISIT_CASE(6);
        Y_VISIT_CASE(7);
        Y_VISIT_CASE(8);
        Y_VISIT_CASE(9);
        Y_VISIT_CASE(10);
        Y_VISIT_CASE(11);
        Y_VISIT_CASE(12);
        Y_VISIT_CASE(13);
        Y_VISIT_CASE(14);
        Y_VISIT_CASE(15);
#undef Y_VISIT_CASE
        default:
            break;
    }
    throwMissingImplementation(type, bits);
}

template <class F, class List>
struct YVisitResult {
    using type = void;
};
template <class F, class T, class... Rest>
struct YVisitResult<F, YTypeList<T, Rest...>> {
    using type = decltype(std::declval<F&>().template operator()<T>());
    static_assert((std::is_same_v<type, decltype(std::declval<F&>().template operator()<Rest>())> && ...),
                  "visitElementType: the visitor must return the same type for every element type");
};
}  // namespace detail

// Calls f.template operator()<T>() for the element type T of List that (type,
// bits) names and returns its result; a pair List does not admit throws
// YNotImplementedException "Missing implementation for type ... of size ...".
template <class List = AllElementTypes, class F>
typename detail::YVisitResult<F, List>::type visitElementType(Type type, std::uint32_t bits, F&& f) {
    return detail::visitIn<typename detail::YVisitResult<F, List>::type>(List{}, type, bits, f);
}

template <class Fn, class Image, class Result, class List>
struct UnaryDispatcher {
    static Result Go(Image& image, const Fn& fn) {
        return detail::visitIn<Result>(List{}, static_cast<Type>(image.type()), image.typeBits(),
                                       [&]<class T>() -> Result { return fn.template fire<T>(image); });
    }
};

template <class Fn, class Left, class Right, class Result, class LeftList, class RightList>
struct BinaryDispatcher {
    // The left operand is examined first, so with both unsupported the left one is named.
    static Result Go(Left& left, Right& right, const Fn& fn) {
        return detail::visitIn<Result>(LeftList{}, static_cast<Type>(left.type()), left.typeBits(),
                                       [&]<class TL>() -> Result { return GoRight<TL>(left, right, fn); });
    }

    template <class TL>
    static Result GoRight(Left& left, Right& right, const Fn& fn) {
        return detail::visitIn<Result>(
            RightList{}, static_cast<Type>(right.type()), right.typeBits(),
            [&]<class TR>() -> Result { return fn.template fire<TL, TR>(left, right); });
    }
};

}  // namespace halvren::datatypes
