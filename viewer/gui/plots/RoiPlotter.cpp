/*
 * Shows the region result on a stack of pages, where the page index is the numeric shape code. The
 * constructor builds the tables over addresses inside _statisticsData and _roiStatistics.
 * _newStatisticsSlot later copies the record and the numbers into these members, clears the plots,
 * switches the page and fills the plots of the current shape. The tables need no call of their
 * own: they read the members again when they are painted. While the model still computes, the slot
 * does no more than follow a change of shape.
 */
#include "plots/RoiPlotter.h"

#include <QStackedLayout>
#include <QVBoxLayout>

#include "model/OstrelService.h"
#include "plots/Plotter.h"
#include "plots/ResultField.h"
#include "roi/RoiResultFields.h"

namespace ostrel {

namespace {

// Gives an empty string for an index past the end, so label lists shorter than the plots or arrows
// need are accepted.
QString utf8(const std::vector<std::string>& texts, size_t i) {
    return i < texts.size() ? QString::fromUtf8(texts[i].data(), qsizetype(texts[i].size())) : QString();
}

}  // namespace

RoiPlotter::RoiPlotter(OstrelService* service) : _service(service) {
    QWidget* pages[5];
    QVBoxLayout* layouts[5];
    for (int k = 0; k < 5; ++k) {
        pages[k] = new QWidget;
        layouts[k] = new QVBoxLayout(pages[k]);
        layouts[k]->setContentsMargins(0, 0, 0, 0);
    }

    // The fields of a shape's result, over the numbers of _roiStatistics.
    auto results = [this](StatisticsData::Selection shape) {
        auto* results = new ResultField;
        // Refers to the member and not to a local copy, because the addresses taken below are read
        // long after this lambda has returned.
        RoiStatistics& r = _roiStatistics;
        for (const RoiResultField& field : roiResultFields(shape)) {
            // A count has one value and no uncertainty, so second and error are not looked at
            // here.
            if (field.count) {
                results->addCountVar(QString::fromLatin1(field.name), _statisticsData.regionDrawn,
                                     &(r.*field.value), field.precision, field.column, field.row);
                continue;
            }
            // The field table holds member pointers; applying one to r gives the address of that
            // number inside _roiStatistics.
            std::vector<double*> values{&(r.*field.value)};
            if (field.second) values.push_back(&(r.*field.second));
            std::vector<double*> errors;
            // The single error has index 0 and so is shown with the first value, even when the
            // field has a second one.
            if (field.error) errors.push_back(&(r.*field.error));
            results->addVar(QString::fromLatin1(field.name), _statisticsData.regionDrawn, values, errors,
                            field.precision, field.column, field.row);
        }
        return results;
    };

    // At this minimum size the margin of 20 leaves a plot area of 330 - 55 - 20 = 255 by 200 - 20
    // - 40 = 140 pixels.
    _linePlot = new Plotter(330, 200, 20);
    _lineResults = results(StatisticsData::Line);
    layouts[1]->addWidget(_lineResults);
    layouts[1]->addWidget(_linePlot);

    _boxXPlot = new Plotter(330, 200, 20);
    _boxYPlot = new Plotter(330, 200, 20);
    _boxResults = results(StatisticsData::Box);
    layouts[2]->addWidget(_boxResults);
    layouts[2]->addWidget(_boxXPlot);
    layouts[2]->addWidget(_boxYPlot);

    _circlePlot = new Plotter(330, 200, 20);
    _circleResults = results(StatisticsData::Circle);
    layouts[3]->addWidget(_circleResults);
    layouts[3]->addWidget(_circlePlot);

    _centredCirclePlot = new Plotter(330, 200, 20);
    _centredCircleResults = results(StatisticsData::CentredCircle);
    layouts[4]->addWidget(_centredCircleResults);
    layouts[4]->addWidget(_centredCirclePlot);

    _stack = new QStackedLayout;
    // The insertion order must match the shape codes, since _newStatisticsSlot uses the code as
    // the index. Page 0 has no widgets and serves as the blank page.
    for (int k = 0; k < 5; ++k) _stack->insertWidget(k, pages[k]);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(_stack);

    connect(_service, &OstrelService::newImageSignal, this, &RoiPlotter::_newImageSlot);
    connect(_service, &OstrelService::newStatisticsSignal, this, &RoiPlotter::_newStatisticsSlot);
}

// A stacked layout hints at the largest of its pages, so the hint does not jump when the shape
// changes.
QSize RoiPlotter::sizeHint() const { return _stack->sizeHint(); }

int RoiPlotter::currentPage() const { return _stack->currentIndex(); }

void RoiPlotter::_newImageSlot() {}

void RoiPlotter::_newStatisticsSlot(const StatisticsData& data) {
    // A code outside the known shapes falls back to the blank page.
    const int page = data.selection >= StatisticsData::None && data.selection <= StatisticsData::CentredCircle
                         ? int(data.selection)
                         : 0;
    if (_service->roiStatisticsPending()) {
        // The numbers of this shape are still being computed: the page
        // follows at once, without the numbers of another shape (names only),
        // the rest with the record that brings them.
        if (page != _stack->currentIndex()) {
            _statisticsData = data;
            _statisticsData.defined = false;
            for (Plotter* plot : {_linePlot, _boxXPlot, _boxYPlot, _circlePlot, _centredCirclePlot})
                plot->clearPlot();
            _stack->setCurrentIndex(page);
            update();
        }
        // With the shape unchanged nothing has been touched: the previous result stays visible
        // until a record arrives with no computation pending.
        return;
    }
    _statisticsData = data;
    _roiStatistics = _service->roiStatistics();
    // Clears the hidden pages' plots too, so that no old curve reappears when its shape is chosen
    // again.
    for (Plotter* plot : {_linePlot, _boxXPlot, _boxYPlot, _circlePlot, _centredCirclePlot})
        plot->clearPlot();
    _stack->setCurrentIndex(page);

    // A shape that is chosen but not yet placed stops here: its plots stay empty and its table
    // shows names without values.
    if (_statisticsData.regionDrawn) {
        const RoiStatistics& r = _roiStatistics;
        const QString x1 = utf8(r.plot1Labels, 0), y1 = utf8(r.plot1Labels, 1);
        const QString x2 = utf8(r.plot2Labels, 0), y2 = utf8(r.plot2Labels, 1);
        switch (_statisticsData.selection) {
            case StatisticsData::Line: {
                _linePlot->clearPlot();
                const std::vector<double>& spots = r.lineSpotsDistance;
                // Neighbouring spots form the arrows: distances 2, 5 and 9 give 2 to 5 and 5 to 9,
                // with strings 0 and 1. Writing i + 1 < size() also copes with an empty list,
                // where size() - 1 would wrap around.
                for (size_t i = 0; i + 1 < spots.size(); ++i)
                    _linePlot->addLeftRightArrow(spots[i], spots[i + 1], utf8(r.lineSpotsString, i));
                _linePlot->setPlot(r.plot1, 10, 10, x1, y1);
                break;
            }
            case StatisticsData::Box:
                _boxXPlot->setPlot(r.plot1, 10, 10, x1, y1);
                _boxYPlot->setPlot(r.plot2, 10, 10, x2, y2);
                break;
            case StatisticsData::Circle:
                _circlePlot->setPlot(r.plot1, 10, 10, x1, y1);
                break;
            case StatisticsData::CentredCircle:
                if (_statisticsData.centredCircleDefined())
                    _centredCirclePlot->setPlot(r.plot1, 10, 10, x1, y1);
                break;
            default:
                break;
        }
    }
    update();
}

}  // namespace ostrel
