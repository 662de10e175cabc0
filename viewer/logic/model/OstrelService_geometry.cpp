// View geometry: beam centre, distances, resolution, resolution rings, the
// pixel value as text, and the centred-circle centre kept in step with the
// header's beam centre.

#include <QChar>
#include <QString>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "model/OstrelService_p.h"

namespace ostrel {

using halvren::imglib::YImage;
namespace datatypes = halvren::datatypes;

namespace {

// Marks a beam centre that the header does not give; callers of beamCentre must test for it or
// check powderPlotDefined first.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// A float to int, truncated toward zero; values beyond int's range end at its
// limits, NaN gives -1.
int truncateToInt(double value) {
    if (std::isnan(value)) return -1;
    // The limits are tested before the cast, because converting a double outside int's range is
    // undefined behaviour. Within the range 2.9 gives 2 and -2.9 gives -2.
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

// T must have the size of the image's pixels, and (x, y) must lie inside, which callers check
// first. memcpy reads the value without relying on the alignment or declared type of the buffer.
template <class T>
T readAs(const YImage& image, int x, int y) {
    T value;
    std::memcpy(&value, image.data(x, y), sizeof(T));
    return value;
}

bool inside(const YImage& image, int x, int y) {
    return x >= 0 && y >= 0 && x < image.width() && y < image.height();
}

// The pixel (x, y) as double; 0 outside the image.
double pixelAsDouble(const YImage& image, int x, int y) {
    if (!inside(image, x, y)) return 0;
    // Only the pixel's width is tested, not its type, so this is for floating-point images; a
    // 32-bit integer would have its bits read as a float. intensityString keeps to that by calling
    // it for FLOAT alone.
    switch (image.typeBits()) {
        case 32:
            return readAs<float>(image, x, y);
        case 64:
            return readAs<double>(image, x, y);
        default:
            return 0;
    }
}

// The pixel (x, y) of an integer image in decimal; "0" outside the image.
QString integerPixelText(const YImage& image, int x, int y) {
    if (!inside(image, x, y)) return QString::number(0);
    // Types other than these two are read as signed, which decides whether an 8-bit pixel of all
    // ones prints as 255 or -1.
    const bool isUnsigned = image.type() == datatypes::UINT || image.type() == datatypes::BOOL;
    switch (image.typeBits()) {
        case 8:
            if (isUnsigned) return QString::number(readAs<std::uint8_t>(image, x, y));
            return QString::number(readAs<std::int8_t>(image, x, y));
        case 16:
            if (isUnsigned) return QString::number(readAs<std::uint16_t>(image, x, y));
            return QString::number(readAs<std::int16_t>(image, x, y));
        case 32:
            if (isUnsigned) return QString::number(readAs<std::uint32_t>(image, x, y));
            return QString::number(readAs<std::int32_t>(image, x, y));
        case 64:
            if (isUnsigned)
                return QString::number(static_cast<qulonglong>(readAs<std::uint64_t>(image, x, y)));
            return QString::number(static_cast<qlonglong>(readAs<std::int64_t>(image, x, y)));
        default:
            return QString::number(0);
    }
}

// A coordinate differs only when it compares less or greater (NaN never does).
bool differs(double a, double b) { return a < b || a > b; }

}  // namespace

// The centre is in pixels and is given whole or not at all: one missing coordinate makes both NaN.
void OstrelService::OstrelServicePrivate::beamCentre(double& x, double& y) const {
    const auto& header = image.optionalData();
    const auto bx = header.beam_center_x();
    const auto by = header.beam_center_y();
    if (bx && by) {
        x = *bx;
        y = *by;
    } else {
        x = NaN;
        y = NaN;
    }
}

// The first of three nested conditions. distanceDefined adds the pixel sizes and resolutionDefined
// the detector distance and wavelength, so code behind one of them may dereference those header
// values without a further test.
bool OstrelService::OstrelServicePrivate::powderPlotDefined() const {
    const auto& header = image.optionalData();
    return header.beam_center_x() && header.beam_center_y();
}

bool OstrelService::OstrelServicePrivate::distanceDefined() const {
    const auto& header = image.optionalData();
    return powderPlotDefined() && header.x_pixel_size() && header.y_pixel_size();
}

bool OstrelService::OstrelServicePrivate::resolutionDefined() const {
    const auto& header = image.optionalData();
    return distanceDefined() && header.detector_distance() && header.wavelength();
}

// The distance from the beam centre in whole pixels, rounded down, or -1 without a beam centre.
// From (100.5, 200) to (103, 206) it is the root of 42.25, 6.5, which gives 6.
int OstrelService::OstrelServicePrivate::computePowderRadius(int x, int y) const {
    double bx, by;
    beamCentre(bx, by);
    if (std::isnan(bx) || std::isnan(by)) return -1;
    const double dx = bx - x;
    const double dy = by - y;
    const float radius = std::sqrt(static_cast<float>(dx * dx + dy * dy));
    return truncateToInt(radius);
}

// The distance from the beam centre on the detector, in the unit of the pixel sizes, or -1 when
// the header lacks a value for it.
double OstrelService::OstrelServicePrivate::distance(int x, int y) const {
    if (!distanceDefined()) return -1;
    const auto& header = image.optionalData();
    double bx, by;
    beamCentre(bx, by);
    // Each axis is scaled by its own pixel size before the root, so that pixels need not be
    // square.
    const double dx = (x - bx) * double(*header.x_pixel_size());
    const double dy = (y - by) * double(*header.y_pixel_size());
    return std::sqrt(dx * dx + dy * dy);
}

double OstrelService::OstrelServicePrivate::resolution(int x, int y) const {
    if (!resolutionDefined()) return -1;
    const auto& header = image.optionalData();
    const double r = distance(x, y);
    // Bragg's law, d = wavelength / (2 sin theta), where the ray's angle to the beam is 2 theta.
    // With r equal to the detector distance 2 theta is 45 degrees, and a wavelength of 1 gives
    // about 1.307. The detector distance must be in the unit of the pixel sizes.
    const double twoTheta = std::atan(r / double(*header.detector_distance()));
    return double(*header.wavelength()) / (2 * std::sin(twoTheta / 2));
}

// radii come back in pixels, with labels in the same order, from the innermost ring outwards. When
// the resolution is not defined, both lists are empty and centreX and centreY keep the caller's
// values; with n of zero or less the centre is still set.
void OstrelService::OstrelServicePrivate::recommendResolutionRadius(int n, double& centreX, double& centreY,
                                                                    std::vector<double>& radii,
                                                                    std::vector<QString>& labels) const {
    radii.clear();
    labels.clear();
    if (!resolutionDefined()) return;
    const auto& header = image.optionalData();
    const double px = *header.x_pixel_size();
    const double py = *header.y_pixel_size();
    const double dd = *header.detector_distance();
    const double wl = *header.wavelength();
    double bx, by;
    beamCentre(bx, by);
    centreX = bx;
    centreY = by;
    if (n <= 0) return;

    const double w = image.width(), h = image.height();
    // Finds the image corner farthest from the beam centre, measured on the detector; this also
    // works for a beam centre outside the image.
    double rmax2 = 0;
    for (const auto& [cx, cy] :
         {std::pair{0.0, 0.0}, std::pair{w, 0.0}, std::pair{0.0, h}, std::pair{w, h}}) {
        const double dx = (cx - bx) * px, dy = (cy - by) * py;
        rmax2 = std::max(rmax2, dx * dx + dy * dy);
    }
    const double rmax = std::sqrt(rmax2);

    std::vector<double> d;
    d.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        // Dividing by n + 1 keeps the outermost ring short of that corner: a largest distance of
        // 100 and n = 4 give 20, 40, 60 and 80. These radii are in detector units and are replaced
        // by pixel radii in the second loop.
        const double radius = i * rmax / (n + 1);
        radii.push_back(radius);
        d.push_back(wl / (2 * std::sin(std::atan(radius / dd) / 2)));
    }

