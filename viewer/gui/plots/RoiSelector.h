#pragma once
// The shape of a view's region of interest: four check boxes (line, box,
// circle, powder ring) that act as one exclusive group which can also be
// cleared. The region itself is the view model's record; every toggle sends a
// changed copy to the model, and the boxes follow what the model announces.

#include <QWidget>

#include "records/ViewData.h"

class QCheckBox;

namespace ostrel {

class OstrelService;

class RoiSelector : public QWidget {
    Q_OBJECT

public:
    explicit RoiSelector(OstrelService* service);

private slots:
    void _newImageSlot();
    void _newStatisticsSlot(const ostrel::StatisticsData& data);
    void _toggledLineSlot(bool checked);
    void _toggledBoxSlot(bool checked);
    void _toggledCircleSlot(bool checked);
    void _toggledCentredCircleSlot(bool checked);

private:
    void _sendSelection(StatisticsData::Selection selection, bool checked);
    QCheckBox* _boxOf(StatisticsData::Selection selection) const;

    OstrelService* _service;
    StatisticsData _statisticsData;
    QCheckBox* _lineBox = nullptr;
    QCheckBox* _boxBox = nullptr;
    QCheckBox* _circleBox = nullptr;
    QCheckBox* _centredCircleBox = nullptr;
    QCheckBox* _current = nullptr;
};

}  // namespace ostrel
