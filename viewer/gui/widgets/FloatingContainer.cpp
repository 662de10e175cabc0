#include "FloatingContainer.h"

namespace ostrel {

FloatingContainer::FloatingContainer(QWidget* child, QWidget* parent) : QWidget(parent), _child(child) {
    _child->setParent(this);
}

FloatingContainer::~FloatingContainer() = default;

bool FloatingContainer::eventFilter(QObject* watched, QEvent* event) {
    return QWidget::eventFilter(watched, event);
}
QSize FloatingContainer::sizeHint() const { return _child->sizeHint(); }
QSize FloatingContainer::minimumSizeHint() const { return _child->minimumSizeHint(); }
void FloatingContainer::mousePressEvent(QMouseEvent*) {}
void FloatingContainer::mouseReleaseEvent(QMouseEvent*) {}
void FloatingContainer::mouseMoveEvent(QMouseEvent*) {}
void FloatingContainer::resizeEvent(QResizeEvent*) {}
void FloatingContainer::closeEvent(QCloseEvent* event) { QWidget::closeEvent(event); }

}  // namespace ostrel
