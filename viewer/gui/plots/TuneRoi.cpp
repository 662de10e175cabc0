/*
 * Offers spin boxes for the numbers of the region and keeps them in step with the model's record.
 * Records arrive in _newStatisticsSlot, which sets limits and values of the matching page while
 * _blockAll keeps the boxes silent. A user's change takes the other way: the box calls its setter,
 * and _edit fetches the current record, changes it and sends it back. No copy of the record is
 * kept here, so the service stays the single source.
 */
#include "plots/TuneRoi.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>
#include <QStackedLayout>

#include <algorithm>

#include "model/OstrelService.h"

namespace ostrel {

namespace {

// The record holds the circle's angle in radians and its spin box works in degrees; these two
// convert at that border.
constexpr double DEGREES_TO_RADIANS = 0.017453292519943295;
constexpr double RADIANS_TO_DEGREES = 57.29577951308232;

// Hands the new grid back through the reference. The page owns the grid, and the stack takes over
// the page when it is added.
QWidget* newPage(QGridLayout*& grid) {
    auto* page = new QWidget;
    grid = new QGridLayout(page);
    return page;
}

}  // namespace

TuneRoi::TuneRoi(OstrelService* service) : _service(service) {
    _stack = new QStackedLayout(this);
    // Pages are found by shape code, so they must be added in the order none, line, box, circle,
    // centred circle. This first one is shown until a record selects another.
    _stack->addWidget(new QWidget);  // no region

    // Line and box pages: the same four boxes, each set with its own widgets.
    auto beginEndPage = [this](QSpinBox*(&boxes)[4], const QString& name) {
        // The array order is begin X, begin Y, end X, end Y, and _newStatisticsSlot relies on it
        // when it fills the boxes by index.
        QGridLayout* grid = nullptr;
        QWidget* page = newPage(grid);
        page->setObjectName(name);
        grid->addWidget(new QLabel(QStringLiteral("Begin (X,Y)")), 0, 0);
        grid->addWidget(new QLabel(QStringLiteral("End (X,Y)")), 1, 0);
        for (int i = 0; i < 4; ++i) boxes[i] = new QSpinBox;
        grid->addWidget(boxes[0], 0, 1);
        grid->addWidget(boxes[1], 0, 2);
        grid->addWidget(boxes[2], 1, 1);
        grid->addWidget(boxes[3], 1, 2);
        // The line and the box page share these setters, because both shapes use the same begin
        // and end fields of the record.
        connect(boxes[0], &QSpinBox::valueChanged, this, &TuneRoi::_setBeginX);
        connect(boxes[1], &QSpinBox::valueChanged, this, &TuneRoi::_setBeginY);
        connect(boxes[2], &QSpinBox::valueChanged, this, &TuneRoi::_setEndX);
        connect(boxes[3], &QSpinBox::valueChanged, this, &TuneRoi::_setEndY);
        _stack->addWidget(page);
    };
    beginEndPage(_lineBoxes, QStringLiteral("linePage"));
    beginEndPage(_boxBoxes, QStringLiteral("boxPage"));

    QGridLayout* grid = nullptr;
    QWidget* circlePage = newPage(grid);
    circlePage->setObjectName(QStringLiteral("circlePage"));
    _circleX = new QSpinBox;
    _circleY = new QSpinBox;
    _radius = new QSpinBox;
    _theta = new QDoubleSpinBox;
    _theta->setSuffix(QString(QChar(0x00B0)));
    grid->addWidget(new QLabel(QStringLiteral("Centre X")), 0, 0);
    grid->addWidget(_circleX, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Centre Y")), 0, 2);
    grid->addWidget(_circleY, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Radius")), 1, 0);
    grid->addWidget(_radius, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Theta")), 1, 2);
    grid->addWidget(_theta, 1, 3);
    connect(_circleX, &QSpinBox::valueChanged, this, &TuneRoi::_setCircleX);
    connect(_circleY, &QSpinBox::valueChanged, this, &TuneRoi::_setCircleY);
    connect(_radius, &QSpinBox::valueChanged, this, &TuneRoi::_setRadius);
    connect(_theta, &QDoubleSpinBox::valueChanged, this, &TuneRoi::_setCircleTheta);
    _stack->addWidget(circlePage);

    QWidget* powderPage = newPage(grid);
    powderPage->setObjectName(QStringLiteral("powderPage"));
    _innerRadius = new QSpinBox;
    _outerRadius = new QSpinBox;
    _powderX = new QDoubleSpinBox;
    _powderY = new QDoubleSpinBox;
    grid->addWidget(new QLabel(QStringLiteral("Inner Radius")), 0, 0);
    grid->addWidget(_innerRadius, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Outer Radius")), 1, 0);
    grid->addWidget(_outerRadius, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Centre X")), 2, 0);
    grid->addWidget(_powderX, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Centre Y")), 3, 0);
    grid->addWidget(_powderY, 3, 1);
    connect(_innerRadius, &QSpinBox::valueChanged, this, &TuneRoi::_setInnerRadius);
    connect(_outerRadius, &QSpinBox::valueChanged, this, &TuneRoi::_setOuterRadius);
    connect(_powderX, &QDoubleSpinBox::valueChanged, this, &TuneRoi::_setPowderX);
    connect(_powderY, &QDoubleSpinBox::valueChanged, this, &TuneRoi::_setPowderY);
    _stack->addWidget(powderPage);

    // Connected after the pages are built, since the slot blocks the boxes of every page,
    // whichever shape the record has.
    connect(_service, &OstrelService::newStatisticsSignal, this, &TuneRoi::_newStatisticsSlot);
}

int TuneRoi::currentPage() const { return _stack->currentIndex(); }

// Unblocking is unconditional, so calls do not nest: an inner pair would switch the signals on
// again too early.
void TuneRoi::_blockAll(bool block) {
    for (QSpinBox* box : _lineBoxes) box->blockSignals(block);
    for (QSpinBox* box : _boxBoxes) box->blockSignals(block);
    for (QSpinBox* box : {_circleX, _circleY, _radius, _innerRadius, _outerRadius}) box->blockSignals(block);
    for (QDoubleSpinBox* box : {_theta, _powderX, _powderY}) box->blockSignals(block);
}

void TuneRoi::_newStatisticsSlot(const StatisticsData& data) {
    // Must come before the limits as well as the values, because lowering a maximum can change a
    // value and emit valueChanged. Unblocked, filling the first box would already send an edit
    // while the others still hold old numbers.
    _blockAll(true);
    const QSize size = _service->imageSize();
    const int width = size.width(), height = size.height();
    switch (data.selection) {
        case StatisticsData::Line:
        case StatisticsData::Box: {
            QSpinBox* const* boxes = data.selection == StatisticsData::Line ? _lineBoxes : _boxBoxes;
            // Limits go first because setValue clamps to the range. A new spin box ends at 99, so
            // a begin X of 1500 would show as 99 if it were set before the maximum.
            boxes[0]->setMaximum(width);
            boxes[2]->setMaximum(width);
            boxes[1]->setMaximum(height);
            boxes[3]->setMaximum(height);
            boxes[0]->setValue(data.beginX);
            boxes[2]->setValue(data.endX);
            boxes[1]->setValue(data.beginY);
            boxes[3]->setValue(data.endY);
            break;
        }
        case StatisticsData::Circle:
            _circleX->setMaximum(width);
            _circleY->setMaximum(height);
            _radius->setMaximum(std::max(width, height));
            _theta->setRange(-180, 180);
            _circleX->setValue(data.circleX);
            _circleY->setValue(data.circleY);
            _radius->setValue(data.radius);
            // 1.5708 radians shows as 90.00. The rounding to two decimals stays in the box: with
            // signals blocked it is not written back to the record.
            _theta->setValue(data.circleTheta * RADIANS_TO_DEGREES);
            break;
        case StatisticsData::CentredCircle:
            _outerRadius->setMaximum(std::max(width, height));
            _outerRadius->setValue(data.outerRadius);
            _outerRadius->setMinimum(data.innerRadius);
            // The inner radius may go up to the outer one: with radii 80 and 120 this box accepts
            // values up to 120.
            _innerRadius->setMaximum(data.outerRadius);
            _innerRadius->setValue(data.innerRadius);
            _powderX->setMaximum(_service->image().width());
            _powderX->setValue(data.powderX);
            _powderY->setMaximum(_service->image().height());
            _powderY->setValue(data.powderY);
            break;
        default:
            break;
    }
    // Unknown codes show the empty page, as they do for a region without a shape.
    const int page = data.selection >= StatisticsData::None && data.selection <= StatisticsData::CentredCircle
                         ? int(data.selection)
                         : 0;
    _stack->setCurrentIndex(page);
    _blockAll(false);
}

// Applies one change to a fresh copy of the record and sends the whole record. Reading it anew
// each time keeps what others have changed since the last edit, and selection and regionDrawn pass
// through untouched by the setters below.
template <class Change>
void TuneRoi::_edit(Change change) {
    StatisticsData data = _service->statisticsData();
    change(data);
    _service->setStatisticsData(data);
}

void TuneRoi::_setBeginX(int v) {
    _edit([v](StatisticsData& d) { d.beginX = v; });
}
void TuneRoi::_setBeginY(int v) {
    _edit([v](StatisticsData& d) { d.beginY = v; });
}
void TuneRoi::_setEndX(int v) {
    _edit([v](StatisticsData& d) { d.endX = v; });
}
void TuneRoi::_setEndY(int v) {
    _edit([v](StatisticsData& d) { d.endY = v; });
}
void TuneRoi::_setCircleX(int v) {
    _edit([v](StatisticsData& d) { d.circleX = v; });
}
void TuneRoi::_setCircleY(int v) {
    _edit([v](StatisticsData& d) { d.circleY = v; });
}
void TuneRoi::_setRadius(int v) {
    _edit([v](StatisticsData& d) { d.radius = v; });
}
void TuneRoi::_setCircleTheta(double degrees) {
    // -45 degrees in the box is stored as about -0.785 radians.
    _edit([degrees](StatisticsData& d) { d.circleTheta = degrees * DEGREES_TO_RADIANS; });
}
void TuneRoi::_setInnerRadius(int v) {
    // Moves the outer box's lower limit along, so the outer radius cannot be set below the inner
    // one. Going from 80 to 90 with an outer radius of 120 leaves the 120 as it is.
    _outerRadius->setMinimum(v);
    _edit([v](StatisticsData& d) { d.innerRadius = v; });
}
void TuneRoi::_setOuterRadius(int v) {
    // The counterpart for the inner box: after the outer radius drops from 120 to 100, the inner
    // one can be raised to 100 at most.
    _innerRadius->setMaximum(v);
    _edit([v](StatisticsData& d) { d.outerRadius = v; });
}
void TuneRoi::_setPowderX(double v) {
    _edit([v](StatisticsData& d) { d.powderX = v; });
}
void TuneRoi::_setPowderY(double v) {
    _edit([v](StatisticsData& d) { d.powderY = v; });
}

}  // namespace ostrel
