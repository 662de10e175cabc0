#include "SideBar.h"

namespace ostrel {

std::map<unsigned long long, std::set<SideBar*>> SideBar::_syncMap;
std::map<unsigned long long, bool> SideBar::_globalVisibleMap;
std::map<unsigned long long, bool> SideBar::_defaultVisibleMap;
bool SideBar::_emitSignal = true;

SideBar::SideBar(unsigned long long syncClass) : _syncClass(syncClass) {}
SideBar::~SideBar() = default;
void SideBar::setTitle(const QString& title) { _title = title; }
QString SideBar::title() const { return _title; }
void SideBar::setInfoText(const QString& infoText) { _infoText = infoText; }
QString SideBar::infoText() const { return _infoText; }
void SideBar::setLevel(unsigned int level) { _level = level; }
unsigned int SideBar::level() const { return _level; }
int SideBar::titleHeight() const { return 0; }
unsigned long long SideBar::syncClass() const { return _syncClass; }
ContainerSideBar* SideBar::parentSideBar() { return _parentSideBar; }
const ContainerSideBar* SideBar::parentSideBar() const { return _parentSideBar; }
void SideBar::setParentSideBar(ContainerSideBar* parent) { _parentSideBar = parent; }
bool SideBar::visible() const { return false; }
void SideBar::setDefaultVisibility(unsigned long long syncClass, bool visible) {
    _defaultVisibleMap[syncClass] = visible;
}
void SideBar::ensureVisible() {}
void SideBar::toggleVisible(bool) {}

}  // namespace ostrel
