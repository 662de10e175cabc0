/*
 * Lets the user pick one region shape or none, with the model deciding what is shown as checked. A
 * toggle goes through _sendSelection to the service, and the announced record comes back to
 * _newStatisticsSlot, which moves the check mark. _current is the box of the announced shape, or
 * null without one. The slot changes boxes with their signals blocked; otherwise following the
 * model would send new selections to it.
 */
#include "plots/RoiSelector.h"

#include <QCheckBox>
#include <QGridLayout>

#include "model/OstrelService.h"

namespace ostrel {

RoiSelector::RoiSelector(OstrelService* service) : _service(service) {
    setEnabled(false);
    _lineBox = new QCheckBox(QStringLiteral("Line Plot"));
    _boxBox = new QCheckBox(QStringLiteral("Box Plot"));
    _circleBox = new QCheckBox(QStringLiteral("Circle Plot"));
    _centredCircleBox = new QCheckBox(QStringLiteral("Powder Plot"));
    connect(_lineBox, &QCheckBox::toggled, this, &RoiSelector::_toggledLineSlot);
    connect(_boxBox, &QCheckBox::toggled, this, &RoiSelector::_toggledBoxSlot);
    connect(_circleBox, &QCheckBox::toggled, this, &RoiSelector::_toggledCircleSlot);
    connect(_centredCircleBox, &QCheckBox::toggled, this, &RoiSelector::_toggledCentredCircleSlot);

    auto* layout = new QGridLayout(this);
    layout->addWidget(_lineBox, 0, 0);
    layout->addWidget(_boxBox, 0, 1);
    layout->addWidget(_circleBox, 1, 0);
    layout->addWidget(_centredCircleBox, 1, 1);

    connect(_service, &OstrelService::newImageSignal, this, &RoiSelector::_newImageSlot);
    connect(_service, &OstrelService::newStatisticsSignal, this, &RoiSelector::_newStatisticsSlot);
    // A shape chosen before the selector existed shows checked. The stored
    // copy starts without a shape, so any other shape is taken.
    _newStatisticsSlot(_service->statisticsData());
    // Built beside a view that already shows an image: enabled at once.
    _newImageSlot();
}

void RoiSelector::_newImageSlot() {
    // Nothing in this class disables the boxes again, so they stay usable once an image has been
    // seen.
    if (_service->imageLoaded()) setEnabled(true);
}

QCheckBox* RoiSelector::_boxOf(StatisticsData::Selection selection) const {
    switch (selection) {
        case StatisticsData::Line:
            return _lineBox;
        case StatisticsData::Box:
            return _boxBox;
        case StatisticsData::Circle:
            return _circleBox;
        case StatisticsData::CentredCircle:
            return _centredCircleBox;
        default:
            return nullptr;
    }
}

void RoiSelector::_newStatisticsSlot(const StatisticsData& data) {
    // Compares shapes only; a record with the same shape is not copied, so just the selection of
    // the stored copy is kept current.
    if (data.selection != _statisticsData.selection) {
        _statisticsData = data;
        if (_current) {
            // When Box is ticked while Line is current, unticking Line unblocked would send None
            // and undo the new choice. The former blocking state is put back afterwards.
            const bool blocked = _current->blockSignals(true);
            _current->setChecked(false);
            _current->blockSignals(blocked);
        }
        _current = _boxOf(data.selection);
    }
    // Runs for an unchanged shape too, so a box the user has just cleared is ticked again if the
    // model announces the same shape.
    if (_current) {
        const bool blocked = _current->blockSignals(true);
        _current->setChecked(true);
        _current->blockSignals(blocked);
    }
}

void RoiSelector::_sendSelection(StatisticsData::Selection selection, bool checked) {
    // Starts from the model's whole record, so the positions stored for the shapes survive a
    // change of selection.
    StatisticsData data = _service->statisticsData();
    data.selection = checked ? selection : StatisticsData::None;
    data.regionDrawn = false;  // not yet placed on the image
    _service->setStatisticsData(data);
}

void RoiSelector::_toggledLineSlot(bool checked) { _sendSelection(StatisticsData::Line, checked); }
void RoiSelector::_toggledBoxSlot(bool checked) { _sendSelection(StatisticsData::Box, checked); }
void RoiSelector::_toggledCircleSlot(bool checked) { _sendSelection(StatisticsData::Circle, checked); }
void RoiSelector::_toggledCentredCircleSlot(bool checked) {
    _sendSelection(StatisticsData::CentredCircle, checked);
}

}  // namespace ostrel
