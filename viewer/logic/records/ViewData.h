#pragma once
// The value records of a view: contrast, viewport, region-of-interest shape
// and peak-finder settings. Plain values, copied whole and compared field by
// field; they travel in queued signals and through the synchronisation groups
// (Synchronizer.h).

#include <limits>
#include <set>

namespace halvren::imglib {
class YColorTable;
}

namespace ostrel {

struct AbstractData {
    virtual ~AbstractData() = default;
    // The record holds a set value; a default-built record is undefined.
    bool defined = false;
};

struct ContrastData : AbstractData {
    ContrastData() = default;
    ContrastData(double foreground, double background, const halvren::imglib::YColorTable* colorTable,
                 bool fastUpdate);
    // foreground * 10000: the upper end of the logarithmic part of the mapping.
    double logForeground() const;

    double foreground = std::numeric_limits<double>::min();
    double background = std::numeric_limits<double>::min();
    const halvren::imglib::YColorTable* colorTable = nullptr;  // not owned
    bool fastUpdate = true;
};

struct ViewportData : AbstractData {
    ViewportData() = default;
    // zoomPower is clamped into -2 .. 6.
    ViewportData(double offsetX, double offsetY, int zoomPower, float elevation, float azimuth);
    void setZoomPower(int zoomPower);
    // 2^zoomPower for -2 .. 6, else 0.
    double zoom() const;

    double offsetX = 0;
    double offsetY = 0;
    int zoomPower = 0;
    float elevation = 0;
    float azimuth = 0;
};

struct StatisticsData : AbstractData {
    enum Selection { None = 0, Line = 1, Box = 2, Circle = 3, CentredCircle = 4 };

    StatisticsData() = default;
    // innerRadius >= 0 and outerRadius >= 0.
    bool centredCircleDefined() const;

    int beginX = 0;
    int beginY = 0;
    int endX = 0;
    int endY = 0;
    int circleX = 0;
    int circleY = 0;
    int radius = 0;
    int innerRadius = 0;
    int outerRadius = 0;
    double circleTheta = 0;  // radians
    double powderX = std::numeric_limits<double>::quiet_NaN();
    double powderY = std::numeric_limits<double>::quiet_NaN();
    bool regionDrawn = false;
    Selection selection = None;
};

struct PeakData : AbstractData {
    PeakData() = default;

    int peaks = 0;  // 0: the peak finder is off
    std::set<int> highlighted;
};

bool operator==(const ContrastData& a, const ContrastData& b);
bool operator==(const ViewportData& a, const ViewportData& b);
bool operator==(const StatisticsData& a, const StatisticsData& b);
bool operator==(const PeakData& a, const PeakData& b);
inline bool operator!=(const ContrastData& a, const ContrastData& b) { return !(a == b); }
inline bool operator!=(const ViewportData& a, const ViewportData& b) { return !(a == b); }
inline bool operator!=(const StatisticsData& a, const StatisticsData& b) { return !(a == b); }
inline bool operator!=(const PeakData& a, const PeakData& b) { return !(a == b); }

}  // namespace ostrel
