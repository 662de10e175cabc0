#pragma once
// How much of a pixel a circle centred on the middle of a centre pixel covers.
// The pixel is given by its folded offsets dx = |X - cx|, dy = |Y - cy| from
// the centre pixel, so one quadrant serves all four. In doubled coordinates
// every pixel edge lies on an odd integer and the circle of radius r is
// x^2 + y^2 = 4 r^2: whether a corner lies inside is an exact integer test
// (a corner sum of two odd squares is never a multiple of 4, so no corner lies
// on the circle). A pixel that the circle cuts gets the area up to the chord
// between the two points where the circle crosses its edges; a pixel on the
// centre column or row at offset exactly r counts half.

#include <cmath>
#include <cstdint>

namespace ostrel::roi {

// The terms of one circle (radius r >= 1) that depend on the column only.
// All integers are 64-bit: they stay exact for radii up to about 10^9.
struct CircleColumn {
    std::int64_t r = 0;
    std::int64_t dx = 0;
    std::int64_t q = 0;        // 4 r^2
    std::int64_t innerX2 = 0;  // (2 dx - 1)^2, the inner column edge squared
    std::int64_t outerX2 = 0;  // (2 dx + 1)^2
    double rootInnerX = 0;  // sqrt(q - innerX2): twice the row where the circle meets the inner column edge
    double rootOuterX = 0;  // sqrt(q - outerX2); NaN where the circle misses that edge (never used there)

    CircleColumn() = default;
    CircleColumn(std::int64_t radius, std::int64_t columnOffset)
        : r(radius),
          dx(columnOffset),
          q(4 * radius * radius),
          innerX2((2 * columnOffset - 1) * (2 * columnOffset - 1)),
          outerX2((2 * columnOffset + 1) * (2 * columnOffset + 1)),
          rootInnerX(std::sqrt(double(q - innerX2))),
          rootOuterX(std::sqrt(double(q - outerX2))) {}

    // The area up to the chord of a pixel that the circle cuts (its inner
    // corner inside, its outer corner outside); out of line, as few pixels need it.
    double cutCoverage(std::int64_t dy, std::int64_t innerY2, std::int64_t outerY2) const;

    // The covered part of the pixel at row offset dy >= 0, from 0 to 1.
    double coverage(std::int64_t dy) const {
        if (dx == 0) return dy < r ? 1.0 : (dy == r ? 0.5 : 0.0);
        if (dy == 0) return dx < r ? 1.0 : (dx == r ? 0.5 : 0.0);
        const std::int64_t innerY2 = (2 * dy - 1) * (2 * dy - 1);
        const std::int64_t outerY2 = (2 * dy + 1) * (2 * dy + 1);
        if (q <= innerX2 + innerY2) return 0.0;  // the inner corner is outside
        if (q >= outerX2 + outerY2) return 1.0;  // the outer corner is inside
        return cutCoverage(dy, innerY2, outerY2);
    }
};

// The coverage of the pixel at folded offsets (dx, dy) by the circle of radius r >= 1.
inline double pixelCoverage(std::int64_t dx, std::int64_t dy, std::int64_t r) {
    return CircleColumn(r, dx).coverage(dy);
}

// The background ring's outer radius for a radius r >= 0: ceil(1.2 r), exactly
// (r = 5 gives 6, not 7).
constexpr std::int64_t ringRadius(std::int64_t r) { return (6 * r + 4) / 5; }

}  // namespace ostrel::roi
