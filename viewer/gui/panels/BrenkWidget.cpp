#include "BrenkWidget.h"

namespace ostrel {

BrenkWidget::BrenkWidget(QWidget* parent) : QWidget(parent) {}
void BrenkWidget::setHost(QString, int, double) {}
void BrenkWidget::_setHost(QString) {}
void BrenkWidget::_setPort(QString) {}
void BrenkWidget::_setMinPause(QString) {}
void BrenkWidget::_update() {}
void BrenkWidget::_colourAddress() {}

}  // namespace ostrel
