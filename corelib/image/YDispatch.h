#pragma once
// Run-time pixel type to compile-time element type. A functor's member
// template fire<T> (or fire<TL, TR>) holds the typed code; these classes walk
// the type lists once per call and throw for a pair they do not admit.
//
// Include this only where a dispatch is made (a .cpp), never from a widely
// included header.

#include <cstdint>

#include "YDataTypes.h"

namespace halvren::datatypes {

template <class Fn, class Image, class Result, class List> struct UnaryDispatcher;

template <class Fn, class Image, class Result>
struct UnaryDispatcher<Fn, Image, Result, YTypeList<>> {
    static Result Go(Image& image, const Fn&) { throwMissingImplementation(image.type(), image.typeBits()); }
    static Result _walk(Type type, std::uint32_t bits, Image&, const Fn&) {
        throwMissingImplementation(type, bits);
    }
};

template <class Fn, class Image, class Result, class T, class... Rest>
struct UnaryDispatcher<Fn, Image, Result, YTypeList<T, Rest...>> {
    static Result Go(Image& image, const Fn& fn) {
        return _walk(static_cast<Type>(image.type()), image.typeBits(), image, fn);
    }
    static Result _walk(Type type, std::uint32_t bits, Image& image, const Fn& fn) {
        if (type == YElement<T>::type && bits == YElement<T>::bits)
            return fn.template fire<T>(image);
        return UnaryDispatcher<Fn, Image, Result, YTypeList<Rest...>>::_walk(type, bits, image, fn);
    }
};

template <class Fn, class Left, class Right, class Result, class LeftList, class RightList>
struct BinaryDispatcher;

template <class Fn, class Left, class Right, class Result, class... Ls, class... Rs>
struct BinaryDispatcher<Fn, Left, Right, Result, YTypeList<Ls...>, YTypeList<Rs...>> {
    // The left operand is examined first, so with both unsupported the left one is named.
    static Result Go(Left& left, Right& right, const Fn& fn) {
        return _walkLeft<Ls...>(static_cast<Type>(left.type()), left.typeBits(), left, right, fn);
    }

    template <class TL>
    static Result GoRight(Left& left, Right& right, const Fn& fn) {
        return _walkRight<TL, Rs...>(static_cast<Type>(right.type()), right.typeBits(), left, right, fn);
    }

private:
    template <class... Cand>
    static Result _walkLeft(Type type, std::uint32_t bits, Left& left, Right& right, const Fn& fn) {
        if constexpr (sizeof...(Cand) == 0) {
            throwMissingImplementation(type, bits);
        } else {
            return _stepLeft<Cand...>(type, bits, left, right, fn);
        }
    }
    template <class T, class... Rest>
    static Result _stepLeft(Type type, std::uint32_t bits, Left& left, Right& right, const Fn& fn) {
        if (type == YElement<T>::type && bits == YElement<T>::bits) return GoRight<T>(left, right, fn);
        return _walkLeft<Rest...>(type, bits, left, right, fn);
    }

    template <class TL, class... Cand>
    static Result _walkRight(Type type, std::uint32_t bits, Left& left, Right& right, const Fn& fn) {
        if constexpr (sizeof...(Cand) == 0) {
            throwMissingImplementation(type, bits);
        } else {
            return _stepRight<TL, Cand...>(type, bits, left, right, fn);
        }
    }
    template <class TL, class T, class... Rest>
    static Result _stepRight(Type type, std::uint32_t bits, Left& left, Right& right, const Fn& fn) {
        if (type == YElement<T>::type && bits == YElement<T>::bits)
            return fn.template fire<TL, T>(left, right);
        return _walkRight<TL, Rest...>(type, bits, left, right, fn);
    }
};

}  // namespace halvren::datatypes
