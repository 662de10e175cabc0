/*
 * Wraps one child widget and, while it is a top-level window, lets the user drag it by any point.
 * An event filter on the whole application feeds the mouse handlers, since a press on the child
 * would otherwise not reach them. The handlers do nothing while the container is embedded, and
 * drops and closes are only signalled: the receiver decides what follows.
 */
#include "widgets/FloatingContainer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>

namespace ostrel {

FloatingContainer::FloatingContainer(QWidget* child, QWidget* parent) : QWidget(parent), _child(child) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(false);
    qApp->installEventFilter(this);
    // setParent hides a widget, so the child has to be shown again.
    _child->setParent(this);
    _child->show();
}

FloatingContainer::~FloatingContainer() = default;

bool FloatingContainer::eventFilter(QObject* watched, QEvent* event) {
    // Only while this is a window of its own: a press anywhere in it, on the
    // child too, starts a drag of the window.
    if (isWindow()) {
        switch (event->type()) {
            case QEvent::MouseMove:
                mouseMoveEvent(static_cast<QMouseEvent*>(event));
                break;
            case QEvent::MouseButtonPress:
                mousePressEvent(static_cast<QMouseEvent*>(event));
                break;
            case QEvent::MouseButtonRelease:
                mouseReleaseEvent(static_cast<QMouseEvent*>(event));
                break;
            default:
                break;
        }
    }
    // The base filter returns false, so the child still receives the event.
    return QWidget::eventFilter(watched, event);
}

QSize FloatingContainer::sizeHint() const { return _child->sizeHint(); }

QSize FloatingContainer::minimumSizeHint() const { return _child->minimumSizeHint(); }

void FloatingContainer::mousePressEvent(QMouseEvent* event) {
    if (!isWindow() || !(event->buttons() & Qt::LeftButton)) return;
    // Measured from pos(), the same origin move() uses: a window at (100, 100) pressed at (130,
    // 110) stores (30, 10), and a pointer at (150, 115) then moves it to (120, 105).
    const QPoint offset = event->globalPosition().toPoint() - pos();
    _pressOffsetX = offset.x();
    _pressOffsetY = offset.y();
}

void FloatingContainer::mouseMoveEvent(QMouseEvent* event) {
    if (!isWindow() || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint global = event->globalPosition().toPoint();
    // The filter also delivers moves over other windows of the application; those outside this
    // frame are ignored.
    if (frameGeometry().contains(global)) move(global - QPoint(_pressOffsetX, _pressOffsetY));
}

void FloatingContainer::mouseReleaseEvent(QMouseEvent* event) {
    if (!isWindow()) return;
    if (frameGeometry().contains(event->globalPosition().toPoint())) emit dropped();
}

void FloatingContainer::resizeEvent(QResizeEvent* event) {
    // There is no layout, so the child is sized to fill the container by hand.
    _child->setGeometry(0, 0, width(), height());
    QWidget::resizeEvent(event);
}

void FloatingContainer::closeEvent(QCloseEvent* event) {
    // Closing the window puts the child back; the window itself stays.
    event->ignore();
    emit closed();
}

}  // namespace ostrel
