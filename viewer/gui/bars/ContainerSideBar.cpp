#include "ContainerSideBar.h"

#include <QVBoxLayout>

namespace ostrel {

std::map<unsigned long long, std::set<QScrollBar*>> ContainerSideBar::_syncMap;

ContainerSideBar::TitleWidget::TitleWidget(SideBar& sideBar) : _sideBar(&sideBar) {}
QSize ContainerSideBar::TitleWidget::sizeHint() const { return QSize(); }
QSize ContainerSideBar::TitleWidget::minimumSizeHint() const { return QSize(); }
void ContainerSideBar::TitleWidget::mousePressEvent(QMouseEvent*) {}
void ContainerSideBar::TitleWidget::paintEvent(QPaintEvent*) {}

ContainerSideBar::ContainerSideBar(unsigned long long syncClass)
    : SideBar(syncClass), _layout(new QVBoxLayout) {
    setLayout(_layout);
}
void ContainerSideBar::addSideBar(SideBar*) {}
void ContainerSideBar::setLevel(unsigned int level) { SideBar::setLevel(level); }
ContainerSideBar::iterator ContainerSideBar::begin() { return _sideBars.begin(); }
ContainerSideBar::iterator ContainerSideBar::end() { return _sideBars.end(); }
ContainerSideBar::const_iterator ContainerSideBar::begin() const { return _sideBars.begin(); }
ContainerSideBar::const_iterator ContainerSideBar::end() const { return _sideBars.end(); }
QScrollArea* ContainerSideBar::scrollArea() { return _scrollArea; }
void ContainerSideBar::ensureVisible(SideBar*) {}
void ContainerSideBar::toggleVisible(bool visible) { SideBar::toggleVisible(visible); }

}  // namespace ostrel
