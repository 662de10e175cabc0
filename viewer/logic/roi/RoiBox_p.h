#pragma once
// The box of a shape record: corners ordered, the smaller coordinate inclusive
// and the larger exclusive, in 64 bits so that no corner pair overflows.

#include <algorithm>
#include <cstdint>

#include "records/ViewData.h"

namespace ostrel::roi {

// The longest side a box may have: each projection holds one point per
// column or row, and a longer side would only allocate points no image fills.
inline constexpr std::int64_t MAX_BOX_PROJECTION = std::int64_t(1) << 22;  // 4,194,304

struct BoxExtent {
    std::int64_t x0, y0, x1, y1;
    std::int64_t width() const { return x1 - x0; }
    std::int64_t height() const { return y1 - y0; }
};

inline BoxExtent boxExtent(const StatisticsData& shape) {
    return {
        std::min<std::int64_t>(shape.beginX, shape.endX), std::min<std::int64_t>(shape.beginY, shape.endY),
        std::max<std::int64_t>(shape.beginX, shape.endX), std::max<std::int64_t>(shape.beginY, shape.endY)};
}

}  // namespace ostrel::roi
