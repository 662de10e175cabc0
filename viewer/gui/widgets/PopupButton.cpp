/*
 * Shows an arbitrary widget as the drop-down of a tool button by placing it in a menu through a
 * QWidgetAction. The menu hands keyboard handling back to QWidget, and the widget takes the focus
 * as the menu opens, so typing goes to its fields.
 */
#include "widgets/PopupButton.h"

#include <QFontMetrics>
#include <QWidgetAction>

namespace ostrel {

PopupButton::Menu::Menu(QWidget* parent) : QMenu(parent) {}

// Skips QMenu's handling, which would take keys such as the arrows and Return for moving among and
// triggering actions.
void PopupButton::Menu::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }

void PopupButton::Menu::keyReleaseEvent(QKeyEvent* event) { QWidget::keyReleaseEvent(event); }

// Lets Tab walk through the popup's fields instead of the menu's actions.
bool PopupButton::Menu::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

PopupButton::PopupButton(QWidget* popup, QWidget* parent)
    // A button without parent keeps its menu itself, so that the menu does
    // not outlive everything.
    : QToolButton(parent), _menu(new Menu(parent ? parent : this)), _popup(popup) {
    auto* action = new QWidgetAction(this);
    // The action takes ownership of popup and deletes it along with itself.
    action->setDefaultWidget(popup);
    _menu->addAction(action);
    setMenu(_menu);
    setPopupMode(QToolButton::DelayedPopup);
    connect(_menu, &QMenu::aboutToShow, this, &PopupButton::_setFocus);
}

PopupButton::~PopupButton() = default;

QWidget* PopupButton::popup() const { return _popup; }

QSize PopupButton::sizeHint() const {
    // Width comes from the text alone plus 30 pixels, so an empty text gives 30.
    return QSize(QFontMetrics(font()).horizontalAdvance(text()) + 30, QToolButton::sizeHint().height());
}

void PopupButton::hideMenu() { _menu->hide(); }

void PopupButton::_setFocus() {
    if (_popup) _popup->setFocus(Qt::OtherFocusReason);
}

}  // namespace ostrel
