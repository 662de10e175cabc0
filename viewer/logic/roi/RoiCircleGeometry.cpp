// The circle family's geometry: the chord area of a cut pixel and the runs of
// the profile's diameter through the pixel grid.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <halvren/YException.h>

#include "roi/RoiCircleCoverage_p.h"
#include "roi/RoiCircle_p.h"

namespace ostrel::roi {

double CircleColumn::cutCoverage(std::int64_t dy, std::int64_t innerY2, std::int64_t outerY2) const {
    const bool innerXOuterY =
        q >= innerX2 + outerY2;  // the corner (inner column edge, outer row edge) is inside
    const bool outerXInnerY = q >= outerX2 + innerY2;
    const double x = double(dx), y = double(dy);
    if (innerXOuterY && outerXInnerY)  // only the outer corner is outside: the pixel less a triangle
        return 1.0 + 0.5 * (0.5 * rootOuterX - y - 0.5) * ((x + 0.5) - 0.5 * std::sqrt(double(q - outerY2)));
    if (innerXOuterY)  // the circle crosses both row edges: a trapezoid
        return (0.5 - x) + 0.25 * (std::sqrt(double(q - innerY2)) + std::sqrt(double(q - outerY2)));
    if (outerXInnerY)  // the circle crosses both column edges
        return (0.5 - y) + 0.25 * (rootInnerX + rootOuterX);
    // only the inner corner is inside: a triangle
    return 0.5 * ((0.5 - y) + 0.5 * rootInnerX) * ((0.5 - x) + 0.5 * std::sqrt(double(q - innerY2)));
}

std::int64_t floorIndex(double c) {
    constexpr double limit = 4.0e18;
    if (!(c > -limit && c < limit)) return std::numeric_limits<std::int64_t>::min() / 2;
    return std::int64_t(std::floor(c));
}

Diameter::Diameter(std::int64_t cx, std::int64_t cy, std::int64_t r, double cosine, double sine) {
    if (r > kMaxRadius || r < -kMaxRadius)
        throw halvren::YBadParameterException("The circle's radius " + std::to_string(r) +
                                              " is beyond the limit of " + std::to_string(kMaxRadius));
    const double mx = double(cx) + 0.5, my = double(cy) + 0.5, rr = double(r);
    _xs = mx - rr * cosine;
    _xe = mx + rr * cosine;
    _ys = my - rr * sine;
    _ye = my + rr * sine;
    _ixs = floorIndex(_xs);
    _iys = floorIndex(_ys);
    _ixe = floorIndex(_xe);
    _iye = floorIndex(_ye);
    const bool narrowX = std::fabs(_xe - _xs) < 1e-6, narrowY = std::fabs(_ye - _ys) < 1e-6;
    const bool finite = std::isfinite(_xs) && std::isfinite(_ys) && std::isfinite(_xe) && std::isfinite(_ye);
    if (narrowX && narrowY) {
        _kind = None;
        _points = 0;
    } else if (narrowX) {
        _kind = Vertical;
        _points = 2 * std::llabs(_iye - _iys) + 2;
    } else if (narrowY) {
        _kind = Horizontal;
        _points = 2 * std::llabs(_ixe - _ixs) + 2;
    } else {
        // Also an angle that is not a number: no grid line is crossed.
        _kind = Oblique;
        _points = finite ? 2 * (std::llabs(_ixe - _ixs) + std::llabs(_iye - _iys) + 1) : 2;
    }
    if (_points > kMaxProfilePoints)
        throw halvren::YBadParameterException("The circle's diameter profile would need " +
                                              std::to_string(_points) + " points, more than the limit of " +
                                              std::to_string(kMaxProfilePoints));
}

namespace {

// A point where the segment meets the pixel grid; key orders the points along it.
struct Crossing {
    double key, x, y;
};

}  // namespace

double Diameter::runs(std::vector<SegmentRun>& out) const {
    out.clear();
    if (_kind == None) return 0;
    out.reserve(std::size_t(_points / 2));
    if (_kind != Oblique) {
        // One run per pixel along the axis, at the start pixel's index across
        // it, the last one in the end pixel. Both ends lie at pixel middles, so
        // the first and the last run span half a pixel.
        const bool vertical = _kind == Vertical;
        const double length = vertical ? std::fabs(_ye - _ys) : std::fabs(_xe - _xs);
        const std::int64_t n = (vertical ? std::llabs(_iye - _iys) : std::llabs(_ixe - _ixs)) + 1;
        const std::int64_t step = (vertical ? _ye > _ys : _xe > _xs) ? 1 : -1;
        for (std::int64_t k = 0; k < n; ++k) {
            const double from = k == 0 ? 0.0 : double(k) - 0.5, to = k == n - 1 ? length : double(k) + 0.5;
            if (k == n - 1)
                out.push_back({_ixe, _iye, from, to});
            else if (vertical)
                out.push_back({_ixs, _iys + k * step, from, to});
            else
                out.push_back({_ixs + k * step, _iys, from, to});
        }
        return length;
    }
    // The segment is cut at every grid line x = k and y = k strictly between
    // the pixel indices of its ends; the cuts are put in the order of travel by
    // a stable sort on x; a cut closer than 1e-4 in both x and y to the last
    // one kept is dropped (a grid corner gives one cut); each piece between two
    // cuts is a run in the pixel of its middle.
    const double slope = (_ye - _ys) / (_xe - _xs);
    const double f = std::sqrt(slope * slope + 1.0);
    const bool increasingX = _xe > _xs;
    std::vector<Crossing> list;
    list.reserve(std::size_t(_points / 2 + 1));
    list.push_back({_xs, _xs, _ys});
    if (std::isfinite(_xs) && std::isfinite(_ys) && std::isfinite(_xe) && std::isfinite(_ye)) {
        const auto column = [&](std::int64_t k) {
            list.push_back({double(k), double(k), _ys + (double(k) - _xs) * slope});
        };
        if (increasingX)
            for (std::int64_t k = _ixs + 1; k <= _ixe; ++k) column(k);
        else
            for (std::int64_t k = _ixs; k >= _ixe + 1; --k) column(k);
        const double inverse = 1.0 / slope;
        const auto row = [&](std::int64_t k) {
            const double x = _xs + (double(k) - _ys) * inverse;
            list.push_back({x, x, double(k)});
        };
        if (_ye > _ys)
            for (std::int64_t k = _iys + 1; k <= _iye; ++k) row(k);
        else
            for (std::int64_t k = _iys; k >= _iye + 1; --k) row(k);
    }
    list.push_back({_xe, _xe, _ye});
    if (increasingX)
        std::stable_sort(list.begin(), list.end(),
                         [](const Crossing& a, const Crossing& b) { return a.key < b.key; });
    else
        std::stable_sort(list.begin(), list.end(),
                         [](const Crossing& a, const Crossing& b) { return a.key > b.key; });
    // Each cut is compared with the last one kept, not with the one dropped before it.
    std::size_t kept = 0;
    for (std::size_t i = 1; i < list.size(); ++i)
        if (!(std::fabs(list[i].x - list[kept].x) < 1e-4 && std::fabs(list[i].y - list[kept].y) < 1e-4))
            list[++kept] = list[i];
    list.resize(kept + 1);
    double distance = 0;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        const Crossing& a = list[i];
        const Crossing& b = list[i + 1];
        const double piece = std::fabs(b.x - a.x) * f;
        out.push_back(
            {floorIndex((a.x + b.x) * 0.5), floorIndex((a.y + b.y) * 0.5), distance, distance + piece});
        distance += piece;
    }
    return std::fabs(_xe - _xs) * f;
}

}  // namespace ostrel::roi
