#include "PeakFinderBar.h"

namespace ostrel {

PeakFinderBar::PeakFinderBar(unsigned long long syncClass, SubWindow* window)
    : PeakFinderBar(syncClass, static_cast<OstrelService*>(nullptr)) {
    Q_UNUSED(window);
}

PeakFinderBar::PeakFinderBar(unsigned long long syncClass, OstrelService* service)
    : SideBar(syncClass), _service(service) {}

void PeakFinderBar::_setPeaks(int) {}
void PeakFinderBar::_setPeakData(PeakData) {}
void PeakFinderBar::_highlightPeaks(const std::set<int>&) {}

}  // namespace ostrel
