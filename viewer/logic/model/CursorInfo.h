#pragma once
// What lies under the mouse cursor in an image view: the pixel position, its
// intensity and, where the header allows, its distance from the beam centre
// and the resolution there, as an ordered list of key and value texts.
// Built and used in the main thread; copies are cheap (implicitly shared).

#include <QMap>
#include <QString>
#include <QStringList>

namespace ostrel {

class OstrelService;

class CursorInfo {
public:
    // An empty record (no keys).
    CursorInfo() = default;
    // The record of image position (x, y) in the view of service: "Image X",
    // "Image Y" and "Intensity" always; "Distance (mm)" and the resolution key
    // when the view can compute them; values only for a loaded image and a
    // position that is not negative (NaN counts as negative).
    CursorInfo(const OstrelService* service, double x, double y);

    // "Image X", "Image Y", "Intensity", "Distance (mm)", "Resolution (Å)".
    QString imgXKey() const;
    QString imgYKey() const;
    QString intensityKey() const;
    QString distanceKey() const;
    QString resolutionKey() const;

    // The value under the key, a null string when the record has no such key.
    QString imgX() const;
    QString imgY() const;
    QString intensity() const;
    QString distance() const;
    QString resolution() const;

    // Keys and values in key order (QString's less-than); entry i of one
    // belongs to entry i of the other.
    QStringList infoKeys() const;
    QStringList infoValues() const;

private:
    QMap<QString, QString> _map;
};

}  // namespace ostrel
