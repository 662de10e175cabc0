#include "MdiArea.h"

#include <QHBoxLayout>

#include "MdiSplitter.h"

namespace ostrel {

MdiArea::MdiArea(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _mainSplitter = new MdiSplitter(Qt::Horizontal, nullptr);
    layout->addWidget(_mainSplitter);
    _mainSplitter->show();
}

MdiArea::~MdiArea() = default;

AbstractSubWindow* MdiArea::addSubWindow(AbstractSubWindow* w) { return w; }

void MdiArea::removeSubWindow(AbstractSubWindow*) {}

QSize MdiArea::sizeHint() const { return QWidget::sizeHint(); }

QSize MdiArea::minimumSizeHint() const { return sizeHint(); }

void MdiArea::_closeActiveSubwindow() {}

void MdiArea::_processGotActivated(AbstractSubWindow*) {}

void MdiArea::paintEvent(QPaintEvent*) {}

void MdiArea::_removeSlot(AbstractSubWindow*) {}

void MdiArea::_rearrange() {}

}  // namespace ostrel
