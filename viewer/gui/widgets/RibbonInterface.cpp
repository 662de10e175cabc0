#include "RibbonInterface.h"

#include <QActionGroup>
#include <QStackedLayout>
#include <QToolBar>

namespace ostrel {

RibbonInterface::RibbonInterface(QWidget* parent)
    : QWidget(parent), _layout(new QStackedLayout(this)), _selectors(new QActionGroup(this)) {}

RibbonInterface::~RibbonInterface() = default;

QAction* RibbonInterface::addToolBar(const QString& name) { return new QAction(name, _selectors); }
void RibbonInterface::addAction(const QString&, QAction*) {}
void RibbonInterface::addWidget(const QString&, QWidget*) {}
void RibbonInterface::addSeparator(const QString&) {}
void RibbonInterface::show(const QString&) {}
void RibbonInterface::show() { QWidget::show(); }
void RibbonInterface::show(QAction*) {}
void RibbonInterface::clear() {}
QSize RibbonInterface::sizeHint() const { return QSize(-1, -1); }

}  // namespace ostrel