    // Each ring's resolution shortened to the digits that still tell it from
    // its neighbours; the digit count is carried from ring to ring.
    int digits = 1;
    for (int i = 0; i < n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        if (n == 1) {
            digits = 1;
        } else {
            double gap;
            // Resolution values fall from ring to ring outwards, so the inner neighbour minus the
            // outer one is the positive gap. A ring between two others uses the larger of its
            // gaps.
            if (i == 0)
                gap = d[0] - d[1];
            else if (i == n - 1)
                gap = d[k - 1] - d[k];
            else
                gap = std::max(d[k - 1] - d[k], d[k] - d[k + 1]);
            // Without a positive gap, NaN included, the digit count of the ring before is kept.
            if (gap > 0) {
                // A ring at 3.247 with a gap of 0.4 has a ratio of about 8.1, so log10 plus 1 is
                // about 1.9 and two digits are kept.
                const double count = std::ceil(std::log10(d[k] / gap) + 1);
                // A double holds no more than 17 significant digits.
                digits = count > 17 ? 17 : count < -17 ? -17 : static_cast<int>(count);
            }
        }
        double shortValue = d[k];
        // Zero and infinity must stay out, as multiplying or dividing them by ten would never end
        // the loops.
        if (std::isfinite(d[k]) && d[k] > 0) {
            const double limit = digits > 0 ? std::pow(10.0, digits) : 1.0;
            double scaled = d[k];
            int e = 0;
            // The first loop brings the value up to the limit or beyond, the second back to just
            // below it, with e counting the powers of ten. For 3.247 and two digits this leaves
            // 32.47 and e = -1, which rounds to 32 and gives 3.2.
            while (scaled < limit) {
                scaled *= 10;
                --e;
            }
            do {
                scaled /= 10;
                ++e;
            } while (scaled >= limit);
            shortValue = std::floor(scaled + 0.5) * std::pow(10.0, e);
        }
        // The radius is worked out again from the shortened value, so that the ring lies where its
        // label says. With wavelength 1, a label of 1.3, distance 100 and pixels of 0.1, it is
        // about 1008 pixels.
        const double s = wl / 2 / shortValue;
        const double theta = std::asin(s);
        // Divides by the mean of the two pixel sizes, since a ring has a single radius in pixels.
        radii[k] = std::tan(2 * theta) * 2 * dd / (px + py);
        labels.push_back(QString::number(shortValue, 'g', 6) + QChar(0x212B));
    }
}

QString OstrelService::OstrelServicePrivate::intensityString(int x, int y) const {
    if (!imageLoaded()) return QString("");
    // Integer images take the other path, because a double cannot hold every 64-bit integer
    // exactly.
    if (image.type() == datatypes::FLOAT)
        return QString("%1").arg(pixelAsDouble(image, x, y), 0, 'g', 6, QChar('0'));
    return integerPixelText(image, x, y);
}

// Carries the centre of a drawn centred circle into the header; applyBeamCentreToPowderCentre is
// the way back. Any other shape leaves the header alone.
void OstrelService::OstrelServicePrivate::applyPowderCentreToBeamCentre() {
    const StatisticsData& shape = statisticsShape;
    if (!shape.regionDrawn || shape.selection != StatisticsData::CentredCircle ||
        !shape.centredCircleDefined())
        return;
    // A centre that is not yet a number is no beam centre.
    if (!imageLoaded() || std::isnan(shape.powderX) || std::isnan(shape.powderY)) return;
    const auto& header = image.optionalData();
    const auto bx = header.beam_center_x();
    const auto by = header.beam_center_y();
    // Equal centres end here, without a header change or a signal.
    if (bx && by && !differs(*bx, shape.powderX) && !differs(*by, shape.powderY)) return;
    // The centre goes in through the series override, so images taken later receive it too, until
    // resetHeader empties the override.
    headerOverride.set_beam_center_x(static_cast<float>(shape.powderX));
    headerOverride.set_beam_center_y(static_cast<float>(shape.powderY));
    headerOverride.override(image.optionalData());
    emit service.headerChangedSignal();
}

void OstrelService::OstrelServicePrivate::applyBeamCentreToPowderCentre() {
    const StatisticsData& shape = statisticsShape;
    if (!shape.regionDrawn || shape.selection != StatisticsData::CentredCircle ||
        !shape.centredCircleDefined())
        return;
    const auto& header = image.optionalData();
    const auto bx = header.beam_center_x();
    const auto by = header.beam_center_y();
    // A header without a full beam centre leaves the circle where it is.
    if (!bx || !by) return;
    if (!differs(*bx, shape.powderX) && !differs(*by, shape.powderY)) return;
    // shape refers to the member itself, so the move is made on a copy and passed to
    // setStatisticsData, the same entry that other shape changes use.
    StatisticsData moved = shape;
    moved.powderX = *bx;
    moved.powderY = *by;
    setStatisticsData(moved);
}

}  // namespace ostrel
