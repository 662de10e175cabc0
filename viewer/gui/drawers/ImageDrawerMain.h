#pragma once
// The large image view of a sub-window: zoom by wheel and command, panning,
// editing of the region of interest with the mouse, and the overlays (pixel
// values, beam centre, peaks, drawing list, region, cursor box). Every change
// goes to the view model, which brings it back through its signals.

#include <vector>

#include "drawers/ImageDrawer.h"
#include "drawers/RegionHitTest.h"
#include "model/CursorInfo.h"

namespace ostrel {

class ImageDrawerMain : public ImageDrawer {
    Q_OBJECT

public:
    ImageDrawerMain(OstrelService* service, bool glsl, QWidget* parent = nullptr);

    // One zoom step in (steps > 0) or out about the widget centre.
    void zoom(int steps);

    const halvren::imglib::YImage& baseImage() const override;
    ContrastData defaultContrast() const override;
    ViewportData correctViewport(const ViewportData& requested, const ViewportData& current) const override;
    ViewportData defaultViewport() const override;
    ViewportData effectiveViewportData() const override { return _viewportData; }
    double imageScaleFactor() const override { return 1.0; }
    int moveDirection() const override { return 1; }

    bool editMode() const { return _editMode; }
    bool rotateMode() const { return _rotateMode; }

protected:
    void paint(QPainter* painter) override;
    void virtualMousePressEvent(QMouseEvent* event) override;
    void virtualMouseMoveEvent(QMouseEvent* event) override;
    void virtualWheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

protected slots:
    void newImageSlot() override;

private slots:
    void _setStatisticsSlot(const ostrel::StatisticsData& data);
    void _setPeakData(const ostrel::PeakData& data);
    void _setCursorInfo(const ostrel::CursorInfo& info);
    void updatePaintListSlot();

private:
    friend class test::ImageDrawerPeer;

    void _paintPixelValues(QPainter* painter);
    void _paintBeamCentre(QPainter* painter);
    void _paintPeaks(QPainter* painter);
    void _paintDrawingList(QPainter* painter);
    void _paintRegion(QPainter* painter);
    void _paintCursorInfo(QPainter* painter);
    void _hover();
    void _drawRegionToCursor();
    void _turnRegion();
    void _moveCentreToCursor();
    void _dragZone(int ex, int ey);
    void _moveZone(StatisticsData& s, int sx, int sy, int sr);
    void _drawLine(QPainter* painter);
    void _drawBox(QPainter* painter);
    void _drawCircle(QPainter* painter);
    void _drawCentredCircle(QPainter* painter);
    void _setCursorPicture(const char* resource);

    CursorInfo _cursorInfo;
    StatisticsData _statisticsData;
    PeakData _peakData;
    std::vector<ImagePeaks::Pixel> _imagePeaks;
    int _anchorRadius = 0;
    bool _rotateMode = false;
    bool _editMode = false;
    int _dragRestX = 0;
    int _dragRestY = 0;
    int _dragRestR = 0;
    int _lastMouseX = 0;
    int _lastMouseY = 0;
    // The part of the region under the cursor at the last hover: what a drag
    // of it changes.
    SelectionZone _selectionZone = ZoneInside;
    OstrelService::DrawingList _paintList;
    bool _cursorInside = false;
};

}  // namespace ostrel
