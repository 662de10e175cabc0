#pragma once
// The coordinates of a view's region of interest in spin boxes, one page per
// shape (none, line, box, circle, powder ring). Every edit sends a changed
// copy of the model's record; every record the model announces is shown with
// the boxes' signals blocked, so showing never writes back.

#include <QWidget>

#include "records/ViewData.h"

class QDoubleSpinBox;
class QSpinBox;
class QStackedLayout;

namespace ostrel {

class OstrelService;

class TuneRoi : public QWidget {
    Q_OBJECT

public:
    explicit TuneRoi(OstrelService* service);

    // Index of the page shown: the shape code of the last record.
    int currentPage() const;

private slots:
    void _newStatisticsSlot(const ostrel::StatisticsData& data);
    void _setBeginX(int value);
    void _setBeginY(int value);
    void _setEndX(int value);
    void _setEndY(int value);
    void _setCircleX(int value);
    void _setCircleY(int value);
    void _setRadius(int value);
    void _setCircleTheta(double degrees);
    void _setInnerRadius(int value);
    void _setOuterRadius(int value);
    void _setPowderX(double value);
    void _setPowderY(double value);

private:
    template <class Change>
    void _edit(Change change);
    void _blockAll(bool block);

    OstrelService* _service;
    QStackedLayout* _stack = nullptr;
    // Line page and box page: begin x, begin y, end x, end y.
    QSpinBox* _lineBoxes[4] = {};
    QSpinBox* _boxBoxes[4] = {};
    QSpinBox* _circleX = nullptr;
    QSpinBox* _circleY = nullptr;
    QSpinBox* _radius = nullptr;
    QDoubleSpinBox* _theta = nullptr;
    QSpinBox* _innerRadius = nullptr;
    QSpinBox* _outerRadius = nullptr;
    QDoubleSpinBox* _powderX = nullptr;
    QDoubleSpinBox* _powderY = nullptr;
};

}  // namespace ostrel
