#include "DropDownWidget.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

namespace ostrel {

DropDownWidget::DropDownWidget(QWidget* parent)
    : QWidget(parent), _action(new QAction(parent)), _menu(new QMenu(parent)) {}

DropDownWidget::~DropDownWidget() = default;

void DropDownWidget::setIcon(const QIcon& icon) { _action->setIcon(icon); }
QAction* DropDownWidget::action() const { return _action; }
void DropDownWidget::exec() {}

}  // namespace ostrel
