#pragma once
// The resolution rings of an image view: circles about the beam centre at
// the resolutions the view model recommends for the range in view (about
// three across it, asked again when that count changes), each labelled where
// it first meets the image's rectangle: at its top, else where it crosses
// the rectangle's top, left or right edge, else at its left.

#include <QRect>
#include <QRectF>
#include <QString>

#include <vector>

#include "drawers/ViewGeometry.h"

class QPainter;

namespace ostrel {

class OstrelService;

class ResolutionRings {
public:
    // The rings over the widget rectangle rect that an image imageWidth
    // wide covers, showing range of it, at geometry; clipped to rect.
    void draw(QPainter& painter, OstrelService& service, const ViewGeometry& geometry, const QRect& rect,
              const QRectF& range, int imageWidth);

    // The ring count last asked of the view model (-1 before the first).
    int count() const { return _count; }

private:
    int _count = -1;
    double _beamCentreX = 0;
    double _beamCentreY = 0;
    std::vector<double> _radii;
    std::vector<QString> _labels;
};

}  // namespace ostrel
