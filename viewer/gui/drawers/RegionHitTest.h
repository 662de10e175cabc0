#pragma once
// What of the region of interest lies under the cursor of the main view: the
// zone a drag there changes, and whether the cursor is next to a circle's
// diameter (a drag there turns it). Widget pixels, through the view's
// coordinates; no widget.

#include "drawers/ViewGeometry.h"
#include "records/ViewData.h"

namespace ostrel {

// The part of the region under the cursor, by its code: what a drag of it
// changes.
enum SelectionZone {
    ZoneInside = 0,        // the whole region moves
    ZoneLineBegin = 1,     // a line's first point
    ZoneLineEnd = 2,       // a line's last point
    ZoneBeginX = 3,        // a box's edge at beginX
    ZoneBeginY = 4,        // ... at beginY
    ZoneEndX = 5,          // ... at endX
    ZoneEndY = 6,          // ... at endY
    ZoneBeginXBeginY = 7,  // a box's corner (beginX, beginY)
    ZoneBeginXEndY = 8,    // ... (beginX, endY)
    ZoneEndXEndY = 9,      // ... (endX, endY)
    ZoneEndXBeginY = 10,   // ... (endX, beginY)
    ZoneCircleRim = 11,    // a circle's rim: its radius
    ZoneInnerRim = 12,     // a centred circle's inner rim
    ZoneOuterRim = 13,     // ... its outer rim
    ZoneCentre = 14,       // ... its centre
};

struct RegionHit {
    // Whether the cursor is on the region (a drag edits it).
    bool onRegion = false;
    // The zone under the cursor (ZoneInside when off the region).
    SelectionZone zone = ZoneInside;
};

// The region s under the cursor at widget pixel (cursorX, cursorY) of view;
// current is the zone kept while no region shape is chosen.
RegionHit hitRegion(const StatisticsData& s, int cursorX, int cursorY, const ViewGeometry& view,
                    SelectionZone current);

// Whether the cursor lies within 5 pixels of the circle region's diameter
// (its line through the centre at circleTheta, 5 pixels beyond the rim).
bool nextToCircleDiameter(const StatisticsData& s, int cursorX, int cursorY, const ViewGeometry& view);

}  // namespace ostrel
