#pragma once
// The "Max Finder" side bar of an image sub-window: the number of strongest
// local maxima to list and the peak table. The count and the highlighted
// peaks travel through the view model's peak record, so the main view and
// synchronised views follow.

#include <set>

#include "bars/SideBar.h"
#include "records/ViewData.h"

class QSpinBox;

namespace ostrel {

class OstrelService;
class PeakTable;
class SubWindow;

class PeakFinderBar : public SideBar {
    Q_OBJECT

public:
    // The bar of the sub-window's view model.
    PeakFinderBar(unsigned long long syncClass, SubWindow* window);
    // The same for a view model given directly (a view without sub-window).
    PeakFinderBar(unsigned long long syncClass, OstrelService* service);

private slots:
    void _setPeaks(int n);
    void _setPeakData(ostrel::PeakData data);
    void _highlightPeaks(const std::set<int>& peaks);

private:
    PeakTable* _table = nullptr;
    QSpinBox* _spinBox = nullptr;
    OstrelService* _service = nullptr;
    PeakData _peakData;
};

}  // namespace ostrel
