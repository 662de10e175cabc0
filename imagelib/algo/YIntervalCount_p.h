#pragma once
// The interval-count functor; fire is defined in YIntervalCount_impl.h and
// instantiated in one file per image element type.

#include <cstdint>
#include <tuple>

#include <halvren/YBasicImage.h>
#include <yimage/YRect.h>
#include "YAlgo_p.h"

namespace halvren::imglib::detail {

using YCounts = std::tuple<int, int, int>;

// The two limits as the entry received them, free of their C++ type: the
// exact values (long double holds every value of the twelve types), and for
// an integer limit type its bits modulo 2^64 with the rank that type brings
// to an integer comparison (small: fits int; then uint32, int64, uint64).
struct YIntervalLimits {
    enum Rank : std::uint8_t { FLOATING, SMALL, UINT32, INT64, UINT64 } rank;
    long double lower, upper;
    std::uint64_t lowerBits, upperBits;
};

struct NPixInInt {
    YIntervalLimits limits;
    const YRect* rect;
    YMaskRows mask;

    template <class P>
    YCounts fire(const image::YHeapImage& image) const;
};

}  // namespace halvren::imglib::detail
