#include "AbstractSubWindow.h"

#include "TitleLabel.h"

namespace ostrel {

AbstractSubWindow::TitleBar::TitleBar() {}
void AbstractSubWindow::TitleBar::setTitle(const QString&) {}
QPushButton* AbstractSubWindow::TitleBar::exitButton() const { return _exitButton; }
void AbstractSubWindow::TitleBar::addWidget(QWidget*) {}
void AbstractSubWindow::TitleBar::addSpacing(int) {}
void AbstractSubWindow::TitleBar::showExitButton() {}
void AbstractSubWindow::TitleBar::hideExitButton() {}
QList<QWidget*> AbstractSubWindow::TitleBar::titleWidgets() const { return _widgets; }
QList<QAction*> AbstractSubWindow::TitleBar::titleActions() const { return _actions; }
void AbstractSubWindow::TitleBar::setActiveColor(uchar, uchar, uchar) {}
void AbstractSubWindow::TitleBar::setNonActiveColor(uchar, uchar, uchar) {}
void AbstractSubWindow::TitleBar::setActivated(bool) {}
QSize AbstractSubWindow::TitleBar::minimumSizeHint() const { return QWidget::minimumSizeHint(); }
void AbstractSubWindow::TitleBar::actionEvent(QActionEvent*) {}
void AbstractSubWindow::TitleBar::_setStyleSheet(const QColor&) {}

AbstractSubWindow::AbstractSubWindow(QWidget* parent) : QWidget(parent) {}
void AbstractSubWindow::setWidget(QWidget*) {}
void AbstractSubWindow::addTitleBarWidget(QWidget*) {}
void AbstractSubWindow::addTitleBarAction(QAction*) {}
void AbstractSubWindow::addTitleBarSpacing(int) {}
bool AbstractSubWindow::active() const { return _active; }
void AbstractSubWindow::setActivated(bool) {}
void AbstractSubWindow::hideToolButtons() {}
void AbstractSubWindow::showToolButtons() {}
void AbstractSubWindow::setActiveColor(int, int, int) {}
void AbstractSubWindow::setNonActiveColor(int, int, int) {}
void AbstractSubWindow::closeEvent(QCloseEvent*) {}
void AbstractSubWindow::changeEvent(QEvent* event) { QWidget::changeEvent(event); }
void AbstractSubWindow::_processFocusChanged(QWidget*, QWidget*) {}
void AbstractSubWindow::_becomeActive() {}
void AbstractSubWindow::_becomeInactive() {}

}  // namespace ostrel
