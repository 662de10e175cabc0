#include "PopupButton.h"

namespace ostrel {

PopupButton::Menu::Menu(QWidget* parent) : QMenu(parent) {}
void PopupButton::Menu::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }
void PopupButton::Menu::keyReleaseEvent(QKeyEvent* event) { QWidget::keyReleaseEvent(event); }
bool PopupButton::Menu::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

PopupButton::PopupButton(QWidget* popup, QWidget* parent)
    : QToolButton(parent), _menu(new Menu(parent)), _popup(popup) {}

PopupButton::~PopupButton() = default;

QWidget* PopupButton::popup() const { return _popup; }
QSize PopupButton::sizeHint() const { return QToolButton::sizeHint(); }
void PopupButton::hideMenu() { _menu->hide(); }
void PopupButton::_setFocus() {}

}  // namespace ostrel
