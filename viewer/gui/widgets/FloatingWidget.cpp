/*
 * Switches a container between two states, embedded in this holder or a window of its own, with
 * _catched as the record of which one holds. An application-wide filter tracks the left button and
 * the last pointer position, and leaveEvent uses them to pop the child out. The container's closed
 * and dropped signals lead back to catchChild. Both switches return early when their state already
 * holds, so repeated signals do no harm.
 */
#include "widgets/FloatingWidget.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPalette>

#include "widgets/FloatingContainer.h"

namespace ostrel {

FloatingWidget::FloatingWidget(QWidget* child, const QString& title, const QColor& color, QWidget* parent)
    : QWidget(parent), _child(child) {
    // Moves over the child go to the child, not to this holder; the filter sees them as well.
    qApp->installEventFilter(this);
    setMouseTracking(true);
    setAutoFillBackground(false);

    _container = new FloatingContainer(child, this);
    _container->setPalette(QPalette(color));
    _container->setWindowTitle(title);
    // Queued: both signals come from inside an event of the window itself,
    // and taking the child back destroys that window's native part, which
    // must not happen while the window is still delivering the event.
    connect(_container, &FloatingContainer::closed, this, &FloatingWidget::catchChild, Qt::QueuedConnection);
    connect(_container, &FloatingContainer::dropped, this, &FloatingWidget::_catchDropped,
            Qt::QueuedConnection);
    // _catched is still false here, so this call does the first embedding instead of returning
    // early.
    catchChild();
}

FloatingWidget::~FloatingWidget() {
    // A released window has no parent; a caught one goes with this widget
    // anyway.
    if (_container) _container->deleteLater();
}

bool FloatingWidget::childIsCatched() const { return _container ? _catched : false; }

QWidget* FloatingWidget::child() const { return _child; }

bool FloatingWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) mouseMoveEvent(static_cast<QMouseEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

// While the child is out, QWidget's own hint applies; with no layout here it is invalid, so the
// holder asks for no room.
QSize FloatingWidget::sizeHint() const {
    return _container && _catched ? _child->sizeHint() : QWidget::sizeHint();
}

QSize FloatingWidget::minimumSizeHint() const {
    return _container && _catched ? _child->minimumSizeHint() : QWidget::minimumSizeHint();
}

void FloatingWidget::releaseChild(QPoint pos) {
    if (!_container || !_catched) return;
    // Set before the container is reparented, so that a leave event arriving meanwhile cannot
    // release it a second time.
    _catched = false;
    // Without a parent the container becomes a window; setParent also hides it, hence the show()
    // below.
    _container->setParent(nullptr);
    _container->setAutoFillBackground(true);
    if (!pos.isNull()) {
        _container->move(pos);
    } else {
        const QWidget* top = window();
        // For a window whose contents start at (100, 50) and are 800 wide, this gives (900, 50).
        _container->move(top->mapToGlobal(QPoint(top->width(), 0)));
    }
    _container->show();
    update();
    updateGeometry();
    emit released(true);
}

void FloatingWidget::releaseChild(bool enabled, QPoint pos) {
    if (enabled)
        releaseChild(pos);
    else
        catchChild();
}

void FloatingWidget::catchChild() {
    if (!_container || _catched) return;
    _catched = true;
    _container->setParent(this);
    // resizeEvent skips a released container, so it takes the holder's present size here.
    _container->setGeometry(0, 0, width(), height());
    _container->setAutoFillBackground(false);
    _container->show();
    update();
    updateGeometry();
    emit released(false);
}

// Reached through the filter for moves anywhere in the application, and directly for moves over
// the holder.
void FloatingWidget::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        const QPoint global = event->globalPosition().toPoint();
        _lastGlobalX = global.x();
        _lastGlobalY = global.y();
        _leftButtonHeld = true;
    } else {
        _lastGlobalX = 0;
        _lastGlobalY = 0;
        _leftButtonHeld = false;
    }
}

void FloatingWidget::leaveEvent(QEvent* event) {
    // A drag from the embedded child across the edge pops it out where the
    // pointer left.
    if (_leftButtonHeld && childIsCatched()) releaseChild(QPoint(_lastGlobalX, _lastGlobalY));
    QWidget::leaveEvent(event);
}

void FloatingWidget::resizeEvent(QResizeEvent* event) {
    if (_container && _catched) _container->setGeometry(0, 0, width(), height());
    QWidget::resizeEvent(event);
}

void FloatingWidget::showEvent(QShowEvent* event) {
    // A released window has no parent to follow, so showing and hiding are passed on to it by
    // hand.
    if (_container) _container->show();
    QWidget::showEvent(event);
}

void FloatingWidget::hideEvent(QHideEvent* event) {
    if (_container) _container->hide();
    QWidget::hideEvent(event);
}

void FloatingWidget::_catchDropped() {
    // The slot runs queued, so this is the pointer's position now, not at the release; a drop
    // outside the holder leaves the window out.
    const QPoint local = mapFromGlobal(QCursor::pos());
    if (QRect(0, 0, width(), height()).contains(local)) catchChild();
}

}  // namespace ostrel
