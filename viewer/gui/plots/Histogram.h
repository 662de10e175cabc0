#pragma once
// The histogram of a view's image: 20 bins read from the cumulative histogram
// of the whole-image statistics, a colour bar of the current contrast under
// them, and the background (left) and foreground (right) zones that the user
// drags; below, spin boxes for both levels, "Auto Contrast" and a table of
// pixel counts. It edits the view's contrast through the view model and
// follows every contrast the model announces.

#include <QColor>
#include <QString>
#include <QWidget>

#include "records/ViewData.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;

namespace ostrel {

class OstrelService;

class Histogram : public QWidget {
    Q_OBJECT

public:
    explicit Histogram(OstrelService* service);

    QSize sizeHint() const override;

    // What the widget shows, for its owner and tests.
    double xMinimum() const { return _xMin; }
    double xMaximum() const { return _xMax; }
    const QString& cursorText() const { return _cursorText; }
    bool cursorValid() const { return _cursorValid; }

    static const QColor _normalFGBGColor;
    static const QColor _hoveredFGBGColor;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private slots:
    void _newImageSlot();
    void _setContrastSlot(ostrel::ContrastData data);
    void _defaultContrastSlot();
    void _setThresholdValues();
    void _foregroundSpinBoxSlot(double value);
    void _backgroundSpinBoxSlot(double value);
    void _toggleLogX(bool on);
    void _toggleLogY(bool on);

private:
    double _pixelToXValue(int x) const;
    int _xValueToPixel(double v) const;
    int _getCursorPos(const QPoint& p) const;
    void _setCursorInfo();
    // The counts and the upper edges of the current x scale.
    const quint32* _counts() const;
    const double* _edges() const;
    double _barValue(quint32 count) const;
    void _pushInteractiveEnd();

    OstrelService* _service;
    ContrastData _contrastData;
    double _xMin = 0;
    double _xMax = 0;
    double _xScale = 0;
    double _xOffset = 0;
    double _yScale = 0;
    quint32 _logXBins[20] = {};
    quint32 _linearBins[20] = {};
    double _linearEdges[21] = {};
    double _logXEdges[21] = {};
    bool _logX = true;
    bool _logY = true;
    int _lastMouseX = 0;
    int _lastMouseY = 0;
    QDoubleSpinBox* _foregroundSpinBox = nullptr;
    QDoubleSpinBox* _backgroundSpinBox = nullptr;
    QCheckBox* _logXCheckBox = nullptr;
    QCheckBox* _logYCheckBox = nullptr;
    QLabel* _countTable = nullptr;
    int _cursorX = -1;
    int _cursorY = -1;
    int _markerX = 0;
    int _markerY = 0;
    QString _cursorText;
    bool _cursorValid = false;
    int _foregroundDragPixel = 0;
    int _backgroundDragPixel = 0;
    QColor _foregroundZoneColor;
    QColor _backgroundZoneColor;
    int _grabbedZone = 3;
};

}  // namespace ostrel
