#include "plots/RoiPlotter.h"

#include <QStackedLayout>
#include <QVBoxLayout>

#include "model/OstrelService.h"
#include "plots/Plotter.h"
#include "plots/ResultField.h"

namespace ostrel {

namespace {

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

    const bool& defined = _statisticsData.regionDrawn;
    RoiStatistics& r = _roiStatistics;
    auto add = [&defined](ResultField* field, const char* name, double* value, unsigned column,
                          unsigned row) {
        field->addVar(QString::fromLatin1(name), defined, std::vector<double*>{value}, {}, 4, column, row);
    };

    _linePlot = new Plotter(330, 200, 20);
    _lineResults = new ResultField;
    add(_lineResults, "Integral", &r.integral, 0, 0);
    add(_lineResults, "Mean", &r.mean, 0, 1);
    add(_lineResults, "Sigma", &r.sigma, 0, 2);
    add(_lineResults, "Length", &r.length, 1, 0);
    add(_lineResults, "Min", &r.min, 1, 1);
    add(_lineResults, "Max", &r.max, 1, 2);
    layouts[1]->addWidget(_lineResults);
    layouts[1]->addWidget(_linePlot);

    _boxXPlot = new Plotter(330, 200, 20);
    _boxYPlot = new Plotter(330, 200, 20);
    _boxResults = new ResultField;
    add(_boxResults, "Integral", &r.integral, 0, 0);
    add(_boxResults, "Mean", &r.mean, 0, 1);
    add(_boxResults, "Sigma", &r.sigma, 0, 2);
    _boxResults->addCountVar(QStringLiteral("Area"), defined, &r.area, 4, 1, 0);
    add(_boxResults, "Min", &r.min, 1, 1);
    add(_boxResults, "Max", &r.max, 1, 2);
    layouts[2]->addWidget(_boxResults);
    layouts[2]->addWidget(_boxXPlot);
    layouts[2]->addWidget(_boxYPlot);

    _circlePlot = new Plotter(330, 200, 20);
    _circleResults = new ResultField;
    _circleResults->addVar(QStringLiteral("Intensity"), defined, std::vector<double*>{&r.netIntensity},
                           {&r.netIntensityError}, 4, 0, 0);
    add(_circleResults, "Integral", &r.integral, 0, 1);
    add(_circleResults, "BG", &r.backgroundMean, 1, 1);
    add(_circleResults, "Mean", &r.mean, 0, 2);
    add(_circleResults, "Sigma", &r.sigma, 1, 2);
    _circleResults->addCountVar(QStringLiteral("Area"), defined, &r.area, 4, 0, 3);
    add(_circleResults, "Min", &r.min, 0, 4);
    add(_circleResults, "Max", &r.max, 1, 4);
    _circleResults->addVar(QStringLiteral("Centroid"), defined,
                           std::vector<double*>{&r.centroidX, &r.centroidY}, {}, 5, 0, 5);
    layouts[3]->addWidget(_circleResults);
    layouts[3]->addWidget(_circlePlot);

    _centredCirclePlot = new Plotter(330, 200, 20);
    _centredCircleResults = new ResultField;
    add(_centredCircleResults, "Integral", &r.integral, 0, 0);
    add(_centredCircleResults, "Mean", &r.mean, 0, 1);
    add(_centredCircleResults, "Sigma", &r.sigma, 0, 2);
    _centredCircleResults->addCountVar(QStringLiteral("Area"), defined, &r.area, 4, 1, 0);
    add(_centredCircleResults, "Min", &r.min, 1, 1);
    add(_centredCircleResults, "Max", &r.max, 1, 2);
    layouts[4]->addWidget(_centredCircleResults);
    layouts[4]->addWidget(_centredCirclePlot);

    _stack = new QStackedLayout;
    for (int k = 0; k < 5; ++k) _stack->insertWidget(k, pages[k]);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(_stack);

    connect(_service, &OstrelService::newImageSignal, this, &RoiPlotter::_newImageSlot);
    connect(_service, &OstrelService::newStatisticsSignal, this, &RoiPlotter::_newStatisticsSlot);
}

QSize RoiPlotter::sizeHint() const { return _stack->sizeHint(); }

int RoiPlotter::currentPage() const { return _stack->currentIndex(); }

void RoiPlotter::_newImageSlot() {}

void RoiPlotter::_newStatisticsSlot(const StatisticsData& data) {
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
        return;
    }
    _statisticsData = data;
    _roiStatistics = _service->roiStatistics();
    for (Plotter* plot : {_linePlot, _boxXPlot, _boxYPlot, _circlePlot, _centredCirclePlot})
        plot->clearPlot();
    _stack->setCurrentIndex(page);

    if (_statisticsData.regionDrawn) {
        const RoiStatistics& r = _roiStatistics;
        const QString x1 = utf8(r.plot1Labels, 0), y1 = utf8(r.plot1Labels, 1);
        const QString x2 = utf8(r.plot2Labels, 0), y2 = utf8(r.plot2Labels, 1);
        switch (_statisticsData.selection) {
            case StatisticsData::Line: {
                _linePlot->clearPlot();
                const std::vector<double>& spots = r.lineSpotsDistance;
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
