/*
 * Collects the texts for one cursor position in a map from label to value. The constructor enters
 * the labels with empty values first and overwrites them once the service has an image and the
 * position is usable, so a position that is refused still leaves its labels in place. The key and
 * value methods read that one map and do not go back to the service.
 */
#include "model/CursorInfo.h"

#include <QChar>

#include <climits>

#include "model/OstrelService.h"

namespace ostrel {

namespace {

const QString imgXText = QStringLiteral("Image X");
const QString imgYText = QStringLiteral("Image Y");
const QString intensityText = QStringLiteral("Intensity");
const QString distanceText = QStringLiteral("Distance (mm)");
// The key holds the Angstrom sign U+212B, which does not compare equal to the letter U+00C5, so
// look the entry up through resolutionKey().
const QString resolutionText = QStringLiteral("Resolution (") + QChar(0x212B) + QStringLiteral(")");

// A non-negative position to its pixel, truncated toward zero.
int pixelOf(double position) {
    // Converting a double beyond the int range is undefined, hence the cap: 12.9 gives 12, and 3e9
    // gives INT_MAX.
    return position < static_cast<double>(INT_MAX) ? static_cast<int>(position) : INT_MAX;
}

}  // namespace

CursorInfo::CursorInfo(const OstrelService* service, double x, double y) {
    _map.insert(imgXText, QString(""));
    _map.insert(imgYText, QString(""));
    _map.insert(intensityText, QString(""));
    if (!service || !service->imageLoaded()) return;
    const bool withDistance = service->distanceDefined();
    const bool withResolution = service->resolutionDefined();
    if (withDistance) _map.insert(distanceText, QString(""));
    if (withResolution) _map.insert(resolutionText, QString(""));
    // NaN fails x >= 0, so the negated form sends it out here too.
    if (!(x >= 0) || !(y >= 0)) return;
    const int ix = pixelOf(x);
    const int iy = pixelOf(y);
    _map.insert(imgXText, QString("%1").arg(ix));
    _map.insert(imgYText, QString("%1").arg(iy));
    _map.insert(intensityText, service->intensityString(ix, iy));
    // The factor 1000 turns metres into millimetres: 0.0123 becomes "12.3".
    if (withDistance)
        _map.insert(distanceText, QString("%1").arg(1000 * service->distance(ix, iy), 0, 'f', 1));
    if (withResolution)
        _map.insert(resolutionText, QString("%1").arg(service->resolution(ix, iy), 0, 'f', 3));
}

QString CursorInfo::imgXKey() const { return imgXText; }
QString CursorInfo::imgYKey() const { return imgYText; }
QString CursorInfo::intensityKey() const { return intensityText; }
QString CursorInfo::distanceKey() const { return distanceText; }
QString CursorInfo::resolutionKey() const { return resolutionText; }

QString CursorInfo::imgX() const { return _map.value(imgXText); }
QString CursorInfo::imgY() const { return _map.value(imgYText); }
QString CursorInfo::intensity() const { return _map.value(intensityText); }
QString CursorInfo::distance() const { return _map.value(distanceText); }
QString CursorInfo::resolution() const { return _map.value(resolutionText); }

QStringList CursorInfo::infoKeys() const { return _map.keys(); }
QStringList CursorInfo::infoValues() const { return _map.values(); }

}  // namespace ostrel
