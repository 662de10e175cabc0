#pragma once
// Floating values made integers where the views need them (widget pixels,
// the shaders' levels): limited to the target's range first, NaN giving 0,
// then truncated toward zero by the library's conversion rule, the one place
// where floats become integers (<halvren/YConversionRules.h>).

#include <cmath>
#include <limits>
#include <type_traits>

#include <halvren/YConversionRules.h>

namespace ostrel {

// v truncated toward zero as T (int or unsigned int); a value beyond T's
// range gives T's nearest end, NaN gives 0.
template <class T>
T limitedToInteger(double v) {
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, unsigned int>);
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return halvren::datatypes::floatToInteger<T>(v);
}

// trunc(v) as int, limited to int's range; NaN gives 0.
inline int truncToInt(double v) { return limitedToInteger<int>(v); }

}  // namespace ostrel
