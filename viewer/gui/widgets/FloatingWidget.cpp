#include "FloatingWidget.h"

#include "FloatingContainer.h"

namespace ostrel {

FloatingWidget::FloatingWidget(QWidget* child, const QString&, const QColor&, QWidget* parent)
    : QWidget(parent), _child(child) {}

FloatingWidget::~FloatingWidget() = default;

bool FloatingWidget::childIsCatched() const { return _container ? _catched : false; }
QWidget* FloatingWidget::child() const { return _child; }
bool FloatingWidget::eventFilter(QObject* watched, QEvent* event) {
    return QWidget::eventFilter(watched, event);
}
QSize FloatingWidget::sizeHint() const { return QWidget::sizeHint(); }
QSize FloatingWidget::minimumSizeHint() const { return QWidget::minimumSizeHint(); }
void FloatingWidget::releaseChild(QPoint) {}
void FloatingWidget::releaseChild(bool, QPoint) {}
void FloatingWidget::catchChild() {}
void FloatingWidget::mouseMoveEvent(QMouseEvent*) {}
void FloatingWidget::leaveEvent(QEvent*) {}
void FloatingWidget::resizeEvent(QResizeEvent*) {}
void FloatingWidget::showEvent(QShowEvent*) {}
void FloatingWidget::hideEvent(QHideEvent*) {}
void FloatingWidget::_catchDropped() {}

}  // namespace ostrel
