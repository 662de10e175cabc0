/*
 * Finds which part of a selected region the cursor is on, and whether it touches the region at
 * all. Region corners and centres are first taken to screen coordinates and radii multiplied by
 * the zoom, so the tolerances are in screen pixels and stay the same at any magnification.
 * Distances are compared as squares, which saves the roots. Both functions only read their
 * arguments and keep no state.
 */
#include "drawers/RegionHitTest.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

// The current zone comes back unchanged only for a selection without a case of its own; the other
// cases set a zone even when they report no hit.
RegionHit hitRegion(const StatisticsData& s, int cursorX, int cursorY, const ViewGeometry& view,
                    SelectionZone current) {
    const double cx = cursorX, cy = cursorY;
    const double z = view.viewport.zoom();
    SelectionZone zone = current;
    switch (s.selection) {
        case StatisticsData::Line: {
            if (s.beginX == s.endX && s.beginY == s.endY) {
                zone = ZoneInside;
                return {false, zone};
            }
            const double ax = view.screenX(s.beginX + 0.5), ay = view.screenY(s.beginY + 0.5);
            const double bx = view.screenX(s.endX + 0.5), by = view.screenY(s.endY + 0.5);
            // The ends are tested before the line's body, within 5 pixels (25 squared), and the
            // begin wins where both are near.
            if ((cx - ax) * (cx - ax) + (cy - ay) * (cy - ay) < 25) {
                zone = ZoneLineBegin;
                return {true, zone};
            }
            if ((cx - bx) * (cx - bx) + (cy - by) * (cy - by) < 25) {
                zone = ZoneLineEnd;
                return {true, zone};
            }
            const double l2 = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
            zone = ZoneInside;
            if (l2 == 0) return {false, zone};
            // t is the cursor's projection along the line, 0 at the begin and 1 at the end. For a
            // line from (0, 0) to (100, 0) and the cursor at (40, 2), t is 0.4 and the squared
            // distance 4, below 5: a hit.
            const double t = ((cx - ax) * (bx - ax) + (cy - ay) * (by - ay)) / l2;
            const double px = ax + t * (bx - ax), py = ay + t * (by - ay);
            return {t > 0 && t < 1 && (cx - px) * (cx - px) + (cy - py) * (cy - py) < 5, zone};
        }
        case StatisticsData::Box: {
            const double X1 = view.screenX(s.beginX), Y1 = view.screenY(s.beginY), X2 = view.screenX(s.endX),
                         Y2 = view.screenY(s.endY);
            if (cx < std::min(X1, X2) - 3 || cx > std::max(X1, X2) + 3 || cy < std::min(Y1, Y2) - 3 ||
                cy > std::max(Y1, Y2) + 3) {
                zone = ZoneInside;
                return {false, zone};
            }
            const double d1 = std::abs(cx - X1), d2 = std::abs(cx - X2);
            const double e1 = std::abs(cy - Y1), e2 = std::abs(cy - Y2);
            // Begin may lie right of or below end, so the nearer edge is chosen by distance. When
            // both vertical edges are equally far, as in a box of no width, neither is taken and
            // the horizontal edges decide.
            if (d1 <= 2 && d1 < d2)
                zone = e1 <= 2 ? ZoneBeginXBeginY : e2 <= 2 ? ZoneBeginXEndY : ZoneBeginX;
            else if (d2 <= 2 && d2 < d1)
                zone = e1 <= 2 ? ZoneEndXBeginY : e2 <= 2 ? ZoneEndXEndY : ZoneEndX;
            else if (e1 <= 2 && e1 < e2)
                zone = ZoneBeginY;
            else if (e2 <= 2 && e2 < e1)
                zone = ZoneEndY;
            else
                zone = ZoneInside;
            return {true, zone};
        }
        case StatisticsData::Circle: {
            const double ox = view.screenX(s.circleX + 0.5), oy = view.screenY(s.circleY + 0.5);
            const double d2 = (cx - ox) * (cx - ox) + (cy - oy) * (cy - oy);
            const double R = s.radius * z;
            if (d2 > (R + 3) * (R + 3)) {
                zone = ZoneInside;
                return {false, zone};
            }
            // Held at 0 because squaring a negative radius would make a hole in the rim: with R =
            // 1 the whole small disc counts as rim.
            const double inner = std::max(R - 3, 0.0);
            zone = d2 >= inner * inner ? ZoneCircleRim : ZoneInside;
            return {true, zone};
        }
        case StatisticsData::CentredCircle: {
            const double ox = view.screenX(s.powderX), oy = view.screenY(s.powderY);
            const double d2 = (cx - ox) * (cx - ox) + (cy - oy) * (cy - oy);
            const double I = s.innerRadius, O = s.outerRadius;
            const double zI = z * I, zO = z * O;
            auto sq = [](double v) { return v * v; };
            if (d2 <= 3) {
                zone = ZoneCentre;
                return {true, zone};
            }
            if (d2 > sq(zO + 4)) {
                zone = ZoneInside;
                return {false, zone};
            }
            if (d2 < sq(std::max(zI - 4, 0.0))) {
                zone = ZoneInside;
                return {false, zone};
            }
            if (d2 > sq(zO)) {
                zone = ZoneOuterRim;
                return {true, zone};
            }
            const double width = std::abs(z * (O - I));
            // Above 12 pixels the two 4-pixel rim bands leave room between them: with radii 20 and
            // 40, distances 16 to 24 are the inner rim and 36 to 44 the outer. A thinner ring
            // keeps its whole width as inside, so its rims are caught only from beyond its edges.
            if (width > 12) {
                if (d2 >= sq(std::max(zO - 4, 0.0)))
                    zone = ZoneOuterRim;
                else if (sq(zI) > d2)
                    zone = ZoneInnerRim;
                else if (d2 > sq(zI + 4))
                    zone = ZoneInside;
                else
                    zone = ZoneInnerRim;
            } else {
                zone = sq(zI) > d2 ? ZoneInnerRim : ZoneInside;
            }
            return {true, zone};
        }
        default:
            return {false, zone};
    }
}

bool nextToCircleDiameter(const StatisticsData& s, int cursorX, int cursorY, const ViewGeometry& view) {
    if (s.selection != StatisticsData::Circle) return false;
    const double ox = view.screenX(s.circleX + 0.5), oy = view.screenY(s.circleY + 0.5);
    const double R = s.radius * view.viewport.zoom();
    const double dx = cursorX - ox, dy = cursorY - oy;
    // t is the offset's length along the diameter, so the squared offset less t * t is the squared
    // distance from it. At angle 0 with R = 20, an offset of (24, 2) gives t = 24 and 4, which is
    // still next to the diameter.
    const double t = dx * std::cos(s.circleTheta) + dy * std::sin(s.circleTheta);
    return std::abs(t) < R + 5 && dx * dx + dy * dy - t * t < 5;
}

}  // namespace ostrel
