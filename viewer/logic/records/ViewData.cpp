/*
 * Builds the view records and decides when two of them count as the same. Those comparisons steer
 * the synchronisation groups: publish() stops when the member's copy equals the new value, and
 * setData() notifies just the members whose copy differs. A field added to a record must therefore
 * join its operator==, or a change to that field alone is not passed on.
 */
#include "records/ViewData.h"

#include <cmath>

namespace ostrel {

namespace {

// Floating fields: NaN equals NaN and differs from every number, so a value
// that goes from unset (NaN) to set still counts as a change.
template <class F>
bool sameValue(F a, F b) {
    // Without the second test a record holding NaN would differ from itself, and publishing it
    // unchanged would notify the group again.
    return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace

ContrastData::ContrastData(double foreground, double background,
                           const halvren::imglib::YColorTable* colorTable, bool fastUpdate)
    : foreground(foreground), background(background), colorTable(colorTable), fastUpdate(fastUpdate) {
    defined = true;
}

double ContrastData::logForeground() const { return foreground * 10000; }

ViewportData::ViewportData(double offsetX, double offsetY, int zoomPower, float elevation, float azimuth)
    : offsetX(offsetX), offsetY(offsetY), elevation(elevation), azimuth(azimuth) {
    defined = true;
    // Goes through the setter for its clamp: 9 is stored as 6, -5 as -2.
    setZoomPower(zoomPower);
}

void ViewportData::setZoomPower(int power) { zoomPower = power < -2 ? -2 : (power > 6 ? 6 : power); }

double ViewportData::zoom() const {
    // zoomPower is public, so a direct write can bypass the clamp.
    if (zoomPower < -2 || zoomPower > 6) return 0;
    return std::ldexp(1.0, zoomPower);
}

// Radii of 0 pass, so a default-built record does too.
bool StatisticsData::centredCircleDefined() const { return innerRadius >= 0 && outerRadius >= 0; }

bool operator==(const ContrastData& a, const ContrastData& b) {
    // Colour tables compare by address: two tables with equal contents still differ.
    return a.defined == b.defined && sameValue(a.foreground, b.foreground) &&
           sameValue(a.background, b.background) && a.colorTable == b.colorTable &&
           a.fastUpdate == b.fastUpdate;
}

bool operator==(const ViewportData& a, const ViewportData& b) {
    return a.defined == b.defined && sameValue(a.offsetX, b.offsetX) && sameValue(a.offsetY, b.offsetY) &&
           a.zoomPower == b.zoomPower && sameValue(a.elevation, b.elevation) &&
           sameValue(a.azimuth, b.azimuth);
}

bool operator==(const StatisticsData& a, const StatisticsData& b) {
    return a.defined == b.defined && a.beginX == b.beginX && a.beginY == b.beginY && a.endX == b.endX &&
           a.endY == b.endY && a.circleX == b.circleX && a.circleY == b.circleY && a.radius == b.radius &&
           a.innerRadius == b.innerRadius && a.outerRadius == b.outerRadius &&
           sameValue(a.circleTheta, b.circleTheta) && sameValue(a.powderX, b.powderX) &&
           sameValue(a.powderY, b.powderY) && a.regionDrawn == b.regionDrawn && a.selection == b.selection;
}

bool operator==(const PeakData& a, const PeakData& b) {
    return a.defined == b.defined && a.peaks == b.peaks && a.highlighted == b.highlighted;
}

}  // namespace ostrel
