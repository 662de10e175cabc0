#include "RoiSideBar.h"

#if __has_include("SubWindow.h")
#include "SubWindow.h"
#endif

namespace ostrel {

RoiSideBar::RoiSideBar(quint64 syncClass, SubWindow* window)
    : RoiSideBar(syncClass, static_cast<OstrelService*>(nullptr)) {
    Q_UNUSED(window);
}

RoiSideBar::RoiSideBar(quint64 syncClass, OstrelService* service_) : SideBar(syncClass), service(service_) {}

void RoiSideBar::_writeToFileSlot() {}
void RoiSideBar::_copySlot() {}
void RoiSideBar::_popoutSlot(bool) {}
void RoiSideBar::_setWriteButtonEnableState(const StatisticsData&) {}
void RoiSideBar::_setHelpSlot(const StatisticsData&) {}

}  // namespace ostrel
