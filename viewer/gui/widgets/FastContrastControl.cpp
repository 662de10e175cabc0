#include "FastContrastControl.h"

namespace ostrel {

FastContrastControl::FastContrastControl(QWidget* parent, OstrelService* service)
    : DropDownWidget(parent), _service(service) {}

FastContrastControl::~FastContrastControl() = default;

QSize FastContrastControl::sizeHint() const { return QSize(200, 30); }
void FastContrastControl::exec() { DropDownWidget::exec(); }
void FastContrastControl::mousePressEvent(QMouseEvent*) {}
void FastContrastControl::mouseMoveEvent(QMouseEvent*) {}
void FastContrastControl::mouseReleaseEvent(QMouseEvent*) {}
void FastContrastControl::paintEvent(QPaintEvent*) {}
void FastContrastControl::_setThresholdValues() {}
void FastContrastControl::_finished() {}

}  // namespace ostrel
