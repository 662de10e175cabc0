#pragma once
// The result panel of a view's region of interest: one page per shape code
// (none, line, box, circle, centred circle), each with a result table over
// its plot (two plots for the box), filled from the view model's region
// result whenever the model announces a region record.

#include <QWidget>

#include "records/ViewData.h"
#include "roi/RoiComputer.h"

class QStackedLayout;

namespace ostrel {

class OstrelService;
class Plotter;
class ResultField;

class RoiPlotter : public QWidget {
    Q_OBJECT

public:
    explicit RoiPlotter(OstrelService* service);
    RoiPlotter(const RoiPlotter&) = delete;
    RoiPlotter& operator=(const RoiPlotter&) = delete;

    QSize sizeHint() const override;

    // Index of the page shown: the shape code of the last record.
    int currentPage() const;

private slots:
    void _newStatisticsSlot(const ostrel::StatisticsData& data);
    void _newImageSlot();

private:
    OstrelService* _service;
    // The tables point into these two: assigned in place, never replaced.
    StatisticsData _statisticsData;
    RoiStatistics _roiStatistics;
    ResultField* _lineResults = nullptr;
    ResultField* _boxResults = nullptr;
    ResultField* _circleResults = nullptr;
    ResultField* _centredCircleResults = nullptr;
    QStackedLayout* _stack = nullptr;
    Plotter* _linePlot = nullptr;
    Plotter* _boxXPlot = nullptr;
    Plotter* _boxYPlot = nullptr;
    Plotter* _circlePlot = nullptr;
    Plotter* _centredCirclePlot = nullptr;
};

}  // namespace ostrel
