#include "ColorModeSelector.h"

#include <QAbstractButton>
#include <QButtonGroup>

namespace ostrel {

ColorModeSelector::ColorModeSelector(OstrelService* service)
    : _service(service), _buttonGroup(new QButtonGroup(this)), _invertBox(nullptr) {}
void ColorModeSelector::_setContrastSlot(ostrel::ContrastData) {}
void ColorModeSelector::_buttonClickedSlot(QAbstractButton*) {}
void ColorModeSelector::_toggleInverse(bool) {}
void ColorModeSelector::_newImageSlot() {}
QAbstractButton* ColorModeSelector::_buttonOf(const halvren::imglib::YColorTable* table) const {
    return _tableToButton.value(table);
}

}  // namespace ostrel
