/*
 * Offers the service's colour tables as exclusive radio buttons with an invert box, and keeps both
 * in step with the view's contrast record. User input travels outward: the handlers copy the
 * record, swap its table and give it back to the service. Changes come inward through
 * newContrastSignal, and the controls are then set with their signals blocked, so that showing a
 * record does not write one.
 */
#include "bars/ColorModeSelector.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QtGlobal>

#include <yimage/YColorTable.h>

#include "model/OstrelService.h"

namespace ostrel {

using halvren::imglib::YColorTable;

ColorModeSelector::ColorModeSelector(OstrelService* service)
    : QWidget(nullptr), _service(service), _buttonGroup(nullptr), _invertBox(nullptr) {
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    setLayout(grid);
    _buttonGroup = new QButtonGroup(this);
    _buttonGroup->setExclusive(true);

    const OstrelService::ColorTables tables = _service->colorTables();
    int index = 0;
    for (const YColorTable* table : tables) {
        auto* button = new QRadioButton(QString::fromStdString(table->identifier()));
        button->setStyleSheet(QStringLiteral("QRadioButton { color: white;}"));
        // The group does not own its buttons; the grid, already installed on this widget, makes
        // them its children.
        _buttonGroup->addButton(button);
        _tableToButton.insert(table, button);
        _buttonToTable.insert(button, table);
        grid->addWidget(button, index / 2, index % 2, Qt::AlignLeft);
        ++index;
    }
    _invertBox = new QCheckBox(tr("Invert Color"));
    // The first row below the buttons: 5 tables fill rows 0 to 2, and 5 / 2 + 5 % 2 gives row 3.
    grid->addWidget(_invertBox, static_cast<int>(tables.size()) / 2 + static_cast<int>(tables.size()) % 2, 0);

    if (!_service->imageLoaded()) {
        for (QAbstractButton* button : _buttonGroup->buttons()) button->setEnabled(false);
        _invertBox->setEnabled(false);
    }

    _setContrastSlot(_service->contrastData());

    connect(_buttonGroup, &QButtonGroup::buttonClicked, this, &ColorModeSelector::_buttonClickedSlot);
    connect(_invertBox, &QAbstractButton::toggled, this, &ColorModeSelector::_toggleInverse);
    connect(_service, &OstrelService::newContrastSignal, this, &ColorModeSelector::_setContrastSlot);
    connect(_service, &OstrelService::newImageSignal, this, &ColorModeSelector::_newImageSlot);
}

// Looks the table up by address, not by content. On null or an unlisted table it warns and returns
// null, and the caller then leaves the checked button as it was.
QAbstractButton* ColorModeSelector::_buttonOf(const YColorTable* table) const {
    QAbstractButton* button = _tableToButton.value(table, nullptr);
    if (!button)
        qWarning("ColorModeSelector: the view's colour table %s is not offered",
                 table ? table->identifier().c_str() : "(none)");
    return button;
}

void ColorModeSelector::_setContrastSlot(ostrel::ContrastData contrast) {
    const YColorTable* key = nullptr;
    if (const YColorTable* table = contrast.colorTable) {
        // An inverted table is looked up through its counterpart, while the box carries the
        // inversion.
        key = table->inverse() ? table->inverseTable() : table;
        _service->setDefaultColorTable(table);
        // Unblocked, setChecked would emit toggled and run _toggleInverse, which sets the record
        // again while it is still being shown.
        const QSignalBlocker blocker(_invertBox);
        _invertBox->setChecked(table->inverse());
    } else {
        key = _service->defaultColorTable();
        const QSignalBlocker blocker(_invertBox);
        _invertBox->setChecked(false);
    }
    if (QAbstractButton* button = _buttonOf(key)) {
        const QSignalBlocker blocker(button);
        button->setChecked(true);
    }
}

void ColorModeSelector::_buttonClickedSlot(QAbstractButton* button) {
    const YColorTable* table = _buttonToTable.value(button, nullptr);
    if (!table) return;
    // A table without an inverse is set as it is, even with the box checked.
    if (_invertBox->isChecked() && table->inverseTable()) table = table->inverseTable();
    ContrastData contrast = _service->contrastData();
    contrast.colorTable = table;
    _service->setContrastData(contrast);
}

void ColorModeSelector::_toggleInverse(bool on) {
    ContrastData contrast = _service->contrastData();
    const YColorTable* table = contrast.colorTable;
    // The table is swapped only if its state differs from the box: with on true, an already
    // inverted table stays. The record is set again either way.
    if (table && table->inverse() != on && table->inverseTable()) contrast.colorTable = table->inverseTable();
    _service->setContrastData(contrast);
}

void ColorModeSelector::_newImageSlot() {
    if (!_service->imageLoaded()) return;
    for (QAbstractButton* button : _buttonGroup->buttons()) button->setEnabled(true);
    _invertBox->setEnabled(true);
    _setContrastSlot(_service->contrastData());
}

}  // namespace ostrel
