/*
 * Keeps several tool bars in a stacked layout and shows one at a time. addToolBar makes the page
 * and its selector together and files them in two maps: by name for the add methods and
 * show(name), by action for the selector's trigger. A group must therefore be added before
 * anything is put into it. After clear() the map entries remain, but their guarded pointers turn
 * null once the bars are deleted.
 */
#include "widgets/RibbonInterface.h"

#include <QAction>
#include <QActionGroup>
#include <QStackedLayout>
#include <QToolBar>

namespace ostrel {

RibbonInterface::RibbonInterface(QWidget* parent)
    : QWidget(parent), _layout(new QStackedLayout), _selectors(new QActionGroup(this)) {
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    setLayout(_layout);
    _selectors->setExclusive(true);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    // show has three overloads, so qOverload picks the one that takes the selector.
    connect(_selectors, &QActionGroup::triggered, this, qOverload<QAction*>(&RibbonInterface::show));
}

RibbonInterface::~RibbonInterface() = default;

QAction* RibbonInterface::addToolBar(const QString& name) {
    auto* bar = new QToolBar(name, this);
    bar->setFloatable(false);
    bar->setMovable(false);
    _groups.insert(name, bar);

    // An action whose parent is an action group joins that group, so checking this one unchecks
    // the others.
    auto* selector = new QAction(name, _selectors);
    selector->setCheckable(true);
    _selectorPages.insert(selector, bar);

    _layout->addWidget(bar);
    return selector;
}

void RibbonInterface::addAction(const QString& name, QAction* action) {
    if (QToolBar* bar = _groups.value(name)) bar->addAction(action);
}

void RibbonInterface::addWidget(const QString& name, QWidget* widget) {
    if (QToolBar* bar = _groups.value(name)) bar->addWidget(widget);
}

void RibbonInterface::addSeparator(const QString& name) {
    if (QToolBar* bar = _groups.value(name)) bar->addSeparator();
}

void RibbonInterface::show(const QString& name) {
    if (QToolBar* bar = _groups.value(name)) _layout->setCurrentWidget(bar);
}

// The overloads with arguments hide QWidget::show, so the plain form is declared again.
void RibbonInterface::show() { QWidget::show(); }

void RibbonInterface::show(QAction* selector) {
    if (QToolBar* bar = _selectorPages.value(selector)) _layout->setCurrentWidget(bar);
}

void RibbonInterface::clear() {
    // The names stay; their tool bars go (the guarded pointers turn null, so
    // later additions to a cleared group do nothing).
    for (const QPointer<QToolBar>& bar : std::as_const(_groups)) {
        if (!bar) continue;
        bar->clear();
        bar->deleteLater();
    }
}

QSize RibbonInterface::sizeHint() const {
    const QWidget* page = _layout->currentWidget();
    return page ? page->sizeHint() : QSize(-1, -1);
}

}  // namespace ostrel
