/*
 * Wraps the widget in a widget action inside a menu, and opens that menu when the separate action
 * is triggered. exec() looks up where the action is shown at that moment, so the action may be
 * added to bars or buttons at any time after construction.
 */
#include "widgets/DropDownWidget.h"

#include <QAbstractButton>
#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QWidgetAction>

#include <limits>

namespace ostrel {

DropDownWidget::DropDownWidget(QWidget* parent)
    : QWidget(parent), _action(new QAction(parent)), _menu(new QMenu(parent)) {
    connect(_action, &QAction::triggered, this, &DropDownWidget::exec);
    // The widget action owns this widget from here on.
    auto* content = new QWidgetAction(parent);
    content->setDefaultWidget(this);
    _menu->addAction(content);
}

DropDownWidget::~DropDownWidget() = default;

void DropDownWidget::setIcon(const QIcon& icon) { _action->setIcon(icon); }

QAction* DropDownWidget::action() const { return _action; }

void DropDownWidget::exec() {
    // The buttons showing the action; the bars and menus holding them are
    // only looked at when there is no button.
    QList<QWidget*> buttons;
    QList<QWidget*> others;
    for (QObject* object : _action->associatedObjects()) {
        if (auto* button = qobject_cast<QAbstractButton*>(object))
            buttons << button;
        else if (auto* widget = qobject_cast<QWidget*>(object))
            others << widget;
    }
    if (buttons.isEmpty()) buttons = others;

    const QPoint mouse = QCursor::pos();
    QPoint at(0, 0);
    qint64 nearest = std::numeric_limits<qint64>::max();
    for (QWidget* widget : std::as_const(buttons)) {
        // The widget's lower left corner on the screen, where the menu's top left corner goes.
        const QPoint corner = widget->mapToGlobal(QPoint(0, widget->height()));
        const qint64 dx = corner.x() - mouse.x();
        const qint64 dy = corner.y() - mouse.y();
        // The squared distance is enough for comparing. With the pointer at (100, 50), a corner at
        // (90, 60) gives 200 and one at (300, 60) gives 40100, so the first wins.
        const qint64 distance = dx * dx + dy * dy;
        if (distance < nearest) {
            nearest = distance;
            at = corner;
        }
    }
    _menu->exec(at);
}

}  // namespace ostrel
