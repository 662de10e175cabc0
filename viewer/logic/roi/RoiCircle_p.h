#pragma once
// The geometry of the circle family that does not depend on the pixel types:
// the diameter of the profile, cut into runs of one pixel each. The pixel reads
// along it are the kernel's (RoiCircle_impl.h).

#include <cstdint>
#include <vector>

namespace ostrel::roi {

inline constexpr double kPi = 3.141592653589793;

// A diameter profile needs two points per pixel it crosses; a circle whose
// profile would need more points than this (1.5 GiB of points) is refused
// instead of allocated. A diameter across a 2^16-pixel-wide image needs fewer
// than 2^19.
inline constexpr std::int64_t kMaxProfilePoints = std::int64_t(1) << 26;

// The largest radius taken: the corner tests of the walk stay exact 64-bit
// integers far beyond it, and every finite angle already needs more profile
// points than kMaxProfilePoints from a radius of 2^24 on.
inline constexpr std::int64_t kMaxRadius = std::int64_t(1) << 28;

// The pixel index of a coordinate: its floor, also for negative coordinates.
// A coordinate that is not a number gets an index far outside every image, so
// its reads give the defaults.
std::int64_t floorIndex(double c);

// One piece of a segment inside one pixel: the pixel and the distances from
// the segment's start at which the piece begins and ends.
struct SegmentRun {
    std::int64_t x, y;
    double from, to;
};

// The diameter of the circle around the middle of pixel (cx, cy) at the angle
// whose cosine and sine are given: from the middle minus r (cos, sin) to the
// middle plus r (cos, sin), so a negative radius runs the other way.
class Diameter {
public:
    enum Kind { None, Vertical, Horizontal, Oblique };

    // YBadParameterException for a radius beyond kMaxRadius or a profile of
    // more than kMaxProfilePoints points.
    Diameter(std::int64_t cx, std::int64_t cy, std::int64_t r, double cosine, double sine);

    Kind kind() const { return _kind; }
    // Two per run: exact for an axis-parallel diameter, an upper bound for an oblique one.
    std::int64_t maxPoints() const { return _points; }
    // The runs from the start to the end, each in the pixel that holds its
    // middle; returns the diameter's length. Nothing for the kind None.
    double runs(std::vector<SegmentRun>& out) const;

private:
    double _xs, _ys, _xe, _ye;
    std::int64_t _ixs, _iys, _ixe, _iye;
    Kind _kind;
    std::int64_t _points;
};

}  // namespace ostrel::roi
